#pragma once
// A label that keeps each line of its text to one line of the label: a line too wide is
// cut with an ellipsis at its end, and the whole text is the label's tooltip.

#include <QLabel>
#include <QString>

namespace vandrel {

class ElidedLines : public QLabel {
public:
    explicit ElidedLines(QWidget* parent = nullptr);

    // The whole text, lines split at "\n"; what is shown follows the label's width.
    // `shown`, when given, is shown in its place (the same text with parts shortened).
    void set_whole_text(const QString& text, const QString& shown = {});
    const QString& whole_text() const { return whole_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_lines();

    QString whole_;
    QString shown_;
};

// `name` cut in its middle to at most `width` pixels of `metrics`, so that its start and
// its ending (the track number, the ".wav") stay in sight.
QString elided_name(const QString& name, const QFontMetrics& metrics, int width);

}  // namespace vandrel
