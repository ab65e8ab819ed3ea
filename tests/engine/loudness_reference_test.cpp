// measure_loudness against an independent meter: the ebur128 filter of the ffmpeg that
// the setup script builds into the resource folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "engine/loudness.h"
#include "support/test_audio.h"
#include "toolchain/process.h"

namespace vandrel {
namespace {

const std::string FFMPEG = VANDREL_BUNDLED_FFMPEG;
constexpr int RATE = 48000;
constexpr std::size_t SECONDS = 60;

// A minute of three tones per channel in sections of 10 s at different levels, each
// tone with its own tremolo, the channels unlike each other: enough movement for the
// gates and the loudness range to matter.
//
// The loudness range is taken from short-term values that libebur128 computes once a
// second and ffmpeg ten times a second; on steady sections the percentiles that make
// the range fall on plateaus that both see alike. (On a signal that keeps rising, the
// two readings part by what the loudness moves in about a second.)
std::vector<float> music_like() {
    const std::size_t frames = SECONDS * RATE;
    const double freqs[] = {110.0, 440.0, 2637.0};
    const double tremolo[] = {5.3, 6.1, 7.7};  // Hz
    const double sections_db[] = {-22, -30, -18, -26, -20, -14};
    return test::generate(frames, 2, [&](std::size_t i, int c) {
        const double t = static_cast<double>(i) / RATE;
        const double section_db =
            sections_db[std::min<std::size_t>(5, static_cast<std::size_t>(t / 10))];
        double x = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double level_db =
                section_db - 4.0 * k + 2.0 * std::sin(2 * M_PI * tremolo[k] * t + c);
            x += std::pow(10.0, level_db / 20.0) *
                 std::sin(2 * M_PI * freqs[k] * (1 + 0.01 * c) * t);
        }
        return static_cast<float>(x);
    });
}

// The summary figure `label` ("I" or "LRA") that ffmpeg's ebur128 filter logs.
double summary_figure(const std::string& log, const std::string& label) {
    const auto summary = log.rfind("Summary:");
    std::smatch m;
    const std::string tail = summary == std::string::npos ? "" : log.substr(summary);
    if (!std::regex_search(tail, m, std::regex("\\b" + label + ":\\s+(-?[0-9.]+)"))) {
        ADD_FAILURE() << "no " << label << " in ffmpeg's summary:\n" << log;
        return NAN;
    }
    return std::stod(m[1]);
}

TEST(LoudnessReferenceTest, AgreesWithFfmpegsEbur128Filter) {
    ASSERT_TRUE(std::filesystem::exists(FFMPEG))
        << FFMPEG << " is missing: build with scripts/setup.sh, which makes it";
    test::ScratchDir scratch;
    const auto wav = scratch / "music.wav";
    test::write_wav(wav, music_like(), 2, RATE);

    const ToolResult r =
        run_tool(FFMPEG, {"-hide_banner", "-nostats", "-i", wav.string(), "-filter_complex",
                          "ebur128", "-c:a", "pcm_f32le", "-f", "null", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    const Loudness ours = measure_loudness(wav);
    // ffmpeg prints one decimal.
    EXPECT_NEAR(ours.integrated_lufs, summary_figure(r.stderr_text, "I"), 0.1) << r.stderr_text;
    EXPECT_NEAR(ours.range_lu, summary_figure(r.stderr_text, "LRA"), 0.1) << r.stderr_text;
    // The signal is not trivially quiet or steady.
    EXPECT_GT(ours.range_lu, 10.0);
}

}  // namespace
}  // namespace vandrel
