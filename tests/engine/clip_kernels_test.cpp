#include "engine/clip_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/clip_metrics.h"

namespace vandrel {
namespace {

using clip_kernels::Kernels;

std::uint32_t abs_bits(float v) {
    return std::bit_cast<std::uint32_t>(v) & 0x7fffffffU;
}

// Loud noise over a wide range of magnitudes, then full-scale sines: values whose phase
// sums round differently as soon as a product and a sum are fused into one rounding.
std::vector<float> awkward_signal(std::size_t n) {
    std::mt19937 rng(25);
    std::uniform_real_distribution<float> level(-1.4f, 1.4f);
    std::uniform_int_distribution<int> octave(-12, 0);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n / 2; ++i)
        x[i] = std::ldexp(level(rng), i % 3 == 0 ? octave(rng) : 0);
    for (std::size_t i = n / 2; i < n; ++i)
        x[i] = static_cast<float>(1.02 * std::sin(0.37 * static_cast<double>(i)));
    return x;
}

// Phases 1 to 3 of window s, one rounding per product and per sum, from the first tap to
// the last: the arithmetic every set must reproduce.
std::array<float, 3> reference_phases(const float* x, const clip_kernels::Phases& h) {
    std::array<float, 3> y{};
    for (int p = 0; p < 3; ++p) {
        float sum = h[p][0] * x[0];
        for (int j = 1; j < clip_kernels::TAPS_PER_PHASE; ++j) {
            const float product = h[p][j] * x[j];
            sum = sum + product;
        }
        y[p] = sum;
    }
    return y;
}

class ClipKernelsTest : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        set_ = &clip_kernels::all()[GetParam()];
        if (!set_->runs_here())
            GTEST_SKIP() << "this processor cannot run the " << set_->name << " instruction set";
    }
    const Kernels* set_ = nullptr;
    const clip_kernels::Phases& h_ = ClipMeter::interpolating_phases();
};

// Lengths about each set's steps (4, 8 or 16 lanes, one or four vectors at a time), so
// every loop and tail counts.
constexpr std::size_t WINDOW_COUNTS[] = {1, 7, 8, 15, 17, 31, 33, 63, 65, 79, 4093, 4096, 65536};
constexpr std::uint32_t CEILINGS[] = {0x3f800000U /* 0 dB */, 0x3f5a7efaU /* 0.854 */};

TEST_P(ClipKernelsTest, OversampledValuesEqualTheReferenceBitForBit) {
    const std::vector<float> x = awkward_signal(65536 + clip_kernels::TAPS_PER_PHASE);
    for (const std::size_t windows : WINDOW_COUNTS) {
        std::vector<float> got(clip_kernels::PHASES * windows);
        set_->oversampled_values(x.data(), windows, h_, got.data());
        std::size_t differing = 0;
        std::size_t first = windows;
        for (std::size_t s = 0; s < windows; ++s) {
            const auto want = reference_phases(x.data() + s, h_);
            const float centre = x[s + clip_kernels::TAPS_BEFORE];
            const bool same = std::memcmp(&got[4 * s], &centre, sizeof centre) == 0 &&
                              std::memcmp(&got[4 * s + 1], want.data(), sizeof want) == 0;
            if (!same) {
                ++differing;
                first = std::min(first, s);
            }
        }
        EXPECT_EQ(differing, 0U) << windows << " windows, the first differing at " << first;
    }
}

TEST_P(ClipKernelsTest, PeaksAndCountsEqualTheReference) {
    const std::vector<float> x = awkward_signal(65536 + clip_kernels::TAPS_PER_PHASE);
    for (const std::size_t windows : WINDOW_COUNTS) {
        for (const std::uint32_t ceiling : CEILINGS) {
            SCOPED_TRACE(std::to_string(windows) + " windows, ceiling bits " +
                         std::to_string(ceiling));
            std::uint32_t want_sp_max = 0;
            std::int64_t want_sp = 0;
            std::uint32_t want_isp_max = 0;
            std::int64_t want_isp = 0;
            for (std::size_t s = 0; s < windows; ++s) {
                const std::uint32_t a = abs_bits(x[s]);
                want_sp_max = std::max(want_sp_max, a);
                want_sp += a > ceiling;
                for (const float y : reference_phases(x.data() + s, h_)) {
                    want_isp_max = std::max(want_isp_max, abs_bits(y));
                    want_isp += abs_bits(y) > ceiling;
                }
            }
            // The counts add to what is there and the peaks only rise.
            std::uint32_t sp_max = 1;
            std::int64_t sp = 5;
            set_->sample_peaks(x.data(), windows, ceiling, sp_max, sp);
            EXPECT_EQ(sp_max, want_sp_max);
            EXPECT_EQ(sp, want_sp + 5);
            std::uint32_t isp_max = 1;
            std::int64_t isp = 5;
            set_->interpolated_peaks(x.data(), windows, h_, ceiling, isp_max, isp);
            EXPECT_EQ(isp_max, want_isp_max);
            EXPECT_EQ(isp, want_isp + 5);
        }
    }
}

TEST_P(ClipKernelsTest, ChannelPeaksSplitOneChannelAndMeasureIt) {
    const std::vector<float> x = awkward_signal(6 * 4099);
    for (const int channels : {1, 2, 3, 6}) {
        const std::size_t frames = x.size() / channels;
        for (int ch = 0; ch < channels; ++ch) {
            SCOPED_TRACE(std::to_string(channels) + " channels, channel " + std::to_string(ch));
            std::vector<float> want(frames);
            std::uint32_t want_max = 0;
            std::int64_t want_count = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                want[i] = x[i * channels + ch];
                want_max = std::max(want_max, abs_bits(want[i]));
                want_count += abs_bits(want[i]) > CEILINGS[0];
            }
            std::vector<float> got(frames, -7.0f);
            std::uint32_t max_bits = 0;
            std::int64_t count = 2;
            set_->channel_peaks(x.data(), frames, channels, ch, got.data(), CEILINGS[0], max_bits,
                                count);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), frames * sizeof(float)), 0);
            EXPECT_EQ(max_bits, want_max);
            EXPECT_EQ(count, want_count + 2);
        }
    }
}

// 24-bit samples unpack to libsndfile's floats, whatever the count (the vector loop
// stops short of the last bytes) and at both ends of the range.
TEST_P(ClipKernelsTest, Pcm24UnpacksToTheIntegerTimesTwoToTheMinus23) {
    std::mt19937 rng(24);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const std::size_t n : {1, 5, 6, 7, 8, 9, 13, 1000}) {
        std::vector<unsigned char> raw(3 * n + 1);
        for (auto& b : raw)
            b = static_cast<unsigned char>(byte(rng));
        const unsigned char lowest[] = {0x00, 0x00, 0x80}, highest[] = {0xff, 0xff, 0x7f};
        std::copy_n(lowest, 3, raw.begin());
        std::copy_n(highest, 3, raw.begin() + 3 * (n - 1));
        std::vector<float> got(n);
        set_->pcm24_to_float(raw.data(), n, got.data());
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t v = raw[3 * i] | raw[3 * i + 1] << 8 | raw[3 * i + 2] << 16;
            const std::int32_t value = v >= 0x800000 ? v - 0x1000000 : v;
            const auto want = static_cast<float>(std::ldexp(static_cast<double>(value), -23));
            ASSERT_EQ(std::memcmp(&got[i], &want, sizeof want), 0)
                << n << " samples, sample " << i << ": " << got[i] << " for " << want;
        }
        if (n > 1) {
            EXPECT_EQ(got[0], -1.0f);  // one sample holds the highest alone
        }
    }
}

// Past the length whose counts the vector lanes hold at once: every value still counts.
TEST_P(ClipKernelsTest, LongRunsCountEveryOver) {
    const std::size_t windows = (std::size_t{1} << 24) + 37;
    const std::vector<float> x(windows + clip_kernels::TAPS_PER_PHASE, 1.5f);
    std::uint32_t max_bits = 0;
    std::int64_t count = 0;
    set_->sample_peaks(x.data(), windows, CEILINGS[0], max_bits, count);
    EXPECT_EQ(count, static_cast<std::int64_t>(windows));
    EXPECT_EQ(max_bits, abs_bits(1.5f));
    count = 0;
    set_->interpolated_peaks(x.data(), windows, h_, CEILINGS[0], max_bits, count);
    EXPECT_EQ(count, static_cast<std::int64_t>(3 * windows));
}

INSTANTIATE_TEST_SUITE_P(EverySet, ClipKernelsTest,
                         ::testing::Range<std::size_t>(0, clip_kernels::all().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& set) {
                             std::string name = clip_kernels::all()[set.param].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(ClipKernels, TheChosenSetRunsHere) {
    EXPECT_TRUE(clip_kernels::chosen().runs_here()) << clip_kernels::chosen().name;
}

}  // namespace
}  // namespace vandrel
