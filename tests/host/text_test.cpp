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
        "bad \xFF\xFE bytes.wav",  // not UTF-8: POSIX names are bytes and must survive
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

}  // namespace
}  // namespace vandrel
