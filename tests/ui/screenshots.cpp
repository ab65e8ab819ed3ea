// Screenshots of the window for the README, made off screen: docs/window.png (idle, as it
// starts) and docs/window-run.png (after a dry run over a few generated masters with the
// real encoder, which must be the first ffmpeg on the PATH).
//
//   vandrel_screenshots OUT_DIR

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "support/test_audio.h"
#include "vandrel/startup.h"
#include "vandrel/vandrel_app.h"

namespace {

// A few seconds of a chord whose peaks sit at `peak` of full scale.
void write_master(const std::filesystem::path& path, float peak, int rate) {
    const std::size_t frames = static_cast<std::size_t>(rate) * 4;
    const auto samples = vandrel::test::generate(frames, 2, [&](std::size_t i, int c) {
        const double t = static_cast<double>(i) / rate;
        const double v = std::sin(2 * std::numbers::pi * 220.0 * t) +
                         0.6 * std::sin(2 * std::numbers::pi * 331.0 * t + c) +
                         0.4 * std::sin(2 * std::numbers::pi * 7040.0 * t);
        return static_cast<float>(peak * v / 2.0);
    });
    vandrel::test::write_wav(path, samples, 2, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::filesystem::path out = argv[1];
    vandrel::test::ScratchDir masters("vandrel-shots-");
    const char* names[] = {"01 Harbour Lights.wav", "02 Northern Line.wav", "03 Glass Orchard.wav",
                           "04 Slow Return.wav"};
    const float peaks[] = {0.97f, 1.08f, 0.9f, 1.02f};
    for (int i = 0; i < 4; ++i)
        write_master(masters / names[i], peaks[i], i == 2 ? 48000 : 44100);

    int status = 1;
    vandrel::run_window(argv[0], [&](vandrel::VandrelApp& app) {
        QTimer::singleShot(200, [&] {
            app.root->grab().save(QString::fromStdString((out / "window.png").string()));
            for (const char* name : names)
                app._maybe_add_file(QString::fromStdString((masters / name).string()));
            app._toggle_dry();
            app._start();
            auto* poll = new QTimer(app.root);
            QObject::connect(poll, &QTimer::timeout, [&app, &out, &status, poll] {
                if (app.running.load() || !app.btn_start->isEnabled()) return;
                poll->stop();
                app.root->grab().save(QString::fromStdString((out / "window-run.png").string()));
                status = 0;
                QApplication::quit();
            });
            poll->start(100);
        });
    });
    return status;
}
