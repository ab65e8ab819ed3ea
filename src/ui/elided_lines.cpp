#include "ui/elided_lines.h"

#include <QFontMetrics>
#include <QStringList>

namespace vandrel {

ElidedLines::ElidedLines(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
    // The width is the band's: a long line never widens the label, it is cut instead.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void ElidedLines::set_whole_text(const QString& text, const QString& shown) {
    whole_ = text;
    shown_ = shown.isEmpty() ? text : shown;
    setToolTip(text);
    show_lines();
}

void ElidedLines::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_lines();
}

void ElidedLines::show_lines() {
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    QStringList lines = shown_.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, width);
    setText(lines.join(QLatin1Char('\n')));
}

QString elided_name(const QString& name, const QFontMetrics& metrics, int width) {
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

}  // namespace vandrel
