// The program's own start-up with a script: adds the WAV files named on the command line,
// presses Start and closes the window as soon as the fake encoder is busy (its marker
// "$FAKE_CODEC_LOG.busy" exists), writing "$FAKE_CODEC_LOG.closing" just before.

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vandrel/startup.h"
#include "vandrel/vandrel_app.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const char* codec_log = std::getenv("FAKE_CODEC_LOG");
    if (codec_log == nullptr) return 2;
    const std::string busy = std::string(codec_log) + ".busy";
    const std::string closing = std::string(codec_log) + ".closing";
    return vandrel::run_window(argv[0], [&](vandrel::VandrelApp& app) {
        for (int i = 1; i < argc; ++i)
            app._maybe_add_file(QString::fromLocal8Bit(argv[i]));
        app.action_band.btn_start->click();
        auto* poll = new QTimer(app.root);
        QObject::connect(poll, &QTimer::timeout, [&app, poll, busy, closing] {
            if (!std::filesystem::exists(busy)) return;
            poll->stop();
            std::ofstream(closing) << "closing\n";
            app.root->close();
        });
        poll->start(10);
    });
}
