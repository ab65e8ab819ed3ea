// The window built in a process of its own. Screen scaling is Qt's alone: on a 120- or 144-dpi
// screen the window, its rows, its scrollbar and its fonts grow by 1.25 or 1.5 once, never twice.
// (Qt rounds a half pixel up and keeps a fraction of a point, where a truncation would give 17
// and 11.)

#include <gmock/gmock.h>

#include "toolchain/process.h"
#include "window_fixture.h"

namespace vandrel::test {
namespace {

TEST(ScalingTest, QtScalesTheWindowOnce) {
    struct Case {
        const char* factor;  // what Qt derives from the screen: dpi / 96
        const char* shows;
    };
    const Case cases[] = {
        {"1", "window 680x640 row 20 scrollbar 14 tree-font 8.00 heading-font 9.00"},
        {"1.25", "window 850x800 row 25 scrollbar 18 tree-font 10.00 heading-font 11.25"},
        {"1.5", "window 1020x960 row 30 scrollbar 21 tree-font 12.00 heading-font 13.50"},
    };
    for (const Case& c : cases) {
        ScopedEnv factor("QT_SCALE_FACTOR", c.factor);
        const ToolResult r = run_tool(VANDREL_SCALE_PROBE, {});
        ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
        EXPECT_EQ(r.stdout_text, std::string(c.shows) + "\nicons none header-logo none\n")
            << c.factor;
    }
}

// Packaged, with "ql_logo.png" in resources/ beside the program: the window takes the
// logo as its icon in seven sizes and the header shows it at 24 x 24.
TEST(PackagedWindowTest, ShowsTheLogo) {
    ScratchDir scratch;
    const auto probe = scratch / "vandrel_scale_probe";
    std::filesystem::copy_file(VANDREL_SCALE_PROBE, probe);
    std::filesystem::create_directory(scratch / "resources");
    std::filesystem::copy_file(std::filesystem::path(VANDREL_SOURCE_DIR) / "resources/ql_logo.png",
                               scratch / "resources/ql_logo.png");
    const ToolResult r = run_tool(probe.string(), {});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_THAT(r.stdout_text,
                ::testing::EndsWith("\nicons 16x16,24x24,32x32,48x48,64x64,128x128,256x256 "
                                    "header-logo 24x24\n"));
}

}  // namespace
}  // namespace vandrel::test
