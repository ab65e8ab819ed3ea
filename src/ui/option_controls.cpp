/*
 * Turns the option controls' state into what the user sees and what a run uses: the dry-run box's
 * fill, the output folder and the hint built from it. The text functions depend only on their
 * arguments, platform and home included, so one host can work out another platform's paths.
 * DryRunGroup keeps no on/off state; it reports presses and hovering through its two callbacks,
 * and its owner answers with set_fill().
 */
#include "ui/option_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "ui/file_list.h"
#include "ui/looks.h"
#include "ui/palette.h"

namespace vandrel {

// Being on wins over hovering, so a box that is on does not change under the pointer.
const char* dry_box_fill(bool dry, bool hovering) {
    if (dry) return ACCENT;
    return hovering ? ACCENT_HOVER : NO_FILL;
}

QString qaac_dialog_filter() {
    // Qt separates a filter's patterns by blanks.
    return QStringLiteral("qaac executable (qaac.exe qaac64.exe);;All (*.*)");
}

QString output_folder(const QString& output_text, std::string_view platform, const QString& home) {
    const QString folder = output_text.trimmed();
    if (folder.isEmpty()) return folder;
    // On Windows a path is absolute with two leading slashes of one kind or with a drive, colon
    // and slash: "D:\out" is, while "D:out" and "\out" count as relative. The size test must come
    // before the indexing, as shorter text has no third character.
    const bool absolute =
        platform == PLATFORM_WINDOWS
            ? folder.startsWith(QLatin1String("\\\\")) || folder.startsWith(QLatin1String("//")) ||
                  (folder.size() >= 3 && folder[0].isLetter() && folder[1] == QLatin1Char(':') &&
                   (folder[2] == QLatin1Char('\\') || folder[2] == QLatin1Char('/')))
            : folder.startsWith(QLatin1Char('/'));
    return absolute ? folder : join_path(home, folder, platform);
}

QString output_hint_text(const QString& output_text, std::string_view platform,
                         const QString& home) {
    QString folder = output_folder(output_text, platform, home);
    // The placeholder goes in after output_folder() has run; passed through it, it would be taken
    // for a relative folder and joined to `home`.
    if (folder.isEmpty()) folder = QStringLiteral("<input_folder>");
    return join_path(join_path(folder, QStringLiteral("ADM"), platform),
                     QStringLiteral("<song>.wav"), platform);
}

// The box has no look until the first set_fill(), which the owner must call. The label is made
// without a parent and gets this group as its parent when its cell joins the row.
DryRunGroup::DryRunGroup(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    box_ = new QFrame(this);
    // set_fill() selects the box by this name, so the two must stay the same.
    box_->setObjectName(QStringLiteral("dry_box"));
    box_->setFixedSize(20, 20);
    label_ = make_label(QStringLiteral("Dry Run"), TEXT_DIM, 11);
    place(row, box_, {}, 0, Qt::AlignVCenter);
    place(row, label_, h(6, 0), 0, Qt::AlignVCenter);
    setCursor(Qt::PointingHandCursor);
}

void DryRunGroup::set_fill(const char* fill) {
    box_->setStyleSheet(QStringLiteral("QFrame#dry_box { background: %1; border: 3px solid %2;"
                                       " border-radius: 3px; }")
                            .arg(QLatin1String(fill), QLatin1String(WHITE_DARK)));
}

// The box and the label leave presses to the group, so each press arrives here once.
void DryRunGroup::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // An unset callback is skipped, since calling an empty std::function throws.
        if (on_press) on_press();
        return;
    }
    QFrame::mousePressEvent(event);
}

// Moving onto the box or the label stays inside the group: no leave is reported.
void DryRunGroup::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    if (on_hover) on_hover(true);
}

void DryRunGroup::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    if (on_hover) on_hover(false);
}

}  // namespace vandrel
