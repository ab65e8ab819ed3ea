// The window's start-up time: from the launch of the process to its first painted frame,
// through the program's own start-up (log, toolkit, window, VandrelApp). Prints one line
// of milliseconds and quits.
//
//   bench_window_startup LAUNCH_NS    (LAUNCH_NS: CLOCK_REALTIME in ns just before exec;
//                                      window_startup.sh passes it)

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "vandrel/startup.h"
#include "vandrel/vandrel_app.h"

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The first paint of the window, and the end of that paint pass.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(long long launch_ns) : launch_ns_(launch_ns) {}
    // The window is built and shown, before the event loop runs.
    void built() { built_ns_ = now_ns(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            const long long began = now_ns();
            // Runs once the whole window has painted and gone to the screen.
            QTimer::singleShot(0, [this, began] {
                std::printf(
                    "window built %.1f ms, first paint began %.1f ms, frame done %.1f ms "
                    "after launch\n",
                    (built_ns_ - launch_ns_) / 1e6, (began - launch_ns_) / 1e6,
                    (now_ns() - launch_ns_) / 1e6);
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long launch_ns_;
    long long built_ns_ = 0;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LAUNCH_NS\n", argv[0]);
        return 2;
    }
    FirstPaint probe(std::atoll(argv[1]));
    return vandrel::run_window(argv[0], [&probe](vandrel::VandrelApp& app) {
        probe.built();
        app.root->installEventFilter(&probe);
    });
}
