#include "ui/drop_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <utility>

namespace vandrel {
namespace {

QStringList local_paths(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

DropTarget::DropTarget(QWidget* window, std::function<void(const QStringList&)> on_drop,
                       std::function<void(bool)> on_hover)
    : window_(window), on_drop_(std::move(on_drop)), on_hover_(std::move(on_hover)) {
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

DropTarget::~DropTarget() {
    if (window_) window_->setAcceptDrops(false);
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (local_paths(drag->mimeData()).isEmpty()) {
                drag->ignore();
            } else {
                drag->acceptProposedAction();
                if (event->type() == QEvent::DragEnter && on_hover_) on_hover_(true);
            }
            return true;
        }
        case QEvent::DragLeave:
            if (on_hover_) on_hover_(false);
            return true;
        case QEvent::Drop: {
            if (on_hover_) on_hover_(false);
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = local_paths(drop->mimeData());
            if (paths.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            if (on_drop_) on_drop_(paths);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace vandrel
