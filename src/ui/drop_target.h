#pragma once
// Files and folders dropped on the main window, from any file manager, through Qt's own
// drag-and-drop: the window takes a drag that carries local file names and hands the
// dropped paths, in the order given, to a handler.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace vandrel {

class DropTarget : public QObject {
public:
    // Makes `window` take drops for `on_drop` until this object is destroyed.
    // `on_hover` hears true while a drag of files is over the window, false once it
    // left or dropped.
    DropTarget(QWidget* window, std::function<void(const QStringList&)> on_drop,
               std::function<void(bool)> on_hover = {});
    ~DropTarget() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::function<void(const QStringList&)> on_drop_;
    std::function<void(bool)> on_hover_;
};

}  // namespace vandrel
