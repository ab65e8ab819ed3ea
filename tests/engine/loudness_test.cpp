#include "engine/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "engine/samples.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr int RATE = 48000;

// A 1 kHz sine of the given peak in one channel, the others silent.
std::vector<float> tone_in(int channels, std::optional<int> channel, double peak,
                           double seconds = 10.0) {
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    return test::generate(frames, channels, [&](std::size_t i, int c) {
        if (c != channel) return 0.0f;
        return static_cast<float>(peak *
                                  std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / RATE));
    });
}

class LoudnessTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_;
};

// A full-scale sine reads -3.01 LUFS in one front channel; the surrounds weigh +1.5 dB
// and the LFE of 5.1 not at all.
TEST_F(LoudnessTest, SinesReadTheStandardsLevels) {
    struct Case {
        const char* name;
        int channels;
        std::optional<int> channel;
        double expected_lufs;
    };
    const double sine = -20.0 - 3.01;
    const Case cases[] = {
        {"mono", 1, 0, sine},
        {"stereo left", 2, 0, sine},
        {"stereo right", 2, 1, sine},
        {"stereo silence", 2, std::nullopt, NEG_INF},
        {"5.1 centre", 6, 2, sine},
        {"5.1 LFE", 6, 3, NEG_INF},
        {"5.1 left surround", 6, 4, sine + 1.5},
        {"5.1 right surround", 6, 5, sine + 1.5},
    };
    for (const Case& c : cases) {
        const auto wav = scratch_ / "tone.wav";
        test::write_wav(wav, tone_in(c.channels, c.channel, 0.1), c.channels, RATE);
        const Loudness l = measure_loudness(wav);
        if (std::isinf(c.expected_lufs)) {
            EXPECT_EQ(l.integrated_lufs, NEG_INF) << c.name;
        } else {
            EXPECT_NEAR(l.integrated_lufs, c.expected_lufs, 0.1) << c.name;
        }
        // A steady tone (or nothing) has no loudness range.
        EXPECT_NEAR(l.range_lu, 0.0, 0.1) << c.name;
    }
}

TEST_F(LoudnessTest, RangeFollowsLevelChanges) {
    // 10 s at -20 dBFS peak, then 10 s 12 dB quieter: LRA (10th to 95th percentile of
    // short-term loudness) spans most of the 12 dB step.
    std::vector<float> s = tone_in(2, 0, 0.1, 20.0);
    for (std::size_t i = s.size() / 2; i < s.size(); ++i)
        s[i] *= static_cast<float>(std::pow(10.0, -12.0 / 20.0));
    const auto wav = scratch_ / "steps.wav";
    test::write_wav(wav, s, 2, RATE);
    const Loudness l = measure_loudness(wav);
    EXPECT_GT(l.range_lu, 10.0);
    EXPECT_LT(l.range_lu, 12.5);
}

TEST_F(LoudnessTest, UnreadableFilesThrow) {
    const auto text = scratch_ / "notes.wav";
    std::ofstream(text) << "not audio at all";
    EXPECT_THROW(measure_loudness(text), SndfileError);
    EXPECT_THROW(measure_loudness(scratch_ / "missing.wav"), SndfileError);
}

// A header may claim any rate and channel count; the meter's 3 s history of doubles is
// bounded by what the encoders take (eight channels at 768 kHz), not by the claim.
TEST(LoudnessMeterTest, RefusesAHistoryBeyondEightChannelsAt768kHz) {
    struct Case {
        int channels, rate;
        bool refused;
    };
    for (const Case c :
         {Case{8, 768000, false}, Case{2, 768000, false}, Case{9, 768000, true},
          Case{10, 2141252, true}, Case{1, 2822400, false}, Case{3, 2822400, true}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate << " Hz");
        if (c.refused) {
            EXPECT_THROW(LoudnessMeter(c.channels, c.rate), std::runtime_error);
        } else {
            EXPECT_NO_THROW(LoudnessMeter(c.channels, c.rate));
        }
    }
}

TEST(LoudnessMeterTest, RefusesNoChannels) {
    EXPECT_THROW(LoudnessMeter(0, RATE), std::invalid_argument);
    EXPECT_THROW(LoudnessMeter(2, 0), std::invalid_argument);
}

}  // namespace
}  // namespace vandrel
