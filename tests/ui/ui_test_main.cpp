// The window's tests: one QApplication on Qt's offscreen platform (no display needed) and
// one diagnostic log for the whole program.

#include <gmock/gmock.h>

#include <QApplication>
#include <cstdlib>

#include "host/log.h"
#include "support/scratch.h"
#include "ui/dark_appearance.h"
#include "window_fixture.h"

namespace vandrel::test {

namespace {
ScratchDir* log_dir = nullptr;
}

std::filesystem::path ui_test_log() {
    return log_dir->path() / "vandrel.log";
}

}  // namespace vandrel::test

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    vandrel::apply_dark_appearance(app);
    vandrel::test::ScratchDir logs("vandrel-ui-log-");
    vandrel::test::log_dir = &logs;
    vandrel::setup_logging_at(vandrel::test::ui_test_log());
    // Every window installs its desktop entry under $HOME: a home of the tests' own, which
    // the programs they start inherit.
    vandrel::test::ScratchDir home("vandrel-ui-home-");
    setenv("HOME", home.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
