#include "ui/layout.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/clip_map_strip.h"
#include "ui/elided_lines.h"
#include "ui/file_tree.h"
#include "ui/looks.h"
#include "ui/option_controls.h"
#include "ui/palette.h"
#include "ui/tooltips.h"

namespace vandrel {
namespace {

template <class Box>
Box* bare_box(QWidget* owner) {
    auto* box = new Box(owner);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    return box;
}

}  // namespace

QFrame* make_section(QBoxLayout* stack, const QString& title) {
    auto* panel = make_panel(QStringLiteral("section"), BG_FRAME, 8);
    auto* rows = bare_box<QVBoxLayout>(panel);
    place(rows, make_label(title, TEXT, 11, true), hv(10, 10, 5, 0), 0, Qt::AlignLeft);
    place(stack, panel, hv(15, 15, 5, 0));
    return panel;
}

QLineEdit* make_labelled_entry(QBoxLayout* row, const QString& label, int width) {
    auto* column = make_plain_frame();
    auto* stack = bare_box<QVBoxLayout>(column);
    place(stack, make_label(label, TEXT_DIM, 11), {}, 0, Qt::AlignHCenter);
    auto* entry = make_entry();
    entry->setToolTip(tooltip_for(label));
    entry->setFixedSize(width, 22);
    entry->setFont(ui_font(11));
    entry->setAlignment(Qt::AlignCenter);
    place(stack, entry, {}, 0, Qt::AlignHCenter);
    place(row, column, h(0, 8));
    return entry;
}

HeaderBand build_header(QBoxLayout* stack, const QPixmap& logo, const QString& name,
                        const QString& version) {
    auto* header = make_panel(QStringLiteral("header"), BG, 0);
    header->setFixedHeight(40);
    auto* row = bare_box<QHBoxLayout>(header);

    if (!logo.isNull()) {
        auto* icon = new QLabel;
        icon->setFixedSize(24, 24);
        icon->setPixmap(logo);
        place(row, icon, {}, 0, Qt::AlignVCenter);
    }
    place(row, make_label(name, WHITE, 16, true), h(2, 0), 0, Qt::AlignVCenter);
    place(row, make_label(QStringLiteral("v") + version, TEXT_DIM, 11), h(6, 0), 0,
          Qt::AlignVCenter);
    row->addStretch(1);

    HeaderBand band{};
    band.log_button = new QPushButton(QStringLiteral("Log"));
    band.log_button->setToolTip(tooltip_for(QStringLiteral("Log")));
    band.log_button->setFixedSize(46, 22);
    band.log_button->setFont(ui_font(11));
    band.log_button->setCursor(Qt::PointingHandCursor);
    place(row, band.log_button, h(0, 6), 0, Qt::AlignVCenter);
    band.save_button = make_light_button(QStringLiteral("Save Settings"), 90);
    band.save_button->setToolTip(tooltip_for(QStringLiteral("Save Settings")));
    place(row, band.save_button, {}, 0, Qt::AlignVCenter);

    place(stack, header, hv(15, 15, 10, 0));
    return band;
}

FilesBand build_files_section(QBoxLayout* stack) {
    auto* rows = static_cast<QBoxLayout*>(make_section(stack, QStringLiteral("FILES"))->layout());
    FilesBand band{};

    auto* buttons = make_plain_frame();
    auto* button_row = bare_box<QHBoxLayout>(buttons);
    band.open_button = make_light_button(QStringLiteral("Open Files..."), 80);
    band.open_button->setToolTip(tooltip_for(QStringLiteral("Open Files...")));
    place(button_row, band.open_button);
    band.clear_button = make_light_button(QStringLiteral("Clear List"), 70);
    band.clear_button->setToolTip(tooltip_for(QStringLiteral("Clear List")));
    place(button_row, band.clear_button, h(8, 0));
    button_row->addStretch(1);
    place(rows, buttons, hv(10, 10, 5, 3));

    auto* tree_row = make_plain_frame();
    auto* tree_box = bare_box<QHBoxLayout>(tree_row);
    band.tree = new FileTree(current_platform());
    tree_box->addWidget(band.tree, 1);
    band.scrollbar = new QScrollBar(Qt::Vertical);
    band.tree->attach_scrollbar(band.scrollbar);
    band.scrollbar->hide();
    tree_box->addWidget(band.scrollbar);
    place(rows, tree_row, hv(10, 10, 0, 5));
    return band;
}

ModeAndThresholdsBand build_mode_and_thresholds(QBoxLayout* stack) {
    auto* frame = make_plain_frame();
    auto* panels = bare_box<QHBoxLayout>(frame);
    ModeAndThresholdsBand band{};

    auto* mode = make_panel(QStringLiteral("mode_panel"), BG_FRAME, 8);
    auto* mode_rows = bare_box<QVBoxLayout>(mode);
    place(mode_rows, make_label(QStringLiteral("MODE"), TEXT, 11, true), hv(10, 10, 8, 0), 0,
          Qt::AlignLeft);
    auto* mode_row_frame = make_plain_frame();
    auto* mode_row = bare_box<QHBoxLayout>(mode_row_frame);
    band.album_button = new QPushButton(QStringLiteral("Album"));
    band.album_button->setToolTip(tooltip_for(QStringLiteral("Album")));
    band.album_button->setFixedSize(70, 24);
    band.track_button = new QPushButton(QStringLiteral("Per Track"));
    band.track_button->setToolTip(tooltip_for(QStringLiteral("Per Track")));
    band.track_button->setFixedSize(80, 24);
    for (QPushButton* b : {band.album_button, band.track_button}) {
        b->setFont(ui_font(11));
        b->setCursor(Qt::PointingHandCursor);
        place(mode_row, b, h(0, 4), 0, Qt::AlignVCenter);
    }
    band.dry_group = new DryRunGroup;
    band.dry_group->setToolTip(tooltip_for(QStringLiteral("Dry Run")));
    place(mode_row, band.dry_group, h(12, 0), 0, Qt::AlignVCenter);
    mode_row->addStretch(1);
    place(mode_rows, mode_row_frame, hv(10, 10, 5, 8));
    mode_rows->addStretch(1);
    place(panels, mode, h(0, 4), 1);

    auto* thresholds = make_panel(QStringLiteral("thresholds_panel"), BG_FRAME, 8);
    auto* thr_rows = bare_box<QVBoxLayout>(thresholds);
    place(thr_rows, make_label(QStringLiteral("THRESHOLDS  (clips per minute)"), TEXT, 11, true),
          hv(10, 10, 8, 0), 0, Qt::AlignLeft);
    auto* thr_row_frame = make_plain_frame();
    band.thresholds_row = bare_box<QHBoxLayout>(thr_row_frame);
    place(thr_rows, thr_row_frame, hv(10, 10, 5, 8));
    thr_rows->addStretch(1);
    place(panels, thresholds, h(4, 0), 1);

    place(stack, frame, hv(15, 15, 5, 0));
    return band;
}

void finish_thresholds_row(QBoxLayout* row) {
    row->addStretch(1);
}

OutputBand build_output_section(QBoxLayout* stack) {
    auto* rows =
        static_cast<QBoxLayout*>(make_section(stack, QStringLiteral("OUTPUT FOLDER"))->layout());
    OutputBand band{};
    auto* row_frame = make_plain_frame();
    auto* row = bare_box<QHBoxLayout>(row_frame);
    band.entry = make_entry(QStringLiteral("Leave empty for default path"));
    band.entry->setToolTip(tooltip_for(QStringLiteral("OUTPUT FOLDER")));
    row->addWidget(band.entry, 1);
    band.browse_button = make_light_button(QStringLiteral("Browse..."), 60);
    band.browse_button->setToolTip(tooltip_for(QStringLiteral("Browse...")));
    place(row, band.browse_button, h(8, 0), 0, Qt::AlignVCenter);
    place(rows, row_frame, hv(10, 10, 5, 3));
    band.hint = make_label(QString(), TEXT_DIM, 11);
    place(rows, band.hint, hv(10, 10, 0, 5), 0, Qt::AlignLeft);
    return band;
}

EncoderBand build_encoder_section(QBoxLayout* stack, bool qaac_row) {
    auto* rows = static_cast<QBoxLayout*>(make_section(stack, QStringLiteral("ENCODER"))->layout());
    EncoderBand band{};
    if (qaac_row) {
        auto* row_frame = make_plain_frame();
        auto* row = bare_box<QHBoxLayout>(row_frame);
        auto* label = make_label(QStringLiteral("qaac path:"), TEXT_DIM, 11);
        label->setFixedWidth(70);
        place(row, label, {}, 0, Qt::AlignVCenter);
        band.qaac_entry = make_entry(QStringLiteral("auto-detect from PATH"));
        row->addWidget(band.qaac_entry, 1);
        band.qaac_browse_button = make_light_button(QStringLiteral("Browse..."), 60);
        band.qaac_entry->setToolTip(tooltip_for(QStringLiteral("qaac path:")));
        band.qaac_browse_button->setToolTip(band.qaac_entry->toolTip());
        place(row, band.qaac_browse_button, h(8, 0), 0, Qt::AlignVCenter);
        band.setup_button = make_light_button(QStringLiteral("Setup"), 55);
        band.setup_button->setToolTip(tooltip_for(QStringLiteral("Setup")));
        place(row, band.setup_button, h(4, 0), 0, Qt::AlignVCenter);
        place(rows, row_frame, hv(10, 10, 5, 3));
    }
    band.status = make_label(QString(), TEXT_DIM, 11);
    place(rows, band.status, hv(10, 10, 0, 5), 0, Qt::AlignLeft);
    return band;
}

ActionBand build_action_row(QBoxLayout* stack) {
    auto* frame = make_plain_frame();
    auto* row = bare_box<QHBoxLayout>(frame);
    ActionBand band{};

    band.start_button = new QPushButton(QStringLiteral("Start"));
    band.start_button->setToolTip(tooltip_for(QStringLiteral("Start")));
    band.start_button->setFixedSize(60, 26);
    band.start_button->setFont(ui_font(12, true));
    band.start_button->setStyleSheet(action_button_look(ACCENT, WHITE_DARK));
    band.start_button->setCursor(Qt::PointingHandCursor);
    place(row, band.start_button, {}, 0, Qt::AlignVCenter);

    // Cancel keeps the toolkit's own font.
    band.cancel_button = new QPushButton(QStringLiteral("Cancel"));
    band.cancel_button->setToolTip(tooltip_for(QStringLiteral("Cancel")));
    band.cancel_button->setFixedSize(55, 26);
    band.cancel_button->setStyleSheet(action_button_look(WHITE_DARK, BG_FRAME));
    band.cancel_button->setCursor(Qt::PointingHandCursor);
    band.cancel_button->setEnabled(false);
    place(row, band.cancel_button, h(6, 0), 0, Qt::AlignVCenter);

    auto* panel = make_panel(QStringLiteral("progress_panel"), BG_FRAME, 8);
    auto* panel_rows = bare_box<QVBoxLayout>(panel);
    band.progress_label = make_label(QString(), TEXT_DIM, 11);
    // A long text is cut at the panel's edge rather than widening it; it can be selected
    // and copied whole (its tooltip shows it whole too).
    band.progress_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    band.progress_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    place(panel_rows, band.progress_label, hv(10, 10, 5, 0), 0, Qt::AlignLeft);
    band.progress_bar = new QProgressBar;
    band.progress_bar->setRange(0, PROGRESS_STEPS);
    band.progress_bar->setTextVisible(false);
    band.progress_bar->setFixedHeight(8);
    band.progress_bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 4px; }")
            .arg(QLatin1String(BG), QLatin1String(ACCENT)));
    place(panel_rows, band.progress_bar, hv(10, 10, 3, 5));
    place(row, panel, h(10, 0), 1);

    place(stack, frame, hv(15, 15, 5, 5));
    return band;
}

namespace {

// The delivery line's small buttons are as wide as their text and this much more: the
// line holds eleven controls in the window's width.
constexpr int SMALL_BUTTON_PADDING = 8;

int small_button_width(const QString& text) {
    return QFontMetrics(ui_font(10)).horizontalAdvance(text) + SMALL_BUTTON_PADDING;
}

// A small toggle: checkable, in the mode buttons' looks (filled when on).
QPushButton* make_toggle(const QString& text) {
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    button->setFixedSize(small_button_width(text), 20);
    button->setFont(ui_font(10));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip_for(text));
    const auto look = [button](bool on) { button->setStyleSheet(toggle_look(on, true, 3)); };
    QObject::connect(button, &QPushButton::toggled, button, look);
    look(false);
    return button;
}

QPushButton* make_small_button(const QString& text, int width) {
    auto* button = make_light_button(text, width);
    button->setFixedSize(width, 20);
    button->setFont(ui_font(10));
    button->setToolTip(tooltip_for(text));
    // Dimmed while there is no report to act on.
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral("QPushButton:disabled { background: %1; color: %2; }")
                              .arg(QLatin1String(BG_FRAME), QLatin1String(WHITE_DARK)));
    button->setEnabled(false);
    return button;
}

}  // namespace

DeliveryBand build_delivery_band(QBoxLayout* stack) {
    auto* band = make_plain_frame();
    auto* row = bare_box<QHBoxLayout>(band);
    DeliveryBand out{};
    out.keep_metadata = make_toggle(QStringLiteral("Keep Metadata"));
    out.dither = make_toggle(QStringLiteral("TPDF Dither"));
    out.verify = make_toggle(QStringLiteral("Verify"));
    out.all_cores = make_toggle(QStringLiteral("All Cores"));
    for (QPushButton* button : {out.keep_metadata, out.dither, out.verify, out.all_cores})
        place(row, button, h(0, 4), 0, Qt::AlignVCenter);
    place(row, make_label(QStringLiteral("Ceiling"), TEXT_DIM, 10), h(4, 4), 0, Qt::AlignVCenter);
    out.ceiling = make_entry();
    out.ceiling->setToolTip(tooltip_for(QStringLiteral("Ceiling")));
    out.ceiling->setFont(ui_font(10));
    out.ceiling->setFixedHeight(20);
    out.ceiling->setAlignment(Qt::AlignCenter);
    fit_ceiling_entry(out.ceiling);
    QObject::connect(out.ceiling, &QLineEdit::textChanged, out.ceiling,
                     [entry = out.ceiling] { fit_ceiling_entry(entry); });
    // Leaving the field shows a number's start, its sign, rather than its last digits.
    QObject::connect(out.ceiling, &QLineEdit::editingFinished, out.ceiling,
                     [entry = out.ceiling] { entry->setCursorPosition(0); });
    place(row, out.ceiling, {}, 0, Qt::AlignVCenter);
    place(row, make_label(QStringLiteral("dBTP"), TEXT_DIM, 10), h(4, 0), 0, Qt::AlignVCenter);
    // Not a toggle: a press opens the choice; its look says whether it is the default.
    out.codecs = new QPushButton(QStringLiteral("Codecs"));
    out.codecs->setFixedSize(small_button_width(out.codecs->text()), 20);
    out.codecs->setFont(ui_font(10));
    out.codecs->setCursor(Qt::PointingHandCursor);
    place(row, out.codecs, h(4, 0), 0, Qt::AlignVCenter);
    row->addStretch(1);
    out.save_report = make_small_button(QStringLiteral("Save Report..."), 74);
    out.copy_report = make_small_button(QStringLiteral("Copy Report"), 66);
    out.show_folder = make_small_button(QStringLiteral("Show Folder"), 66);
    place(row, out.save_report, h(0, 4), 0, Qt::AlignVCenter);
    place(row, out.copy_report, h(0, 4), 0, Qt::AlignVCenter);
    place(row, out.show_folder, {}, 0, Qt::AlignVCenter);
    place(stack, band, hv(15, 15, 5, 0));
    return out;
}

void fit_ceiling_entry(QLineEdit* entry) {
    constexpr int FRAME = 12;  // border, frame and the text's margins, both sides
    constexpr int FONT_PX = 10;
    constexpr int SMALLEST_FONT_PX = 7;
    const int widest =
        QFontMetrics(ui_font(FONT_PX)).horizontalAdvance(QStringLiteral("-20.00")) + FRAME;
    // Wider as the number grows, then in a smaller font, so that it stays whole.
    int px = FONT_PX;
    while (px > SMALLEST_FONT_PX &&
           QFontMetrics(ui_font(px)).horizontalAdvance(entry->text()) + FRAME > CEILING_MAX_WIDTH)
        --px;
    if (entry->font().pixelSize() != px) entry->setFont(ui_font(px));
    const int text = QFontMetrics(entry->font()).horizontalAdvance(entry->text()) + FRAME;
    entry->setFixedWidth(std::clamp(text, widest, CEILING_MAX_WIDTH));
}

ResultsBand build_results_band(QBoxLayout* stack) {
    auto* band = make_plain_frame();
    auto* column = bare_box<QVBoxLayout>(band);
    ResultsBand out{};
    out.text = new ElidedLines;
    out.text->setFont(ui_font(10));
    out.text->setStyleSheet(label_look(TEXT_DIM));
    out.text->setTextInteractionFlags(Qt::TextSelectableByMouse);  // figures can be copied
    out.text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    out.text->setFixedHeight(40);  // three lines
    // Everything a run found, at full length, in the results window.
    auto* line = bare_box<QHBoxLayout>(nullptr);
    line->setSpacing(6);
    line->addWidget(out.text, 1);
    out.open_results = make_small_button(QStringLiteral("Results..."), 56);
    line->addWidget(out.open_results, 0, Qt::AlignTop);
    column->addLayout(line);
    out.clip_map = new ClipMapStrip;
    out.clip_map->hide();
    place(column, out.clip_map);
    place(stack, band, hv(15, 15, 4, 0));
    return out;
}

}  // namespace vandrel
