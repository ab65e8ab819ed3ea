// VandrelApp: the window's layout. ui/layout builds each band's widgets; here they are
// bound to the handlers and variables, band by band from the top.

#include <QFrame>
#include <QKeySequence>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "ui/clip_map_strip.h"
#include "ui/drop_target.h"
#include "ui/file_tree.h"
#include "ui/layout.h"
#include "ui/logo.h"
#include "ui/looks.h"
#include "ui/option_controls.h"
#include "ui/palette.h"
#include "vandrel/vandrel_app.h"

namespace vandrel {
namespace {

// The toggle shows its variable, and a press of the toggle writes it.
void bind_toggle(QPushButton* button, BoolVar& var, QObject* context) {
    button->setChecked(var.get());
    var.on_write([button, &var] { button->setChecked(var.get()); });
    QObject::connect(button, &QPushButton::toggled, context, [&var](bool on) {
        if (var.get() != on) var.set(on);
    });
}

}  // namespace

void VandrelApp::_labelled_entry(QBoxLayout* parent, const QString& label, TextVar& var,
                                 int width) {
    var.bind(make_labelled_entry(parent, label, width));
}

// Connections end with _ui_calls, so no control calls into a destroyed VandrelApp.
void VandrelApp::_on_click(QPushButton* button, std::function<void()> handler) {
    QObject::connect(button, &QPushButton::clicked, _ui_calls.get(), std::move(handler));
}

void VandrelApp::_build_ui() {
    auto* window_stack = new QVBoxLayout(root);
    window_stack->setContentsMargins(0, 0, 0, 0);
    QFrame* content = make_panel(QStringLiteral("content"), BG, 0);
    window_stack->addWidget(content);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    _build_header(stack);
    _build_files_band(stack);
    _build_mode_band(stack);
    _build_output_band(stack);
    _build_encoder_band(stack);
    _build_action_band(stack);
    _build_delivery_band(stack);
    _build_results_band(stack);
    stack->addStretch(1);
    _set_progress(0.0);
    _add_shortcuts();
}

void VandrelApp::_build_header(QBoxLayout* stack) {
    if (const auto logo = load_logo()) header_band._header_icon = header_logo(*logo);
    const HeaderBand header = build_header(stack, header_band._header_icon,
                                           QLatin1String(PROGRAM_NAME), QLatin1String(VERSION));
    header_band._log_btn = header.log_button;
    _on_click(header_band._log_btn, [this] { _toggle_log(); });
    _update_log_button();
    _on_click(header.save_button, [this] { _save_settings(); });
}

void VandrelApp::_build_files_band(QBoxLayout* stack) {
    const FilesBand band = build_files_section(stack);
    files_band.file_tree = band.tree;
    files_band._tree_scrollbar = band.scrollbar;
    _on_click(band.open_button, [this] { _open_files(); });
    _on_click(band.clear_button, [this] { _clear_files(); });
    files_band.file_tree->on_visible_range = [this](double first, double last) {
        _auto_hide_tree_scrollbar(first, last);
    };
    files_band.file_tree->on_remove_keys = [this] { _remove_selected_files(); };
    // While files are dragged over the window, the list is outlined in the accent colour.
    files_band._drop_highlight = new QFrame(files_band.file_tree);
    files_band._drop_highlight->setAttribute(Qt::WA_TransparentForMouseEvents);
    files_band._drop_highlight->setStyleSheet(
        QStringLiteral("QFrame { background: transparent; border: 2px solid %1; }").arg(ACCENT));
    files_band._drop_highlight->hide();
    _drop_target = std::make_unique<DropTarget>(
        root, [this](const QStringList& paths) { _on_drop(paths); },
        [this](bool over) {
            files_band._drop_highlight->setGeometry(files_band.file_tree->rect());
            files_band._drop_highlight->raise();
            files_band._drop_highlight->setVisible(over);
        });
}

// MODE and THRESHOLDS.
void VandrelApp::_build_mode_band(QBoxLayout* stack) {
    const ModeAndThresholdsBand band = build_mode_and_thresholds(stack);
    mode_band._album_btn = band.album_button;
    mode_band._track_btn = band.track_button;
    _on_click(mode_band._album_btn, [this] { _set_album(true); });
    _on_click(mode_band._track_btn, [this] { _set_album(false); });
    mode_band._dry_group = band.dry_group;
    mode_band._dry_box = mode_band._dry_group->box();
    mode_band._dry_label = mode_band._dry_group->label();
    mode_band._dry_group->on_press = [this] { _toggle_dry(); };
    mode_band._dry_group->on_hover = [this](bool hovering) { _dry_hover(hovering); };
    _update_mode_buttons();
    _update_dry_box();
    _labelled_entry(band.thresholds_row, QStringLiteral("SP/min"), mode_band.sp_per_min_var, 65);
    _labelled_entry(band.thresholds_row, QStringLiteral("ISP/min"), mode_band.isp_per_min_var, 65);
    _labelled_entry(band.thresholds_row, QStringLiteral("dB Step"), mode_band.step_var, 65);
    finish_thresholds_row(band.thresholds_row);
}

void VandrelApp::_build_output_band(QBoxLayout* stack) {
    const OutputBand band = build_output_section(stack);
    output_band._output_entry = band.entry;
    output_band.output_var.bind(output_band._output_entry);
    _on_click(band.browse_button, [this] { _choose_output(); });
    output_band.output_hint = band.hint;
    output_band.output_var.on_write([this] { _update_output_hint(); });
    _update_output_hint();
}

// On Windows the qaac row, whose every write refreshes the status line.
void VandrelApp::_build_encoder_band(QBoxLayout* stack) {
    const bool qaac_row = _host.platform == PLATFORM_WINDOWS;
    const EncoderBand band = build_encoder_section(stack, qaac_row);
    if (qaac_row) {
        encoder_band._qaac_entry = band.qaac_entry;
        encoder_band.qaac_var.bind(encoder_band._qaac_entry);
        _on_click(band.qaac_browse_button, [this] { _choose_qaac(); });
        encoder_band._setup_btn = band.setup_button;
        _on_click(encoder_band._setup_btn, [this] { _run_qaac_setup(); });
        encoder_band.qaac_var.on_write([this] { _update_encoder_hint(); });
    }
    encoder_band.encoder_hint = band.status;
    _update_encoder_hint();
}

// Start, Cancel and the progress display.
void VandrelApp::_build_action_band(QBoxLayout* stack) {
    const ActionBand band = build_action_row(stack);
    action_band.btn_start = band.start_button;
    action_band.btn_cancel = band.cancel_button;
    action_band.progress_label = band.progress_label;
    action_band.progress_bar = band.progress_bar;
    _on_click(action_band.btn_start, [this] { _start(); });
    _on_click(action_band.btn_cancel, [this] { _cancel(); });
    action_band.progress_var.on_write([this] {
        const double f = std::clamp(action_band.progress_var.get(), 0.0, 1.0);
        action_band.progress_bar->setValue(static_cast<int>(std::lround(f * PROGRESS_STEPS)));
    });
}

// The delivery options, each toggle showing its variable, and the report buttons.
void VandrelApp::_build_delivery_band(QBoxLayout* stack) {
    const DeliveryBand band = build_delivery_band(stack);
    delivery_band._keep_metadata_btn = band.keep_metadata;
    delivery_band._dither_btn = band.dither;
    delivery_band._verify_btn = band.verify;
    delivery_band._all_cores_btn = band.all_cores;
    delivery_band._ceiling_entry = band.ceiling;
    bind_toggle(delivery_band._keep_metadata_btn, delivery_band.keep_metadata_var, _ui_calls.get());
    bind_toggle(delivery_band._dither_btn, delivery_band.dither_var, _ui_calls.get());
    bind_toggle(delivery_band._verify_btn, delivery_band.verify_var, _ui_calls.get());
    bind_toggle(delivery_band._all_cores_btn, delivery_band.all_cores_var, _ui_calls.get());
    delivery_band.ceiling_var.bind(delivery_band._ceiling_entry);
    delivery_band._codecs_btn = band.codecs;
    _on_click(delivery_band._codecs_btn, [this] { _choose_codecs(); });
    delivery_band.codecs_var.on_write([this] { _update_codecs_button(); });
    _update_codecs_button();
    delivery_band._save_report_btn = band.save_report;
    delivery_band._copy_report_btn = band.copy_report;
    delivery_band._show_folder_btn = band.show_folder;
    _on_click(delivery_band._save_report_btn, [this] { _save_report(); });
    _on_click(delivery_band._copy_report_btn, [this] { _copy_report(); });
    _on_click(delivery_band._show_folder_btn, [this] { _show_folder(); });
}

// The last run's figures, or while a run goes on its time, ticked each second.
void VandrelApp::_build_results_band(QBoxLayout* stack) {
    const ResultsBand band = build_results_band(stack);
    results_band.results_label = band.text;
    results_band.clip_map_strip = band.clip_map;
    results_band.clip_map_strip->on_double_click = [this] { _open_clip_map(); };
    results_band._results_btn = band.open_results;
    _on_click(results_band._results_btn, [this] { _open_results(); });
    _run_clock = new QTimer(root);
    _run_clock->setInterval(1000);
    QObject::connect(_run_clock, &QTimer::timeout, root, [this] { _show_run_time(); });
    QObject::connect(files_band.file_tree, &QTreeWidget::itemSelectionChanged, root,
                     [this] { _update_results(); });
}

// Each shortcut acts only where its button would.
void VandrelApp::_add_shortcuts() {
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> act) {
        QObject::connect(new QShortcut(keys, root), &QShortcut::activated, root, std::move(act));
    };
    shortcut(QKeySequence::Open, [this] { _open_files(); });
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        shortcut(QKeySequence(Qt::CTRL | key), [this] {
            if (action_band.btn_start->isEnabled()) action_band.btn_start->click();
        });
    }
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
        if (action_band.btn_cancel->isEnabled()) action_band.btn_cancel->click();
    });
    shortcut(QKeySequence::Save, [this] {
        if (delivery_band._save_report_btn->isEnabled()) delivery_band._save_report_btn->click();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_M), [this] { _open_clip_map(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { _open_results(); });
}

}  // namespace vandrel
