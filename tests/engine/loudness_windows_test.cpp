// The meter's maxima, loudness range and album loudness against libebur128 read on its
// own, and against signals whose windows have known levels.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/loudness.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

constexpr int RATE = 48000;

// Stereo tones at `peak` in both channels (-20 LUFS at 0.1) for the seconds of `level`
// whose entry is true, silence elsewhere; a tremolo per channel when `moving`.
std::vector<float> tones(double seconds, double peak, bool moving = false) {
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    return test::generate(frames, 2, [&](std::size_t i, int c) {
        const double t = static_cast<double>(i) / RATE;
        double a = peak;
        if (moving) a *= std::pow(10.0, (6.0 * std::sin(2 * M_PI * (0.13 + 0.05 * c) * t)) / 20);
        return static_cast<float>(a * std::sin(2 * M_PI * 997.0 * t + c));
    });
}

std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * RATE) * 2, 0.0f);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Our meter fed in blocks of an awkward size, as a file's reader and a decode feed it.
Loudness ours(const std::vector<float>& s, std::size_t block_frames = 4099) {
    LoudnessMeter meter(2, RATE);
    for (std::size_t at = 0; at < s.size(); at += block_frames * 2) {
        const std::size_t n = std::min(block_frames * 2, s.size() - at);
        meter.feed(std::span<const float>(s).subspan(at, n));
    }
    return meter.result();
}

struct Reference {
    double integrated, range, momentary_max, short_term_max;
};

// libebur128 read every 10 ms, ten times as often as the meter reads it.
Reference reference(const std::vector<float>& s) {
    ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_I | EBUR128_MODE_LRA);
    const std::size_t step = RATE / 100;
    Reference r{0, 0, -HUGE_VAL, -HUGE_VAL};
    for (std::size_t frame = 0; frame * 2 < s.size(); frame += step) {
        const std::size_t n = std::min(step, s.size() / 2 - frame);
        ebur128_add_frames_float(st, s.data() + frame * 2, n);
        double m = 0, st3 = 0;
        if (frame + n >= RATE * 4 / 10 && ebur128_loudness_momentary(st, &m) == EBUR128_SUCCESS)
            r.momentary_max = std::max(r.momentary_max, m);
        if (frame + n >= RATE * 3 && ebur128_loudness_shortterm(st, &st3) == EBUR128_SUCCESS)
            r.short_term_max = std::max(r.short_term_max, st3);
    }
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    ebur128_destroy(&st);
    return r;
}

TEST(LoudnessWindowsTest, MaximaAndRangeAgreeWithLibebur128) {
    struct Case {
        const char* name;
        std::vector<float> signal;
    };
    const Case cases[] = {
        {"steady tone", tones(20, 0.1)},
        {"moving tones", tones(60, 0.2, true)},
        {"a burst in silence", joined({silence(5), tones(1.3, 0.5), silence(6)})},
        {"louder then quieter", joined({tones(12, 0.4, true), tones(12, 0.05, true)})},
    };
    for (const Case& c : cases) {
        const Loudness l = ours(c.signal);
        const Reference r = reference(c.signal);
        EXPECT_NEAR(l.integrated_lufs, r.integrated, 0.1) << c.name;
        EXPECT_NEAR(l.range_lu, r.range, 0.1) << c.name;
        EXPECT_NEAR(l.momentary_max_lufs, r.momentary_max, 0.1) << c.name;
        EXPECT_NEAR(l.short_term_max_lufs, r.short_term_max, 0.1) << c.name;
    }
}

// 2 s of a -20 LUFS tone in silence: the 400 ms window holds nothing but the tone, the
// 3 s window two thirds of it; the curve rises to that and falls back.
TEST(LoudnessWindowsTest, ABurstsWindowsHaveTheirKnownLevels) {
    const auto s = joined({silence(4), tones(2, 0.1), silence(4)});
    for (const std::size_t block : {std::size_t{1}, std::size_t{4800}, std::size_t{65536}}) {
        const Loudness l = ours(s, block);
        EXPECT_NEAR(l.momentary_max_lufs, -20.0, 0.05) << block;
        EXPECT_NEAR(l.short_term_max_lufs, -20.0 + 10 * std::log10(2.0 / 3.0), 0.05) << block;
        ASSERT_EQ(l.short_term_curve.size(), 10u) << block;
        EXPECT_TRUE(std::isinf(l.short_term_curve[2])) << block;  // 0-3 s: silence only
        EXPECT_NEAR(l.short_term_curve[5], -20.0 + 10 * std::log10(2.0 / 3.0), 0.05) << block;
        EXPECT_NEAR(l.short_term_curve[6], -20.0 + 10 * std::log10(2.0 / 3.0), 0.05) << block;
        // One gating block per 100 ms once the first 400 ms are in.
        EXPECT_EQ(l.block_lufs.size(), 97u) << block;
    }
}

TEST(LoudnessWindowsTest, SignalsShorterThanAWindowReadTheirWholeLength) {
    const Loudness l = ours(tones(0.3, 0.1));
    EXPECT_TRUE(std::isfinite(l.momentary_max_lufs));
    EXPECT_LT(l.momentary_max_lufs, -20.0);  // 300 ms of tone in a 400 ms window
    EXPECT_TRUE(std::isfinite(l.short_term_max_lufs));
    EXPECT_TRUE(l.short_term_curve.empty());
    const Loudness none = LoudnessMeter(2, RATE).result();
    EXPECT_TRUE(std::isinf(none.momentary_max_lufs));
    EXPECT_TRUE(std::isinf(none.short_term_max_lufs));
}

TEST(LoudnessWindowsTest, AlbumLoudnessGatesTheFilesAsOneProgramme) {
    const auto loud = tones(10, 0.316);   // -10 LUFS
    const auto quiet = tones(10, 0.1);    // -20 LUFS
    const auto faint = tones(10, 0.002);  // far under the relative gate
    const std::vector<std::vector<float>> album{loud, quiet, faint};

    std::vector<ebur128_state*> states;
    std::vector<Loudness> measured;
    for (const auto& s : album) {
        states.push_back(ebur128_init(2, RATE, EBUR128_MODE_I));
        ebur128_add_frames_float(states.back(), s.data(), s.size() / 2);
        measured.push_back(ours(s));
    }
    double expected = 0;
    ebur128_loudness_global_multiple(states.data(), states.size(), &expected);
    for (auto* st : states)
        ebur128_destroy(&st);

    const std::vector<const Loudness*> files{&measured[0], &measured[1], &measured[2]};
    EXPECT_NEAR(album_loudness(files), expected, 0.05);
    // Energy mean of -10 and -20 LUFS, the faint file gated out.
    EXPECT_NEAR(album_loudness(files), -10.0 - 10 * std::log10(2.0 / 1.1), 0.05);
    // One file alone: its own integrated loudness.
    EXPECT_NEAR(album_loudness(std::span(files).first(1)), measured[0].integrated_lufs, 0.01);
    const Loudness silent = LoudnessMeter(2, RATE).result();
    const Loudness* none[] = {&silent};
    EXPECT_TRUE(std::isinf(album_loudness(none)));
}

TEST(LoudnessWindowsTest, AShiftMovesEveryLevelButTheRange) {
    const Loudness l = ours(joined({tones(6, 0.3, true), tones(6, 0.1)}));
    const Loudness s = shifted(l, -1.5);
    EXPECT_DOUBLE_EQ(s.integrated_lufs, l.integrated_lufs - 1.5);
    EXPECT_DOUBLE_EQ(s.momentary_max_lufs, l.momentary_max_lufs - 1.5);
    EXPECT_DOUBLE_EQ(s.short_term_max_lufs, l.short_term_max_lufs - 1.5);
    EXPECT_DOUBLE_EQ(s.range_lu, l.range_lu);
    ASSERT_EQ(s.short_term_curve.size(), l.short_term_curve.size());
    EXPECT_FLOAT_EQ(s.short_term_curve.back(), l.short_term_curve.back() - 1.5f);
}

}  // namespace
}  // namespace vandrel
