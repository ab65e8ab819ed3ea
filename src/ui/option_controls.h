#pragma once
// The option controls' own pieces: the dry-run group (a box and its label that answer as
// one control), the box's fill, and the hint under the output folder.

#include <QDir>
#include <QFrame>
#include <QString>
#include <functional>
#include <string_view>

#include "host/platform.h"

class QLabel;

namespace vandrel {

// The dry-run box's fill: ACCENT when on, ACCENT_HOVER when off with the pointer over the
// group, else no fill.
const char* dry_box_fill(bool dry, bool hovering);

// The folder a run of the window writes into for the output text: blanks around it
// ignored, and a relative folder taken inside `home`, since a window has no working
// folder that the user chose. Empty when the text is blank.
QString output_folder(const QString& output_text, std::string_view platform = current_platform(),
                      const QString& home = QDir::homePath());

// Where an output file goes, as the hint shows it: the output folder ("<input_folder>"
// when blank) joined with "ADM" and "<song>.wav" by the platform's join.
QString output_hint_text(const QString& output_text, std::string_view platform = current_platform(),
                         const QString& home = QDir::homePath());

// The qaac chooser's filters: qaac's two names, then every file.
QString qaac_dialog_filter();

// The box and the "Dry Run" label. A left press anywhere in the group is one press; the
// pointer entering or leaving the group is reported once, however it moves inside.
class DryRunGroup : public QFrame {
public:
    explicit DryRunGroup(QWidget* parent = nullptr);

    QFrame* box() const { return box_; }
    QLabel* label() const { return label_; }
    void set_fill(const char* fill);

    std::function<void()> on_press;
    std::function<void(bool hovering)> on_hover;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFrame* box_;
    QLabel* label_;
};

}  // namespace vandrel
