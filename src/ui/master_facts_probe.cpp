#include "ui/master_facts_probe.h"

#include <QMetaObject>
#include <exception>

#include "engine/master_facts.h"

namespace vandrel {

MasterFactsProbe::MasterFactsProbe(QObject* parent)
    : QObject(parent), thread_([this] { work(); }) {}

MasterFactsProbe::~MasterFactsProbe() {
    {
        const std::lock_guard lock(mutex_);
        stop_.store(true);
        queue_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void MasterFactsProbe::add(quint64 row, std::filesystem::path path) {
    {
        const std::lock_guard lock(mutex_);
        queue_.emplace_back(row, std::move(path));
    }
    wake_.notify_one();
}

void MasterFactsProbe::clear() {
    const std::lock_guard lock(mutex_);
    queue_.clear();
}

void MasterFactsProbe::work() {
    for (;;) {
        std::pair<quint64, std::filesystem::path> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
            if (stop_.load()) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        QString text;
        try {
            const auto facts = read_master_facts(next.second, &stop_);
            if (!facts) return;
            text = QString::fromStdString(master_facts_text(*facts));
        } catch (const std::exception& e) {
            text = QStringLiteral("Cannot be read: %1").arg(QString::fromUtf8(e.what()));
        }
        // Runs on the UI thread; dropped when this object is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, row = next.first, text] {
                if (done) done(row, text);
            },
            Qt::QueuedConnection);
    }
}

}  // namespace vandrel
