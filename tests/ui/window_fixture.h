#pragma once
// A built window for the tests, with the helpers they share: the diagnostic records
// written since the test began, waiting on the event loop, rendered colours, and a fake
// ffmpeg (first on the PATH) that passes audio through.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "host/log.h"
#include "support/test_audio.h"
#include "ui/file_tree.h"
#include "vandrel/vandrel_app.h"

// Failure messages show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vandrel::test {

// The log file every test of this program writes to (set up once, in main).
std::filesystem::path ui_test_log();

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the event loop until `done` holds or `limit` passes; answers `done()`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

const std::string FAKE_CODEC = std::string(VANDREL_FAKE_TOOLS) + "/fake_codec.sh";

class WindowTest : public ::testing::Test {
protected:
    WindowTest()
        : bin_((std::filesystem::create_directory(scratch_ / "bin"), scratch_ / "bin")),
          path_env_("PATH", bin_.string() + ":/usr/bin:/bin"),
          codec_log_env_("FAKE_CODEC_LOG", (scratch_ / "calls.log").string()),
          log_start_(std::filesystem::file_size(ui_test_log())) {
        std::filesystem::create_symlink(FAKE_CODEC, bin_ / "ffmpeg");
        // The settings file, when a test saves one, goes to the test's own folder.
        app_ = std::make_unique<VandrelApp>(&root_, WindowHost{.app_dir = scratch_.path()});
        root_.show();
        QApplication::processEvents();
        // The window asks the ffmpeg on the PATH for its encoders on a thread of its own,
        // and each answer holds for the whole process: a test that replaces the fake while
        // it is asked would leave "no libfdk_aac" for that path, the answer of no program.
        EXPECT_TRUE(wait_until([this] {
            return !app_->encoder_band.encoder_hint->text().isEmpty();
        })) << "the encoder status line got no answer";
    }
    ~WindowTest() override {
        app_.reset();
        set_logging_enabled(true);
    }

    // Starts a run and waits for it to end; false when it does not within a minute.
    bool run_to_end() {
        app_->action_band.btn_start->click();
        return wait_until(
            [this] { return !app_->running.load() && app_->action_band.btn_start->isEnabled(); },
            std::chrono::seconds(60));
    }
    // Selects row `row` of the file list alone.
    void select_only(int row) {
        app_->files_band.file_tree->clearSelection();
        app_->file_ids[row]->setSelected(true);
        QApplication::processEvents();
    }

    // The records written since this test began.
    std::string log() const { return read_text(ui_test_log()).substr(log_start_); }

    // The colour the window shows at `where` inside `widget`.
    QColor shown(QWidget* widget, QPoint where) {
        QApplication::processEvents();
        const QImage image = root_.grab().toImage();
        return image.pixelColor(widget->mapTo(&root_, where));
    }

    // An isolated impulse of `peak` in `frames` of stereo: with the pass-through codec a
    // step of 0.5 dB needs the first gain that brings the peak to 1.0.
    std::filesystem::path impulse(const std::string& name, float peak, std::size_t frames = 4410) {
        const auto path = scratch_ / name;
        write_wav(
            path,
            generate(frames, 2, [&](std::size_t i, int) { return i == frames / 2 ? peak : 0.0f; }),
            2, 44100);
        return path;
    }

    QString q(const std::filesystem::path& p) const { return QString::fromStdString(p.string()); }

    ScratchDir scratch_;
    std::filesystem::path bin_;
    ScopedEnv path_env_;
    ScopedEnv codec_log_env_;
    std::uintmax_t log_start_;
    QWidget root_;
    std::unique_ptr<VandrelApp> app_;
};

}  // namespace vandrel::test
