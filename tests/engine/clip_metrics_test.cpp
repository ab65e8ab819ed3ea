#include "engine/clip_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/samples.h"

namespace vandrel {
namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

std::vector<float> sine(std::size_t frames, double amplitude, double cycles_per_frame,
                        double phase) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[i] = static_cast<float>(
            amplitude * std::sin(2 * M_PI * cycles_per_frame * static_cast<double>(i) + phase));
    }
    return s;
}

// Raised-cosine fades at both ends: an abrupt start or end is a step, whose
// band-limited reconstruction overshoots, which is real but not what these tests probe.
std::vector<float> faded(std::vector<float> s, std::size_t fade = 256) {
    for (std::size_t i = 0; i < fade && i < s.size(); ++i) {
        const auto g =
            static_cast<float>(0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i) / fade));
        s[i] *= g;
        s[s.size() - 1 - i] *= g;
    }
    return s;
}

// `n` samples of seeded Gaussian noise of deviation `sigma`: loud enough to clip often.
std::vector<float> gaussian_noise(std::size_t n, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    std::vector<float> s(n);
    for (float& v : s)
        v = noise(rng);
    return s;
}

TEST(ClipMetricsTest, SilenceHasNoPeakAndNoClips) {
    const std::vector<float> silence(2 * 44100, 0.0f);
    const ClipMetrics m = measure_metrics(silence, 2, 44100);
    EXPECT_EQ(m.sp_max_db, NEG_INF);
    EXPECT_EQ(m.isp_max_db, NEG_INF);
    EXPECT_EQ(m.sp_count, 0);
    EXPECT_EQ(m.isp_count, 0);
    EXPECT_EQ(m.sp_per_min, 0.0);
    EXPECT_EQ(m.isp_per_min, 0.0);
}

TEST(ClipMetricsTest, PeakThresholdsAreStrict) {
    struct Case {
        float peak;
        double sp_db;
        std::int64_t sp_count;
    };
    const Case cases[] = {
        {1.0f, 0.0, 0},  // exactly full scale is no clip
        {-1.0f, 0.0, 0},
        {1e-12f, NEG_INF, 0},  // a level of -240 dB reads as silence (float(1e-12) <= 1e-12)
        {0.5f, 20 * std::log10(0.5), 0},
        {1.0000001f, 20 * std::log10(static_cast<double>(1.0000001f)), 1},
    };
    for (const Case& c : cases) {
        std::vector<float> s(1000, 0.0f);
        s[500] = c.peak;
        const ClipMetrics m = measure_metrics(s, 44100);
        EXPECT_DOUBLE_EQ(m.sp_max_db, c.sp_db) << c.peak;
        EXPECT_EQ(m.sp_count, c.sp_count) << c.peak;
        // A lone impulse interpolates below itself: ISP reads the sample peak.
        EXPECT_DOUBLE_EQ(m.isp_max_db, c.sp_db) << c.peak;
        EXPECT_EQ(m.isp_count, c.sp_count) << c.peak;
    }
}

TEST(ClipMetricsTest, RatesCountEveryChannelPerMinuteOfAudio) {
    struct Case {
        std::size_t frames;
        double per_min;
    };
    const Case cases[] = {{44100 * 60, 2.0}, {44100 * 30, 4.0}, {44100 * 120, 1.0}};
    for (const Case& c : cases) {
        std::vector<float> s(c.frames * 2, 0.0f);
        s[2 * 1000] = 1.5f;
        s[2 * 1000 + 1] = -1.5f;
        const ClipMetrics m = measure_metrics(s, 2, 44100);
        EXPECT_EQ(m.sp_count, 2);
        EXPECT_DOUBLE_EQ(m.sp_per_min, c.per_min);
        EXPECT_NEAR(m.sp_max_db, 3.5218, 1e-4);
        EXPECT_GE(m.isp_count, m.sp_count);
        EXPECT_DOUBLE_EQ(m.isp_per_min, static_cast<double>(m.isp_count) /
                                            (static_cast<double>(c.frames) / 44100.0 / 60.0));
    }
}

TEST(ClipMetricsTest, ShortSignalsUseTheMinimumDuration) {
    // Ten frames at 1 Hz would be 1/6 minute; one frame at a huge rate falls below 1e-9.
    const std::vector<float> one = {2.0f};
    const ClipMetrics m = measure_metrics(one, 1, 2'000'000'000);
    EXPECT_EQ(m.sp_count, 1);
    EXPECT_DOUBLE_EQ(m.sp_per_min, 1.0 / 1e-9);
}

// A sine at a quarter of the sample rate, sampled 45 degrees off its crests: every
// sample sits at amplitude / sqrt(2), while the waveform between them reaches the full
// amplitude. With amplitude 1.2 the samples (0.85) never clip, but the true peak does.
TEST(ClipMetricsTest, InterSamplePeaksOfAQuarterRateSine) {
    const std::size_t frames = 44100;
    const auto s = faded(sine(frames, 1.2, 0.25, M_PI / 4));
    const ClipMetrics m = measure_metrics(s, 44100);
    EXPECT_EQ(m.sp_count, 0);
    EXPECT_NEAR(m.sp_max_db, 20 * std::log10(1.2 / std::sqrt(2.0)), 1e-5);
    EXPECT_NEAR(m.isp_max_db, 20 * std::log10(1.2), 0.1);
    // Per crest the oversampled points at 67.5, 90 and 112.5 degrees exceed 1.0
    // (1.2 x 0.924 = 1.11): 3 per half cycle, 6 per 4 frames, less the faded ends.
    const auto full_level = static_cast<std::int64_t>((frames - 2 * 256) * 6 / 4);
    EXPECT_LE(m.isp_count, full_level + 6 * 256 / 4 * 2);
    EXPECT_GE(m.isp_count, full_level);
}

TEST(ClipMetricsTest, PhasesHaveUnityGainAtDc) {
    for (const auto& phase : ClipMeter::interpolating_phases()) {
        const double sum = std::accumulate(phase.begin(), phase.end(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    // A constant interpolates to itself.
    const auto dc = faded(std::vector<float>(4000, 0.5f));
    EXPECT_NEAR(measure_metrics(dc, 44100).isp_max_db, 20 * std::log10(0.5), 0.05);
}

TEST(ClipMetricsTest, ProducesExactlyFourValuesPerFrameAndChannel) {
    // A constant far above full scale keeps every oversampled value above 1.0, the
    // ones that lean on the zero padding included, so isp_count counts the outputs.
    for (std::size_t frames : {1, 2, 3, 5, 11, 12, 13, 100}) {
        const std::vector<float> loud(frames * 2, 1000.0f);
        const ClipMetrics m = measure_metrics(loud, 2, 44100);
        EXPECT_EQ(m.sp_count, static_cast<std::int64_t>(2 * frames)) << frames;
        EXPECT_EQ(m.isp_count, static_cast<std::int64_t>(4 * 2 * frames)) << frames;
    }
}

TEST(ClipMetricsTest, MonoSequenceEqualsOneColumn) {
    const auto s = sine(5000, 1.1, 0.21, 0.3);
    EXPECT_EQ(measure_metrics(s, 48000), measure_metrics(s, 1, 48000));
    SampleBlock block{s, s.size(), 1, 48000};
    EXPECT_EQ(measure_metrics(block), measure_metrics(s, 48000));
}

TEST(ClipMetricsTest, ChannelsAreFilteredApart) {
    // Channel 0 loud near-Nyquist content, channel 1 silent: interleaving must not leak
    // channel 0 into channel 1's interpolation.
    const std::size_t frames = 4000;
    const auto loud = sine(frames, 1.3, 0.23, 0.0);
    std::vector<float> stereo(frames * 2, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
        stereo[2 * i] = loud[i];
    EXPECT_EQ(measure_metrics(stereo, 2, 44100), measure_metrics(loud, 44100));
}

TEST(ClipMetricsTest, BlockByBlockEqualsWhole) {
    const int channels = 3;
    const std::vector<float> s = gaussian_noise(20000 * channels, 0.45f, 42);
    const ClipMetrics whole = measure_metrics(s, channels, 44100);
    ASSERT_GT(whole.isp_count, whole.sp_count);

    for (std::size_t block_frames : {1, 4, 7, 11, 12, 13, 4095, 4096, 4097, 9999}) {
        ClipMeter meter(channels);
        for (std::size_t i = 0; i < s.size(); i += block_frames * channels) {
            const std::size_t n = std::min(block_frames * channels, s.size() - i);
            meter.feed(std::span<const float>(s).subspan(i, n));
        }
        meter.feed({});  // an empty block changes nothing
        EXPECT_EQ(meter.result(44100), whole) << block_frames;
    }
}

TEST(ClipMetricsTest, ResultLeavesTheMeterFeedable) {
    const auto s = sine(3000, 1.1, 0.2, 0.0);
    ClipMeter meter(1);
    meter.feed(std::span<const float>(s).first(1000));
    (void)meter.result(44100);
    meter.feed(std::span<const float>(s).subspan(1000));
    EXPECT_EQ(meter.result(44100), measure_metrics(s, 44100));
}

// Isolated samples of known size against ceilings below full scale: a sample counts
// when it lies above the ceiling, never at it; the peak stays relative to full scale.
TEST(ClipMetricsTest, CountsSamplesAboveTheCeiling) {
    const float levels[] = {0.5f, -0.6f, 0.8f, -0.9f, 0.95f, 1.0f, -1.2f};
    std::vector<float> s(64 * (std::size(levels) + 1), 0.0f);
    for (std::size_t i = 0; i < std::size(levels); ++i)
        s[64 * (i + 1)] = levels[i];
    struct Case {
        double ceiling_db;  // linear: 1.0, 0.891, 0.708, 0.501, 0.1
        std::int64_t sp_count;
    };
    const Case cases[] = {{0.0, 1}, {-1.0, 4}, {-3.0, 5}, {-6.0, 6}, {-20.0, 7}};
    for (const Case& c : cases) {
        const ClipMetrics m = measure_metrics(s, 44100, c.ceiling_db);
        EXPECT_EQ(m.sp_count, c.sp_count) << c.ceiling_db;
        EXPECT_GE(m.isp_count, m.sp_count) << c.ceiling_db;
        EXPECT_NEAR(m.sp_max_db, 20.0 * std::log10(1.2), 1e-6) << c.ceiling_db;
    }
}

// Halving the ceiling (-6.02 dB, 0.5f exactly) counts what doubling the signal counts at
// full scale: the oversampled values scale exactly by two, so every count must agree.
TEST(ClipMetricsTest, CeilingAppliesToOversampledValuesToo) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.2f, 1.2f);
    std::vector<float> s(3 * 20000);
    for (float& v : s)
        v = d(rng);
    std::vector<float> doubled(s);
    for (float& v : doubled)
        v *= 2.0f;
    const ClipMetrics below = measure_metrics(s, 3, 44100, 20.0 * std::log10(0.5));
    const ClipMetrics full = measure_metrics(doubled, 3, 44100);
    EXPECT_EQ(below.sp_count, full.sp_count);
    EXPECT_EQ(below.isp_count, full.isp_count);
    EXPECT_GT(below.isp_count, below.sp_count);
    // and the ceiling counts more than full scale does on the same signal
    EXPECT_GT(below.isp_count, measure_metrics(s, 3, 44100).isp_count);
}

TEST(ClipMetricsTest, CeilingMustBeAFiniteLevelAtOrBelowFullScale) {
    for (const double bad :
         {0.5, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(ClipMeter(2, bad), std::invalid_argument) << bad;
    }
}

TEST(ClipMetricsTest, EmptySignalCannotBeMeasured) {
    EXPECT_THROW(measure_metrics(std::span<const float>(), 2, 44100), std::invalid_argument);
    EXPECT_THROW(measure_metrics(std::span<const float>(), 44100), std::invalid_argument);
}

// Every event of a signal fed in blocks of `block_frames`, collected without a cap.
struct Collected {
    ClipEvents events;
    std::vector<ChannelClipMetrics> channels;
    ClipMetrics totals;
};
Collected collect(const std::vector<float>& s, int channels, std::size_t block_frames,
                  double ceiling_db = 0.0, std::size_t keep = 1'000'000) {
    ClipMeter meter(channels, ceiling_db);
    meter.collect_events(keep);
    const std::size_t block = block_frames * channels;
    for (std::size_t i = 0; i < s.size(); i += block)
        meter.feed(std::span<const float>(s).subspan(i, std::min(block, s.size() - i)));
    return {meter.events(), meter.channel_results(), meter.result(44100)};
}

std::vector<ClipEvent> of_kind(const ClipEvents& events, ClipEvent::Kind kind) {
    std::vector<ClipEvent> out;
    for (const ClipEvent& e : events.kept)
        if (e.kind == kind) out.push_back(e);
    return out;
}

ClipEvent sp_event(int channel, std::int64_t frame, std::int64_t length, float peak) {
    return {ClipEvent::Kind::sp, channel, frame,
            4 * frame,           length,  20.0 * std::log10(static_cast<double>(peak))};
}

TEST(ClipEventsTest, SampleOversAreMergedIntoRunsPerChannel) {
    constexpr int CH = 2;
    std::vector<float> s(8000 * CH, 0.0f);
    auto at = [&](std::size_t frame, int channel) -> float& { return s[frame * CH + channel]; };
    at(1000, 1) = 1.1f;  // a 3-sample run in the second channel
    at(1001, 1) = -1.1f;
    at(1002, 1) = 1.1f;
    at(5000, 0) = -1.2f;  // a single over in the first
    at(6000, 0) = 1.05f;  // two runs split by one sample within range
    at(6001, 0) = 1.3f;
    at(6002, 0) = 1.0f;
    at(6003, 0) = 1.02f;
    at(6003, 1) = 1.4f;  // the same frame in the other channel is its own event

    const std::vector<ClipEvent> expected = {
        sp_event(1, 1000, 3, 1.1f), sp_event(0, 5000, 1, 1.2f), sp_event(0, 6000, 2, 1.3f),
        sp_event(0, 6003, 1, 1.02f), sp_event(1, 6003, 1, 1.4f)};
    const Collected c = collect(s, CH, 4096);
    std::vector<ClipEvent> got = of_kind(c.events, ClipEvent::Kind::sp);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The library's log10 and the compiler's constant folding may differ in the last bit.
        EXPECT_NEAR(got[i].peak_db, expected[i].peak_db, 1e-12) << i;
        got[i].peak_db = expected[i].peak_db;
        EXPECT_EQ(got[i], expected[i]) << i << ": channel " << got[i].channel << " frame "
                                       << got[i].start_frame << " length " << got[i].length;
    }
    EXPECT_EQ(c.events.sp, 5);
    EXPECT_EQ(c.channels[0].sp_count, 4);
    EXPECT_EQ(c.channels[1].sp_count, 4);
}

// Two neighbouring samples of 0.95: no sample over, but the waveform between them
// rises above full scale. All three values between them clip, and nothing else does.
TEST(ClipEventsTest, InterSampleOverWithoutSampleOver) {
    constexpr int CH = 2;
    std::vector<float> s(3000 * CH, 0.0f);
    s[1500 * CH + 1] = 0.95f;
    s[1501 * CH + 1] = 0.95f;
    const Collected c = collect(s, CH, 4096);
    EXPECT_EQ(c.events.sp, 0);
    ASSERT_EQ(c.events.isp, 1);
    const ClipEvent& e = c.events.kept.at(0);
    EXPECT_EQ(e.kind, ClipEvent::Kind::isp);
    EXPECT_EQ(e.channel, 1);
    EXPECT_EQ(e.start_frame, 1500);
    EXPECT_EQ(e.start_oversampled, 4 * 1500 + 1);
    EXPECT_EQ(e.length, 3);
    EXPECT_EQ(e.peak_db, c.totals.isp_max_db);
    EXPECT_GT(e.peak_db, 0.0);
    EXPECT_EQ(c.channels[1].isp_count, 3);
    EXPECT_EQ(c.channels[0].isp_count, 0);
}

// Loud noise in three channels, measured against a ceiling: however the signal is cut
// into blocks, the events are the same; the channels' figures make up the totals, and
// the events' lengths add up to the counts.
TEST(ClipEventsTest, BlocksDoNotSplitEventsAndCountsAgree) {
    constexpr int CH = 3;
    const std::vector<float> s = gaussian_noise(20000 * CH, 0.4f, 11);
    const Collected whole = collect(s, CH, s.size(), -1.0);
    ASSERT_GT(whole.events.sp, 100);
    ASSERT_GT(whole.events.isp, whole.events.sp / 2);
    for (const std::size_t block_frames : {1, 5, 4096, 4097}) {
        const Collected c = collect(s, CH, block_frames, -1.0);
        EXPECT_EQ(c.events.kept, whole.events.kept) << block_frames;
        EXPECT_EQ(c.events.isp, whole.events.isp) << block_frames;
        EXPECT_EQ(c.channels, whole.channels) << block_frames;
    }

    const Collected& c = whole;
    std::int64_t sp = 0, isp = 0;
    double sp_max = NEG_INF, isp_max = NEG_INF;
    std::vector<std::int64_t> sp_lengths(CH), isp_lengths(CH);
    for (const ChannelClipMetrics& ch : c.channels) {
        sp += ch.sp_count;
        isp += ch.isp_count;
        sp_max = std::max(sp_max, ch.sp_max_db);
        isp_max = std::max(isp_max, ch.isp_max_db);
    }
    for (const ClipEvent& e : c.events.kept)
        (e.kind == ClipEvent::Kind::sp ? sp_lengths : isp_lengths)[e.channel] += e.length;
    EXPECT_EQ(sp, c.totals.sp_count);
    EXPECT_EQ(isp, c.totals.isp_count);
    EXPECT_EQ(sp_max, c.totals.sp_max_db);
    EXPECT_EQ(isp_max, c.totals.isp_max_db);
    for (int ch = 0; ch < CH; ++ch) {
        EXPECT_EQ(sp_lengths[ch], c.channels[ch].sp_count) << ch;
        EXPECT_EQ(isp_lengths[ch], c.channels[ch].isp_count) << ch;
    }
}

TEST(ClipEventsTest, KeepsTheEarliestAndCountsAll) {
    const std::vector<float> s = gaussian_noise(2 * 10000, 0.5f, 5);
    const Collected all = collect(s, 2, 4096);
    const Collected capped = collect(s, 2, 4096, 0.0, 3);
    EXPECT_EQ(capped.events.sp, all.events.sp);
    EXPECT_EQ(capped.events.isp, all.events.isp);
    for (const auto kind : {ClipEvent::Kind::sp, ClipEvent::Kind::isp}) {
        const auto every = of_kind(all.events, kind);
        ASSERT_GT(every.size(), 3u);
        EXPECT_EQ(of_kind(capped.events, kind),
                  std::vector<ClipEvent>(every.begin(), every.begin() + 3));
    }
}

TEST(ClipEventsTest, NoEventsUnlessCollected) {
    const auto s = sine(3000, 1.5, 0.01, 0.0);
    ClipMeter meter(1);
    meter.feed(s);
    EXPECT_GT(meter.result(44100).sp_count, 0);
    EXPECT_TRUE(meter.events().kept.empty());
    EXPECT_EQ(meter.events().sp, 0);
}

}  // namespace
}  // namespace vandrel
