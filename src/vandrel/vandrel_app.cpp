#include "vandrel/vandrel_app.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "engine/batch_run.h"
#include "engine/run_estimate.h"
#include "engine/number.h"
#include "engine/search/search_spec.h"
#include "host/app_paths.h"
#include "host/desktop_entry.h"
#include "host/file_replace.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/settings_store.h"
#include "host/text.h"
#include "report/run_report.h"
#include "toolchain/encoder_status.h"
#include "toolchain/process.h"
#include "ui/clip_map_strip.h"
#include "ui/drop_target.h"
#include "ui/encoder_hint.h"
#include "ui/file_list.h"
#include "ui/file_tree.h"
#include "ui/layout.h"
#include "ui/logo.h"
#include "ui/looks.h"
#include "ui/option_controls.h"
#include "ui/palette.h"
#include "ui/results_text.h"
#include "ui/run_controls.h"

namespace vandrel {
namespace {

constexpr int WINDOW_WIDTH = 680;
constexpr int WINDOW_HEIGHT = 640;
// After a successful Setup its message stays this long before a fresh check replaces it.
constexpr int SETUP_MESSAGE_MS = 300;

// A dot in the accent colour: the mark of the file that sets the album gain.
QIcon album_gain_marker() {
    QPixmap dot(8, 8);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(ACCENT));
    painter.drawEllipse(QRectF(0.5, 0.5, 7.0, 7.0));
    return QIcon(dot);
}

std::string text_of(const QString& text) {
    return text.toStdString();
}

}  // namespace

VandrelApp::VandrelApp(QWidget* root_window, WindowHost host)
    : root(root_window),
      _host(std::move(host)),
      _ui_calls(std::make_unique<QObject>()),
      _hint_checks(std::make_unique<EncoderHintChecks>(
          [this](const EncoderStatus& status) { show_encoder_status(encoder_hint, status); })) {
    root->setWindowTitle(
        QStringLiteral("%1 %2").arg(QLatin1String(PROGRAM_NAME), QLatin1String(VERSION)));
    root->setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    QPalette background = root->palette();
    background.setColor(QPalette::Window, QColor(BG));
    root->setPalette(background);
    root->setAutoFillBackground(true);

    // The window class: X11 takes it from the application name (class) and the "-name"
    // given at start-up (instance), Wayland from the desktop file name.
    QCoreApplication::setApplicationName(QLatin1String(PROGRAM_NAME));
    QGuiApplication::setDesktopFileName(QLatin1String(PROGRAM_NAME));

    // The icon, when the logo reads; later top-level windows take it too. Qt puts no icon
    // of its own on a window, so without the logo there is none.
    if (const auto logo = load_logo()) {
        _icon_ref = icon_images(*logo);
        QIcon icon;
        for (const QPixmap& image : _icon_ref)
            icon.addPixmap(image);
        root->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }

    if (_host.platform == PLATFORM_LINUX) {
        _install_linux_desktop_entry(QLatin1String(PROGRAM_NAME), executable_path(), logo_path());
    }

    // The window has no terminal for its tools: they read nothing from one, and ending one
    // (Cancel, closing the window) ends every process it started.
    shield_children_from_terminal(true);

    files.clear();
    file_ids.clear();
    running.store(false);
    run_control.reset();
    log_enabled_var.set(true);

    _build_ui();
    _load_settings();
    set_logging_enabled(log_enabled_var.get());
    VANDREL_INFO("%s %s started -- platform=%s, runtime=Qt %s, packaged=%s, settings=%s, log=%s",
                 PROGRAM_NAME, VERSION, std::string(_host.platform), qVersion(),
                 _host.resources.has_value(), _settings_path(), logfile_path());
}

VandrelApp::~VandrelApp() {
    // A status check still running is left to end on its own; its result is dropped.
    _hint_checks.reset();
    if (_worker.joinable()) {
        if (running.load()) {
            VANDREL_INFO("window closed during a run -- stopping it");
            run_control.hard_stop();
        }
        _worker.join();
    }
    // The window outlives this object: nothing of it may call back into it.
    file_tree->on_visible_range = nullptr;
    file_tree->on_remove_keys = nullptr;
    _dry_group->on_press = nullptr;
    _dry_group->on_hover = nullptr;
}

// ---- settings and desktop entry -------------------------------------------------------

std::filesystem::path VandrelApp::_settings_path() const {
    return settings_path(_host.app_dir);
}

void VandrelApp::_save_settings() {
    try {
        Settings s;
        s.sp_per_min = text_of(sp_per_min_var.get());
        s.isp_per_min = text_of(isp_per_min_var.get());
        s.step = text_of(step_var.get());
        s.album = album_var.get();
        s.dry_run = dry_var.get();
        s.output_dir = text_of(output_var.get());
        s.qaac_path = text_of(qaac_var.get());
        s.log_enabled = log_enabled_var.get();
        s.delivery = {keep_metadata_var.get(),    dither_var.get(),    verify_var.get(),
                      text_of(ceiling_var.get()), all_cores_var.get(), text_of(open_folder)};
        save_settings(s, _settings_path(), _host.platform);
        VANDREL_INFO("settings saved -- %s", settings_record(s));
    } catch (const std::exception& e) {
        VANDREL_ERROR_DETAILS("failed to save settings");
        _set_progress_text(
            QStringLiteral("Settings not saved: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Without a "settings" section the window keeps the defaults it shows. A failure part-way
// keeps what was set before it and skips the refreshes still to come.
void VandrelApp::_load_settings() {
    try {
        const std::optional<Settings> loaded = load_settings(_settings_path());
        if (!loaded) return;
        const Settings& s = *loaded;
        sp_per_min_var.set(QString::fromStdString(s.sp_per_min));
        isp_per_min_var.set(QString::fromStdString(s.isp_per_min));
        step_var.set(QString::fromStdString(s.step));
        album_var.set(s.album);
        dry_var.set(s.dry_run);
        output_var.set(QString::fromStdString(s.output_dir));
        qaac_var.set(QString::fromStdString(s.qaac_path));
        log_enabled_var.set(s.log_enabled);
        keep_metadata_var.set(s.delivery.keep_metadata);
        dither_var.set(s.delivery.dither);
        verify_var.set(s.delivery.verify);
        ceiling_var.set(QString::fromStdString(s.delivery.ceiling_db));
        all_cores_var.set(s.delivery.all_cores);
        open_folder = QString::fromStdString(s.delivery.open_folder);
        _update_mode_buttons();
        _update_dry_box();
        _update_log_button();
        _update_output_hint();
        _update_encoder_hint();
    } catch (const std::exception&) {
        VANDREL_ERROR_DETAILS("failed to load settings");
    }
}

// Every failure is ignored: the desktop's menu entry is a convenience, never a reason not
// to start.
void VandrelApp::_install_linux_desktop_entry(const QString& name, const std::filesystem::path& exe,
                                              const std::filesystem::path& icon) {
    try {
        install_linux_desktop_entry(text_of(name), utf8_text(exe), utf8_text(icon));
    } catch (...) {
    }
}

// ---- layout ----------------------------------------------------------------------------

QFrame* VandrelApp::_section(QBoxLayout* parent, const QString& title) {
    return make_section(parent, title);
}

void VandrelApp::_labelled_entry(QBoxLayout* parent, const QString& label, TextVar& var,
                                 int width) {
    var.bind(make_labelled_entry(parent, label, width));
}

void VandrelApp::_build_ui() {
    auto* window_stack = new QVBoxLayout(root);
    window_stack->setContentsMargins(0, 0, 0, 0);
    scroll_frame = make_panel(QStringLiteral("content"), BG, 0);
    window_stack->addWidget(scroll_frame);
    auto* stack = new QVBoxLayout(scroll_frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Connections end with _ui_calls, so no control calls into a destroyed VandrelApp.
    const auto clicked = [this](QPushButton* button, auto handler) {
        QObject::connect(button, &QPushButton::clicked, _ui_calls.get(), handler);
    };

    // Header.
    if (const auto logo = load_logo()) _header_icon = header_logo(*logo);
    const HeaderBand header =
        build_header(stack, _header_icon, QLatin1String(PROGRAM_NAME), QLatin1String(VERSION));
    _log_btn = header.log_button;
    clicked(_log_btn, [this] { _toggle_log(); });
    _update_log_button();
    clicked(header.save_button, [this] { _save_settings(); });

    // FILES.
    const FilesBand files_band = build_files_section(stack);
    file_tree = files_band.tree;
    _tree_scrollbar = files_band.scrollbar;
    clicked(files_band.open_button, [this] { _open_files(); });
    clicked(files_band.clear_button, [this] { _clear_files(); });
    file_tree->on_visible_range = [this](double first, double last) {
        _auto_hide_tree_scrollbar(first, last);
    };
    file_tree->on_remove_keys = [this] { _remove_selected_files(); };
    // While files are dragged over the window, the list is outlined in the accent colour.
    _drop_highlight = new QFrame(file_tree);
    _drop_highlight->setAttribute(Qt::WA_TransparentForMouseEvents);
    _drop_highlight->setStyleSheet(
        QStringLiteral("QFrame { background: transparent; border: 2px solid %1; }").arg(ACCENT));
    _drop_highlight->hide();
    _drop_target = std::make_unique<DropTarget>(
        root, [this](const QStringList& paths) { _on_drop(paths); },
        [this](bool over) {
            _drop_highlight->setGeometry(file_tree->rect());
            _drop_highlight->raise();
            _drop_highlight->setVisible(over);
        });

    // MODE and THRESHOLDS.
    const ModeAndThresholdsBand mode = build_mode_and_thresholds(stack);
    album_var.set(true);
    dry_var.set(false);
    _album_btn = mode.album_button;
    _track_btn = mode.track_button;
    clicked(_album_btn, [this] { _set_album(true); });
    clicked(_track_btn, [this] { _set_album(false); });
    _dry_group = mode.dry_group;
    _dry_box = _dry_group->box();
    _dry_label = _dry_group->label();
    _dry_hovering = false;
    _dry_group->on_press = [this] { _toggle_dry(); };
    _dry_group->on_hover = [this](bool hovering) { _dry_hover(hovering); };
    _update_mode_buttons();
    _update_dry_box();
    sp_per_min_var.set(QStringLiteral("0"));
    isp_per_min_var.set(QStringLiteral("0"));
    step_var.set(QStringLiteral("0.1"));
    _labelled_entry(mode.thresholds_row, QStringLiteral("SP/min"), sp_per_min_var, 65);
    _labelled_entry(mode.thresholds_row, QStringLiteral("ISP/min"), isp_per_min_var, 65);
    _labelled_entry(mode.thresholds_row, QStringLiteral("dB Step"), step_var, 65);
    finish_thresholds_row(mode.thresholds_row);

    // OUTPUT FOLDER.
    const OutputBand output = build_output_section(stack);
    output_var.set(QString());
    _output_entry = output.entry;
    output_var.bind(_output_entry);
    clicked(output.browse_button, [this] { _choose_output(); });
    output_hint = output.hint;
    output_var.on_write([this] { _update_output_hint(); });
    _update_output_hint();

    // ENCODER: on Windows the qaac row, whose every write refreshes the status line.
    qaac_var.set(QString());
    const bool qaac_row = _host.platform == PLATFORM_WINDOWS;
    const EncoderBand encoder = build_encoder_section(stack, qaac_row);
    if (qaac_row) {
        _qaac_entry = encoder.qaac_entry;
        qaac_var.bind(_qaac_entry);
        clicked(encoder.qaac_browse_button, [this] { _choose_qaac(); });
        _setup_btn = encoder.setup_button;
        clicked(_setup_btn, [this] { _run_qaac_setup(); });
        qaac_var.on_write([this] { _update_encoder_hint(); });
    }
    encoder_hint = encoder.status;
    _update_encoder_hint();

    // Start, Cancel and the progress display.
    const ActionBand action = build_action_row(stack);
    btn_start = action.start_button;
    btn_cancel = action.cancel_button;
    progress_label = action.progress_label;
    progress_bar = action.progress_bar;
    clicked(btn_start, [this] { _start(); });
    clicked(btn_cancel, [this] { _cancel(); });
    progress_var.on_write([this] {
        const double f = std::clamp(progress_var.get(), 0.0, 1.0);
        progress_bar->setValue(static_cast<int>(std::lround(f * PROGRESS_STEPS)));
    });
    // The delivery options, each toggle showing its variable.
    const DeliveryBand delivery = build_delivery_band(stack);
    _keep_metadata_btn = delivery.keep_metadata;
    _dither_btn = delivery.dither;
    _verify_btn = delivery.verify;
    _all_cores_btn = delivery.all_cores;
    _ceiling_entry = delivery.ceiling;
    const auto bind_toggle = [this](QPushButton* button, BoolVar& var) {
        button->setChecked(var.get());
        var.on_write([button, &var] { button->setChecked(var.get()); });
        QObject::connect(button, &QPushButton::toggled, _ui_calls.get(), [&var](bool on) {
            if (var.get() != on) var.set(on);
        });
    };
    bind_toggle(_keep_metadata_btn, keep_metadata_var);
    bind_toggle(_dither_btn, dither_var);
    bind_toggle(_verify_btn, verify_var);
    bind_toggle(_all_cores_btn, all_cores_var);
    ceiling_var.bind(_ceiling_entry);

    const ResultsBand results = build_results_band(stack);
    results_label = results.text;
    _save_report_btn = delivery.save_report;
    _copy_report_btn = delivery.copy_report;
    _show_folder_btn = delivery.show_folder;
    clip_map_strip = results.clip_map;
    clicked(_save_report_btn, [this] { _save_report(); });
    clicked(_copy_report_btn, [this] { _copy_report(); });
    clicked(_show_folder_btn, [this] { _show_folder(); });
    _run_clock = new QTimer(root);
    _run_clock->setInterval(1000);
    QObject::connect(_run_clock, &QTimer::timeout, root, [this] { _show_run_time(); });
    QObject::connect(file_tree, &QTreeWidget::itemSelectionChanged, root,
                     [this] { _update_results(); });
    stack->addStretch(1);
    _set_progress(0.0);

    // Keyboard shortcuts for the main actions, each acting only where its button would.
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> act) {
        QObject::connect(new QShortcut(keys, root), &QShortcut::activated, root, std::move(act));
    };
    shortcut(QKeySequence::Open, [this] { _open_files(); });
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        shortcut(QKeySequence(Qt::CTRL | key), [this] {
            if (btn_start->isEnabled()) btn_start->click();
        });
    }
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
        if (btn_cancel->isEnabled()) btn_cancel->click();
    });
    shortcut(QKeySequence::Save, [this] {
        if (_save_report_btn->isEnabled()) _save_report_btn->click();
    });
}

// ---- file list -------------------------------------------------------------------------

void VandrelApp::_auto_hide_tree_scrollbar(double first, double last) {
    // The bar's thumb already follows the tree; here it is only shown or hidden.
    _tree_scrollbar->setVisible(!(first <= 0.0 && last >= 1.0));
}

void VandrelApp::_on_drop(const QStringList& paths) {
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            const auto entries = folder_entries(path);
            if (!entries) {
                VANDREL_WARNING("drop stopped: cannot read folder %s", text_of(path));
                return;
            }
            for (const QString& entry : *entries)
                _maybe_add_file(entry);
        } else {
            _maybe_add_file(path);
        }
    }
}

void VandrelApp::_add_arguments(const QStringList& paths) {
    _on_drop(paths);  // as if dropped: WAV files, and the WAV files of folders
}

void VandrelApp::_maybe_add_file(const QString& path) {
    if (!has_audio_extension(path)) return;
    if (files.contains(path)) return;
    files.append(path);
    file_ids.append(file_tree->add_row(base_name(path)));
}

void VandrelApp::_open_files() {
    const QStringList chosen =
        open_files_dialog
            ? open_files_dialog()
            : QFileDialog::getOpenFileNames(root, QString(), open_folder, file_dialog_filter());
    VANDREL_DEBUG("Open Files dialog returned %d path(s)", chosen.size());
    if (!chosen.isEmpty()) open_folder = QFileInfo(chosen.front()).absolutePath();
    for (const QString& path : chosen)
        _maybe_add_file(path);
}

void VandrelApp::_remove_selected_files() {
    for (QTreeWidgetItem* row : file_tree->selectedItems()) {
        const auto index = file_ids.indexOf(row);
        if (index >= 0) {
            files.removeAt(index);
            file_ids.removeAt(index);
        }
        delete row;
    }
}

void VandrelApp::_clear_files() {
    files.clear();
    file_ids.clear();
    file_tree->clear();
}

void VandrelApp::_mark_file(std::size_t index, std::optional<QString> status,
                            std::optional<QString> gain) {
    if (index >= static_cast<std::size_t>(file_ids.size())) return;
    QTreeWidgetItem* row = file_ids[static_cast<qsizetype>(index)];
    if (status) {
        row->setText(FileTree::STATUS_COLUMN, *status);
        row->setToolTip(FileTree::STATUS_COLUMN, *status);  // whole, however narrow the column
    }
    if (gain) row->setText(FileTree::GAIN_COLUMN, *gain);
}

// ---- option controls -------------------------------------------------------------------

void VandrelApp::_choose_output() {
    const QString folder =
        choose_folder_dialog ? choose_folder_dialog() : QFileDialog::getExistingDirectory(root);
    if (!folder.isEmpty()) output_var.set(folder);
}

void VandrelApp::_choose_qaac() {
    const QString chosen =
        choose_qaac_dialog
            ? choose_qaac_dialog()
            : QFileDialog::getOpenFileName(root, QString(), QString(), qaac_dialog_filter());
    if (!chosen.isEmpty()) qaac_var.set(chosen);
}

void VandrelApp::_set_album(bool album) {
    album_var.set(album);
    _update_mode_buttons();
}

void VandrelApp::_update_mode_buttons() {
    const bool album = album_var.get();
    _album_btn->setStyleSheet(toggle_look(album, true, 3));
    _track_btn->setStyleSheet(toggle_look(!album, true, 3));
}

void VandrelApp::_toggle_dry() {
    dry_var.set(!dry_var.get());
    _update_dry_box();
    VANDREL_DEBUG("dry_run -> %s", dry_var.get());
}

void VandrelApp::_dry_hover(bool hovering) {
    _dry_hovering = hovering;
    _update_dry_box();
}

void VandrelApp::_update_dry_box() {
    _dry_group->set_fill(dry_box_fill(dry_var.get(), _dry_hovering));
}

void VandrelApp::_toggle_log() {
    log_enabled_var.set(!log_enabled_var.get());
    _update_log_button();
    // The record is written while logging is on, so both switches leave it in the file.
    if (log_enabled_var.get()) {
        set_logging_enabled(true);
        VANDREL_INFO("logging %s by user", "enabled");
    } else {
        VANDREL_INFO("logging %s by user", "disabled");
        set_logging_enabled(false);
    }
}

void VandrelApp::_update_log_button() {
    _log_btn->setStyleSheet(toggle_look(log_enabled_var.get(), false, 3));
}

void VandrelApp::_update_output_hint() {
    output_hint->setText(output_hint_text(output_var.get()));
}

void VandrelApp::_update_encoder_hint() {
    _hint_checks->request([qaac = text_of(qaac_var.get()), platform = std::string(_host.platform),
                           resources = _host.resources, app_dir = _host.app_dir] {
        return encoder_status(qaac, platform, resources, app_dir);
    });
}

// The copy runs here, on the UI thread: it is short and the user waits for its answer.
void VandrelApp::_run_qaac_setup() {
    const EncoderStatus result =
        run_qaac_setup(text_of(qaac_var.get()), _host.platform, _host.app_dir);
    _hint_checks->invalidate();  // a check still running would overwrite the answer
    show_encoder_status(encoder_hint, result);
    if (result.ok) {
        QTimer::singleShot(SETUP_MESSAGE_MS, _ui_calls.get(), [this] { _update_encoder_hint(); });
    }
}

// ---- run controls ----------------------------------------------------------------------

void VandrelApp::_set_progress_text(const QString& msg) {
    progress_label->setText(msg);
    progress_label->setToolTip(msg);  // whole, where the label cuts a long text off
}

void VandrelApp::_set_progress(double fraction) {
    progress_var.set(fraction);
}

std::optional<EncoderChoice> VandrelApp::_select_encoder() const {
    return select_encoder(text_of(qaac_var.get()));
}

void VandrelApp::_start() {
    if (running.load() || files.isEmpty()) {
        VANDREL_DEBUG("start ignored (running=%s, files=%d)", running.load(), files.size());
        return;
    }
    const SearchCheck check =
        check_search_texts(sp_per_min_var.get(), isp_per_min_var.get(), step_var.get());
    if (!check.spec) {
        VANDREL_WARNING("start aborted: invalid threshold/step: %s", check.reason);
        _set_progress_text(
            QStringLiteral("Invalid threshold/step: %1").arg(QString::fromStdString(check.reason)));
        return;
    }
    std::string why;
    const auto ceiling = parse_number(text_of(ceiling_var.get()), &why);
    if (!ceiling || ceiling_problem(*ceiling)) {
        const std::string reason = ceiling ? *ceiling_problem(*ceiling) : why;
        VANDREL_WARNING("start aborted: invalid ceiling: %s", reason);
        _set_progress_text(
            QStringLiteral("Invalid ceiling: %1").arg(QString::fromStdString(reason)));
        return;
    }
    const auto encoder = _select_encoder();
    if (!encoder) {
        const std::string message = encoder_missing_message();
        VANDREL_ERROR("start aborted: %s", message);
        _set_progress_text(QString::fromStdString(message));
        return;
    }
    SearchSpec spec = *check.spec;
    spec.ceiling_db = *ceiling;
    const SearchSpec& n = spec;
    VANDREL_INFO("START -- files=%d mode=%s dry=%s sp/min=%s isp/min=%s step=%s encoder=%s exe=%s",
                 files.size(), album_var.get() ? "album" : "track", dry_var.get(),
                 decimal_text(n.sp_per_min), decimal_text(n.isp_per_min), decimal_text(n.step),
                 encoder->kind, encoder->executable);

    // The run's own copy of the list and the options: edits made while it runs apply to
    // the next run.
    RunRequest request;
    for (const QString& path : files)
        request.files.push_back(to_fs_path(path));
    _results.reset();  // the last run's figures go with the rows they were for
    _results_request.reset();
    _update_results();
    _run_rows.clear();
    for (QTreeWidgetItem* row : file_ids) {
        _run_rows.push_back(FileTree::row_serial(row));
        row->setToolTip(FileTree::FILE_COLUMN, QString());
        row->setToolTip(FileTree::GAIN_COLUMN, QString());
        row->setIcon(FileTree::FILE_COLUMN, QIcon());
    }
    request.spec = spec;
    request.encoder = *encoder;
    request.album = album_var.get();
    request.dry_run = dry_var.get();
    request.output_dir = text_of(output_folder(output_var.get()));
    request.keep_metadata = keep_metadata_var.get();
    request.dither = dither_var.get() ? Dither::tpdf : Dither::off;
    request.verify = verify_var.get();
    request.loudness = true;
    request.clip_maps = true;
    // One pipeline unless asked for all: the same gains and copies either way.
    request.jobs = all_cores_var.get() ? std::max(1u, std::thread::hardware_concurrency()) : 1;
    for (QPushButton* b : {_save_report_btn, _copy_report_btn, _show_folder_btn})
        b->setEnabled(false);

    if (_worker.joinable()) _worker.join();  // the last run's worker, already ending
    running.store(true);
    run_control.reset();
    btn_start->setEnabled(false);
    btn_cancel->setEnabled(true);
    _run_started.start();
    _run_clock->start();
    _worker = std::thread([this, request = std::move(request)] { _run(request); });
}

void VandrelApp::_run(const RunRequest& request) {
    QueuedRunEvents events(
        _ui_calls.get(),
        {[this](std::size_t i, std::optional<QString> status, std::optional<QString> gain) {
             _mark_run_file(i, std::move(status), std::move(gain));
         },
         [this](const QString& text) { _set_progress_text(text); },
         [this](double fraction) { _set_progress(fraction); }});
    auto outcome =
        std::make_shared<const RunOutcome>(run_batch(request, run_control.context(events)));
    running.store(false);
    events.post([this, r = std::make_shared<const RunRequest>(request), outcome] {
        _show_results(r, outcome);
    });
    events.post([this] { _reset_buttons(); });
}

void VandrelApp::_show_results(std::shared_ptr<const RunRequest> request,
                               std::shared_ptr<const RunOutcome> outcome) {
    _results_request = std::move(request);
    _results = std::move(outcome);
    // Each file that sets the album gain gets a dot before its name.
    for (std::size_t i = 0; i < _results->files.size() && i < _run_rows.size(); ++i) {
        if (!_results->files[i].sets_album_gain) continue;
        for (QTreeWidgetItem* row : file_ids) {
            if (FileTree::row_serial(row) == _run_rows[i])
                row->setIcon(FileTree::FILE_COLUMN, album_gain_marker());
        }
    }
    for (std::size_t i = 0; i < _results->files.size() && i < _run_rows.size(); ++i) {
        for (QTreeWidgetItem* row : file_ids) {
            if (FileTree::row_serial(row) != _run_rows[i]) continue;
            const QString result = file_result_text(_results->files[i]);
            if (result.isEmpty()) break;
            row->setToolTip(FileTree::FILE_COLUMN, result);
            row->setToolTip(FileTree::GAIN_COLUMN, result);
            row->setToolTip(FileTree::STATUS_COLUMN,
                            row->text(FileTree::STATUS_COLUMN) + QStringLiteral("\n") + result);
            break;
        }
    }
    _save_report_btn->setEnabled(true);
    _copy_report_btn->setEnabled(true);
    _show_folder_btn->setEnabled(_written_folder().has_value());
    _update_results();
}

void VandrelApp::_update_results() {
    clip_map_strip->clear();
    clip_map_strip->hide();
    if (!_results) {
        results_label->clear();
        return;
    }
    const auto selected = file_tree->selectedItems();
    if (selected.size() == 1) {
        const quint64 serial = FileTree::row_serial(selected.front());
        for (std::size_t i = 0; i < _run_rows.size() && i < _results->files.size(); ++i) {
            if (_run_rows[i] != serial) continue;
            const QString name = selected.front()->text(FileTree::FILE_COLUMN);
            const FileOutcome& file = _results->files[i];
            QString worst;
            if (file.clip_map_at_zero) {
                worst = file.clip_map_at_zero->clean()
                            ? QStringLiteral("No overs at 0 dB")
                            : worst_passages_text(*file.clip_map_at_zero) +
                                  QStringLiteral(" (at 0 dB)");
            }
            const QString result = file_band_text(name, file, worst);
            if (!result.isEmpty()) {
                results_label->setText(result);
                if (file.clip_map_at_zero || file.clip_map_delivered) {
                    clip_map_strip->set_maps(file.clip_map_at_zero, file.clip_map_delivered);
                    clip_map_strip->show();
                }
                return;
            }
        }
    }
    results_label->setText(run_summary_text(*_results_request, *_results));
}

// The list may change while a run goes on (rows removed, the list cleared and filled
// again): a mark follows its file's row rather than a position that another file may
// have taken since Start.
void VandrelApp::_mark_run_file(std::size_t run_index, std::optional<QString> status,
                                std::optional<QString> gain) {
    if (run_index >= _run_rows.size()) return;
    for (qsizetype i = 0; i < file_ids.size(); ++i) {
        if (FileTree::row_serial(file_ids[i]) == _run_rows[run_index]) {
            _mark_file(static_cast<std::size_t>(i), std::move(status), std::move(gain));
            return;
        }
    }
}

std::optional<std::filesystem::path> VandrelApp::_written_folder() const {
    if (!_results) return std::nullopt;
    for (const FileOutcome& f : _results->files) {
        if (f.output) return f.output->parent_path();
    }
    return std::nullopt;
}

void VandrelApp::_save_report() {
    if (!_results) return;
    const QString name = save_report_dialog
                             ? save_report_dialog()
                             : QFileDialog::getSaveFileName(
                                   root, QStringLiteral("Save Report"), open_folder,
                                   QStringLiteral("JSON (*.json);;CSV (*.csv);;TSV (*.tsv)"));
    if (name.isEmpty()) return;
    const QString ending = QFileInfo(name).suffix().toLower();
    report::Format format = report::Format::json;
    if (ending == QStringLiteral("csv")) format = report::Format::csv;
    if (ending == QStringLiteral("tsv")) format = report::Format::tsv;
    if (ending == QStringLiteral("txt")) format = report::Format::table;
    const std::filesystem::path target = to_fs_path(name);
    try {
        write_file_replacing(target, report::run_report_text(*_results_request, *_results, format));
        VANDREL_INFO("report saved -- %s", target);
        _set_progress_text(QStringLiteral("Report saved: %1").arg(name));
    } catch (const std::exception& e) {
        VANDREL_ERROR_DETAILS("failed to save the report to %s", target);
        _set_progress_text(QStringLiteral("Report not saved: %1").arg(QString::fromUtf8(e.what())));
    }
}

void VandrelApp::_copy_report() {
    if (!_results) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(
        report::run_report_text(*_results_request, *_results, report::Format::table)));
}

void VandrelApp::_show_folder() {
    const auto folder = _written_folder();
    if (!folder) return;
    const QString path = QString::fromStdString(utf8_text(*folder));
    if (open_folder_action) {
        open_folder_action(path);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

void VandrelApp::_cancel() {
    VANDREL_INFO("cancel requested by user");
    run_control.cancel();
}

void VandrelApp::_reset_buttons() {
    btn_start->setEnabled(true);
    btn_cancel->setEnabled(false);
    _run_clock->stop();
}

void VandrelApp::_show_run_time() {
    if (!running.load()) return;
    const double elapsed = static_cast<double>(_run_started.elapsed()) / 1000.0;
    const double done = std::clamp(progress_var.get(), 0.0, 1.0);
    QString text = QStringLiteral("Elapsed ") + QString::fromStdString(clock_text(elapsed));
    // An estimate once a little of the work is done, from the bar's pace so far.
    if (done >= 0.01 && done < 1.0) {
        text += QStringLiteral(" · about ") +
                QString::fromStdString(clock_text(elapsed * (1.0 - done) / done)) +
                QStringLiteral(" left");
    }
    results_label->setText(text);
}

}  // namespace vandrel
