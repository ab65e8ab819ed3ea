// A master's facts as the list's tooltip shows them before any run.

#include "engine/master_facts.h"

#include <gmock/gmock.h>

#include <cmath>

#include "engine/samples.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

using ::testing::HasSubstr;

TEST(MasterFactsTest, LengthFormatPeaksAndLoudnessAreRead) {
    struct Case {
        const char* name;
        int format, rate, channels;
        double seconds, peak;
        const char* line;  // the first line of the text
    };
    const Case cases[] = {
        {"16 bit mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 61.5, 0.5,
         "1:02 · 44100 Hz · 16-bit · 1 channel"},
        {"-24 bit \"stereo\" 100%.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 4.0, 0.1,
         "0:04 · 48000 Hz · 24-bit · 2 channels"},
        {"\u00C6r\u00F8 float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, 3.0, 1.25,
         "0:03 · 96000 Hz · 32-bit float · 2 channels"},
    };
    test::ScratchDir scratch;
    for (const Case& c : cases) {
        const auto wav = scratch / c.name;
        const auto frames = static_cast<std::size_t>(c.seconds * c.rate);
        test::write_wav(
            wav,
            test::generate(frames, c.channels,
                           [&](std::size_t i, int ch) {
                               return static_cast<float>(
                                   c.peak * std::sin(2 * M_PI * 997.0 * i / c.rate + ch));
                           }),
            c.channels, c.rate, c.format);
        const auto facts = read_master_facts(wav);
        ASSERT_TRUE(facts) << c.name;
        EXPECT_NEAR(facts->sample_peak_dbfs, 20 * std::log10(c.peak), 0.05) << c.name;
        EXPECT_GE(facts->true_peak_dbtp, facts->sample_peak_dbfs) << c.name;
        EXPECT_NEAR(facts->true_peak_dbtp, 20 * std::log10(c.peak), 0.1) << c.name;
        // A sine in every channel: its peak less 3 dB per channel, summed over them.
        const double lufs = 20 * std::log10(c.peak) - 3.01 + 10 * std::log10(c.channels);
        EXPECT_NEAR(facts->integrated_lufs, lufs, 0.1) << c.name;
        const std::string text = master_facts_text(*facts);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.line);
        EXPECT_THAT(text, HasSubstr(" dBFS, true peak ")) << c.name;
        EXPECT_THAT(text, HasSubstr(" LUFS")) << c.name;
    }
}

TEST(MasterFactsTest, AStopEndsTheReadAndABadFileThrows) {
    test::ScratchDir scratch;
    const auto wav = scratch / "master.wav";
    test::write_wav(wav, std::vector<float>(48000 * 2 * 10, 0.25f), 2, 48000);
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(read_master_facts(wav, &stop));
    EXPECT_THROW(read_master_facts(scratch / "missing.wav"), SndfileError);
    // Silence: no peak and no loudness, said as such.
    const auto silent = scratch / "silent.wav";
    test::write_wav(silent, std::vector<float>(48000 * 2, 0.0f), 2, 48000);
    const std::string text = master_facts_text(*read_master_facts(silent));
    EXPECT_THAT(text, HasSubstr("Sample peak -inf dBFS, true peak -inf dBTP"));
    EXPECT_THAT(text, HasSubstr("Integrated loudness -inf LUFS"));
}

}  // namespace
}  // namespace vandrel
