#include "host/text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch.h"

namespace vandrel {
namespace {

TEST(Utf8Paths, TextAndPathRoundTrip) {
    const std::string names[] = {
        "plain.wav",
        "M\xC3\xA4"
        "dchen \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC.wav",  // "Mädchen – 東京.wav"
        "\xF0\x9F\x8E\xB5 take 2.WAV",                      // outside the BMP
#if !defined(_WIN32)
        "bad \xFF\xFE bytes.wav",  // not UTF-8: POSIX names are bytes and must survive
#endif
    };
    test::ScratchDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto path = path_from_utf8(utf8_text(dir.path()) + "/" + name);
        EXPECT_EQ(utf8_text(path.filename()), name);
        std::ofstream(path) << "x";
        EXPECT_TRUE(std::filesystem::exists(dir.path() / path.filename()));
    }
}

// What an outside program finds on its command line: one kind of separator, the
// platform's own, even where a path was put together from Qt's and the library's parts.
TEST(Utf8Paths, ToolArgumentsTakeTheNativeSeparator) {
    struct Case {
        const char* given;
        const char* on_windows;
    };
    const Case cases[] = {
        {"C:/Users/Zo\xC3\xAB/AppData/Local/Temp/vandrel-1a2b\\out.m4a",
         "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\Temp\\vandrel-1a2b\\out.m4a"},
        {"//server/share/in dir/Song \xC3\xA9.wav", "\\\\server\\share\\in dir\\Song \xC3\xA9.wav"},
        {"relative/-take 2%.wav", "relative\\-take 2%.wav"},
        {"C:\\already\\native.wav", "C:\\already\\native.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
#if defined(_WIN32)
        EXPECT_EQ(native_path_text(c.given), c.on_windows);
#else
        EXPECT_EQ(native_path_text(c.given), c.given);  // a backslash is a letter here
#endif
    }
}

}  // namespace
}  // namespace vandrel
