// The codec table: the lists users type, and what an ffmpeg must have for a codec.

#include "toolchain/codecs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/scratch.h"
#include "tool_test_support.h"

namespace vandrel {
namespace {

using ::testing::HasSubstr;

TEST(CodecListTest, NamesInTheirOrderOrWhyNot) {
    struct Case {
        const char* text;
        std::vector<std::string> names;  // empty: refused
        const char* why = "";
    };
    const Case cases[] = {
        {"aac", {"aac"}},
        {"mp3,aac", {"mp3", "aac"}},
        {" aac , opus,vorbis ", {"aac", "opus", "vorbis"}},
        {"aac-lc", {"aac-lc"}},
        {"wma", {}, "unknown codec \"wma\"; the codecs are aac, aac-lc, mp3, opus, vorbis"},
        {"AAC", {}, "unknown codec \"AAC\""},
        {"aac,mp3,aac", {}, "codec \"aac\" named twice"},
        {"", {}, "an empty codec name"},
        {"aac,", {}, "an empty codec name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.names.empty()) {
            try {
                parse_codec_list(c.text);
                ADD_FAILURE() << "taken";
            } catch (const std::invalid_argument& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.why));
            }
        } else {
            EXPECT_EQ(parse_codec_list(c.text), c.names);
        }
    }
}

// An ffmpeg that lacks a codec's encoder, decoder or container says which; one that
// cannot be run says so. Each fake is its own path, as the answers are kept per path.
TEST(CodecProblemTest, NamesWhatTheProgramLacks) {
    test::TempDir dir;
    struct Case {
        const char* lists;  // what the fake lists; nullptr: no program there
        const char* codec;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"libfdk_aac libmp3lame aac mp3float mp3", "mp3", std::nullopt},
        {"libfdk_aac aac ipod", "mp3", "has no libmp3lame encoder"},
        {"libopus opus", "opus", "cannot write ogg files"},
        {"libvorbis ogg", "vorbis", "has no vorbis decoder"},
        {"aac", "aac", std::nullopt},
        {"libfdk_aac aac", "aac-lc", "cannot write ipod files"},
        {nullptr, "opus", "cannot be run"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " with " + (c.lists ? c.lists : "no program"));
        const auto program = dir / ("ffmpeg " + std::to_string(++n) + " ü");
        if (c.lists != nullptr) {
            std::ofstream(program) << "#!/bin/sh\nFAKE_LISTS_ONLY='" << c.lists << "' exec '"
                                   << test::fake_tool("fake_codec.sh") << "' \"$@\"\n";
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
        const auto problem = codec_problem(codec_named(c.codec), program.string());
        if (!c.problem) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_THAT(*problem, HasSubstr(*c.problem));
            EXPECT_THAT(*problem, HasSubstr(program.string()));
        }
    }
}

TEST(CodecInputTest, ChannelsEachEncoderTakes) {
    EXPECT_EQ(codec_input_problem(codec_named("mp3"), 2), std::nullopt);
    EXPECT_EQ(codec_input_problem(codec_named("mp3"), 3),
              "3 channels; the MP3 encoder takes 1 to 2");
    EXPECT_EQ(codec_input_problem(codec_named("opus"), 8), std::nullopt);
    EXPECT_EQ(codec_input_problem(codec_named("vorbis"), 9),
              "9 channels; the Vorbis encoder takes 1 to 8");
}

// Opus takes one layout per channel count; a layout it refuses is named, and a WAV that
// states no speakers is judged by the layout ffmpeg gives it. Other codecs take any.
TEST(CodecInputTest, LayoutsTheOpusEncoderTakes) {
    const std::string takes =
        "; the Opus encoder takes mono, stereo, 3.0, quad, 5.0, 5.1, 6.1 and 7.1";
    struct Case {
        const char* codec;
        int channels;
        std::uint32_t mask;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"opus", 3, 0x7, std::nullopt},
        {"opus", 8, 0x63F, std::nullopt},
        {"opus", 1, 0x4, std::nullopt},
        {"opus", 8, 0, std::nullopt},  // ffmpeg reads it as 7.1
        {"opus", 3, 0xB, "a 2.1 speaker layout (FL+FR+LFE)" + takes},
        {"opus", 8, 0xFF, "a 7.1(wide) speaker layout (FL+FR+FC+LFE+BL+BR+FLC+FRC)" + takes},
        {"opus", 2, 0x5, "a FL+FC speaker layout" + takes},
        {"opus", 3, 0, "3 channels without a speaker layout, which ffmpeg reads as 2.1" + takes},
        {"opus", 4, 0, "4 channels without a speaker layout, which ffmpeg reads as 4.0" + takes},
        {"vorbis", 3, 0xB, std::nullopt},
        {"aac", 8, 0xFF, std::nullopt},
        {"opus", 9, 0x63F | 0x100, "9 channels; the Opus encoder takes 1 to 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + ", " + std::to_string(c.channels) + " channels, mask " +
                     std::to_string(c.mask));
        EXPECT_EQ(codec_input_problem(codec_named(c.codec), c.channels, c.mask), c.problem);
    }
}

}  // namespace
}  // namespace vandrel
