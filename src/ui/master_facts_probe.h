#pragma once
// Reads the facts of each master added to the list (length, rate, format, channels,
// peaks, loudness) on a thread of its own, one file after the other, so that adding
// files never holds the window; each text is handed over on the UI thread.

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vandrel {

class MasterFactsProbe : public QObject {
public:
    explicit MasterFactsProbe(QObject* parent = nullptr);
    // Stops within a block of the file being read, and drops what is left.
    ~MasterFactsProbe() override;

    // Queues `path` for the row numbered `row`.
    void add(quint64 row, std::filesystem::path path);
    // Drops the files not read yet (the one being read still reports).
    void clear();

    // On the UI thread: the facts of the row's file, or why they could not be read.
    std::function<void(quint64 row, const QString& text)> done;

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<quint64, std::filesystem::path>> queue_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vandrel
