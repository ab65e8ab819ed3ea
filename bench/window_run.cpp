// An album run through the window, driven as a user would drive it: the files added,
// the output folder typed, Start pressed; quits when the run has ended. Prints the run's
// wall time and its last progress text; exits 0 only when every file was written.
//
//   bench_window_run OUT_DIR STEP [--all-cores] WAV...
// Run it from a folder that holds the program's resources (window_run.sh makes one), so
// that it finds the libfdk_aac ffmpeg as the installed program does.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "vandrel/startup.h"
#include "vandrel/vandrel_app.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR STEP [--all-cores] WAV...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int status = 1;
    QElapsedTimer clock;
    const int ran = vandrel::run_window(argv[0], [&](vandrel::VandrelApp& app) {
        app.output_band.output_var.set(QString::fromLocal8Bit(argv[1]));
        app.mode_band.step_var.set(QString::fromLocal8Bit(argv[2]));
        for (int i = 3; i < argc; ++i) {
            if (std::string(argv[i]) == "--all-cores") {
                app.delivery_band.all_cores_var.set(true);
            } else {
                app._maybe_add_file(QString::fromLocal8Bit(argv[i]));
            }
        }
        QTimer::singleShot(0, [&] {
            clock.start();
            app.action_band.btn_start->click();
            auto* poll = new QTimer(app.root);
            QObject::connect(poll, &QTimer::timeout, [&app, &status, &clock, poll] {
                if (app.running.load() || !app.action_band.btn_start->isEnabled()) return;
                poll->stop();
                const QString text = app.action_band.progress_label->text();
                std::printf("%.2f s  %s\n", static_cast<double>(clock.elapsed()) / 1000.0,
                            text.toStdString().c_str());
                status = text == QStringLiteral("Done -- %1 file(s) written").arg(app.files.size())
                             ? 0
                             : 1;
                QApplication::quit();
            });
            poll->start(20);
        });
    });
    return ran != 0 ? ran : status;
}
