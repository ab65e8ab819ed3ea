// VandrelApp: the option controls. The output and qaac choosers, the mode buttons, the
// dry-run box, the Log button, the output hint and the encoder status line.

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "host/log.h"
#include "toolchain/discovery.h"
#include "toolchain/encoder_status.h"
#include "ui/codec_choice.h"
#include "ui/encoder_hint.h"
#include "ui/looks.h"
#include "ui/option_controls.h"
#include "ui/tooltips.h"
#include "vandrel/vandrel_app.h"

namespace vandrel {
namespace {

// After a successful Setup its message stays this long before a fresh check replaces it.
constexpr int SETUP_MESSAGE_MS = 300;

}  // namespace

void VandrelApp::_choose_output() {
    const QString folder = dialogs.choose_folder_dialog ? dialogs.choose_folder_dialog()
                                                        : QFileDialog::getExistingDirectory(root);
    if (!folder.isEmpty()) output_band.output_var.set(folder);
}

void VandrelApp::_choose_qaac() {
    const QString chosen =
        dialogs.choose_qaac_dialog
            ? dialogs.choose_qaac_dialog()
            : QFileDialog::getOpenFileName(root, QString(), QString(), qaac_dialog_filter());
    if (!chosen.isEmpty()) encoder_band.qaac_var.set(chosen);
}

void VandrelApp::_set_album(bool album) {
    mode_band.album_var.set(album);
    _update_mode_buttons();
}

void VandrelApp::_update_mode_buttons() {
    const bool album = mode_band.album_var.get();
    mode_band._album_btn->setStyleSheet(toggle_look(album, true, 3));
    mode_band._track_btn->setStyleSheet(toggle_look(!album, true, 3));
}

void VandrelApp::_toggle_dry() {
    mode_band.dry_var.set(!mode_band.dry_var.get());
    _update_dry_box();
    VANDREL_DEBUG("dry_run -> %s", mode_band.dry_var.get());
}

void VandrelApp::_dry_hover(bool hovering) {
    mode_band._dry_hovering = hovering;
    _update_dry_box();
}

void VandrelApp::_update_dry_box() {
    mode_band._dry_group->set_fill(dry_box_fill(mode_band.dry_var.get(), mode_band._dry_hovering));
}

void VandrelApp::_toggle_log() {
    header_band.log_enabled_var.set(!header_band.log_enabled_var.get());
    _update_log_button();
    // The record is written while logging is on, so both switches leave it in the file.
    if (header_band.log_enabled_var.get()) {
        set_logging_enabled(true);
        VANDREL_INFO("logging %s by user", "enabled");
    } else {
        VANDREL_INFO("logging %s by user", "disabled");
        set_logging_enabled(false);
    }
}

void VandrelApp::_update_log_button() {
    header_band._log_btn->setStyleSheet(toggle_look(header_band.log_enabled_var.get(), false, 3));
}

void VandrelApp::_update_output_hint() {
    output_band.output_hint->setText(output_hint_text(output_band.output_var.get()));
}

void VandrelApp::_update_encoder_hint() {
    _hint_checks->request(
        [qaac = encoder_band.qaac_var.get().toStdString(), platform = std::string(_host.platform),
         resources = _host.resources,
         app_dir = _host.app_dir] { return encoder_status(qaac, platform, resources, app_dir); });
}

// The ffmpeg probes behind the marks are asked once per process, so only the first
// opening waits for them.
void VandrelApp::_choose_codecs() {
    if (!delivery_band._codecs_popup) {
        delivery_band._codecs_popup = new CodecChoicePopup(root);
        delivery_band._codecs_popup->on_role = [this](const std::string& codec, CodecRole role) {
            _set_codec_role(codec, role);
        };
    }
    delivery_band._codecs_popup->show_choice(delivery_band.codecs_var.get());
    delivery_band._codecs_popup->show_problems(codec_problems(find_ffmpeg()));
    delivery_band._codecs_popup->open_below(delivery_band._codecs_btn);
}

void VandrelApp::_set_codec_role(const std::string& codec, CodecRole role) {
    const CodecPlan chosen = with_codec_role(delivery_band.codecs_var.get(), codec, role);
    if (chosen == delivery_band.codecs_var.get()) return;
    delivery_band.codecs_var.set(chosen);
    VANDREL_DEBUG("codecs -> %s", codec_choice_text(chosen).toStdString());
}

void VandrelApp::_update_codecs_button() {
    const CodecPlan& choice = delivery_band.codecs_var.get();
    delivery_band._codecs_btn->setStyleSheet(toggle_look(choice != CodecPlan{}, true, 3));
    delivery_band._codecs_btn->setToolTip(tooltip_for(QStringLiteral("Codecs")) +
                                          QStringLiteral("\n") + codec_choice_text(choice));
    if (delivery_band._codecs_popup) delivery_band._codecs_popup->show_choice(choice);
}

// The copy runs here, on the UI thread: it is short and the user waits for its answer.
void VandrelApp::_run_qaac_setup() {
    const EncoderStatus result =
        run_qaac_setup(encoder_band.qaac_var.get().toStdString(), _host.platform, _host.app_dir);
    _hint_checks->invalidate();  // a check still running would overwrite the answer
    show_encoder_status(encoder_band.encoder_hint, result);
    if (result.ok) {
        QTimer::singleShot(SETUP_MESSAGE_MS, _ui_calls.get(), [this] { _update_encoder_hint(); });
    }
}

}  // namespace vandrel
