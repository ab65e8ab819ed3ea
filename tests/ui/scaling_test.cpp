// Screen scaling is Qt's alone: on a 120- or 144-dpi screen the window, its rows, its
// scrollbar and its fonts grow by 1.25 or 1.5 once, never twice. (Qt rounds a half pixel
// up and keeps a fraction of a point, where a truncation would give 17 and 11.)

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
        EXPECT_EQ(r.stdout_text, std::string(c.shows) + "\n") << c.factor;
    }
}

}  // namespace
}  // namespace vandrel::test
