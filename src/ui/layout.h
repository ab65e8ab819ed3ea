#pragma once
// The window's bands, from top to bottom: header, FILES, MODE and THRESHOLDS, OUTPUT
// FOLDER, ENCODER and the action row. Each builder makes its band with every size,
// margin, font, text and colour, places it in the window's stack and hands back the
// controls; VandrelApp binds them to its handlers and variables.

#include <QString>

class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPixmap;
class QProgressBar;
class QPushButton;
class QScrollBar;

namespace vandrel {

class ClipMapStrip;
class ElidedLines;

class DryRunGroup;
class FileTree;

// A section panel below the bands before it: BG_FRAME, corner radius 8, its title at the
// top. The caller stacks its rows in the panel's layout.
QFrame* make_section(QBoxLayout* stack, const QString& title);

// One labelled field in `row`: the label over a centred entry `width` x 22, font 11.
QLineEdit* make_labelled_entry(QBoxLayout* row, const QString& label, int width);

struct HeaderBand {
    QPushButton* log_button;
    QPushButton* save_button;
};
// The logo (none when null), the program's name and "v" with its version at the left;
// Log and Save Settings at the right.
HeaderBand build_header(QBoxLayout* stack, const QPixmap& logo, const QString& name,
                        const QString& version);

struct FilesBand {
    QPushButton* open_button;
    QPushButton* clear_button;
    FileTree* tree;
    QScrollBar* scrollbar;  // created hidden
};
FilesBand build_files_section(QBoxLayout* stack);

struct ModeAndThresholdsBand {
    QPushButton* album_button;
    QPushButton* track_button;
    DryRunGroup* dry_group;
    QBoxLayout* thresholds_row;  // the caller adds the three fields
};
ModeAndThresholdsBand build_mode_and_thresholds(QBoxLayout* stack);
// Closes the thresholds row after its fields.
void finish_thresholds_row(QBoxLayout* row);

struct OutputBand {
    QLineEdit* entry;
    QPushButton* browse_button;
    QLabel* hint;
};
OutputBand build_output_section(QBoxLayout* stack);

struct EncoderBand {
    // The qaac row, Windows' only: null without it.
    QLineEdit* qaac_entry;
    QPushButton* qaac_browse_button;
    QPushButton* setup_button;
    QLabel* status;
};
// The status line, below the qaac row when `qaac_row` asks for one.
EncoderBand build_encoder_section(QBoxLayout* stack, bool qaac_row);

struct ActionBand {
    QPushButton* start_button;
    QPushButton* cancel_button;  // created disabled
    QLabel* progress_label;
    QProgressBar* progress_bar;  // 0 to PROGRESS_STEPS
};
inline constexpr int PROGRESS_STEPS = 1000;
ActionBand build_action_row(QBoxLayout* stack);

// The delivery options under the action row, in one compact line: four toggles (on
// when checked, in the mode buttons' looks), the clip ceiling's entry and the Codecs
// button, which opens the codec choice; at its right the last run's report buttons
// (created disabled).
struct DeliveryBand {
    QPushButton* keep_metadata;
    QPushButton* dither;
    QPushButton* verify;
    QPushButton* all_cores;
    QLineEdit* ceiling;
    QPushButton* codecs;
    QPushButton* save_report;
    QPushButton* copy_report;
    QPushButton* show_folder;
};
DeliveryBand build_delivery_band(QBoxLayout* stack);

// The ceiling entry's width and font: wide enough for its widest value in use ("-20.00"),
// growing with a longer number up to CEILING_MAX_WIDTH, then in a smaller font (down to
// 7 px), so that the number stays whole in sight.
inline constexpr int CEILING_MAX_WIDTH = 64;
void fit_ceiling_entry(QLineEdit* entry);

// The results band under the delivery options: the figures of the last run in up to
// three lines of dim text (the selected file's, else the run's), each kept to one line,
// with the Results button at their right, and the selected file's clip map strip
// beneath (created hidden).
struct ResultsBand {
    ElidedLines* text;
    ClipMapStrip* clip_map;
    QPushButton* open_results;  // opens the results window (created disabled)
};
ResultsBand build_results_band(QBoxLayout* stack);

}  // namespace vandrel
