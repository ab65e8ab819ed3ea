/*
 * Feeds ClipMeter synthetic signals whose overs sit at known frames, then checks the map it
 * builds: how a length is cut into bins, which bins clip, and which passages rank worst. map_of
 * does the common work, switching collection on before the first block is fed and returning the
 * map with the channel totals of the same run, so the two can be compared. The tests for a signal
 * without overs and for a meter without a map set up their own meter.
 */
#include "engine/clip_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "engine/clip_metrics.h"

namespace vandrel {
namespace {

// One sample to place in a silent signal. The value is linear, so a magnitude above 1.0 lies over
// 0 dB, and the frame counts per channel, not per interleaved sample.
struct Over {
    std::size_t frame;
    int channel;
    float value;
};

struct Mapped {
    ClipMap map;
    std::vector<ChannelClipMetrics> channels;
};

// A silent signal with `overs` set, fed in blocks of `block_frames`, mapped with events
// collected alongside (keeping only one, so the map cannot lean on the kept list).
Mapped map_of(std::size_t frames, int channels, int rate, const std::vector<Over>& overs,
              std::size_t block_frames = 10007) {
    // Samples are interleaved: in stereo, frame 10 of channel 1 is sample 10 * 2 + 1 = 21.
    std::vector<float> s(frames * static_cast<std::size_t>(channels), 0.0f);
    for (const Over& o : overs)
        s[o.frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(o.channel)] =
            o.value;
    ClipMeter meter(channels);
    meter.collect_events(1);
    // The map needs the whole length up front, because the width of a bin depends on it.
    meter.collect_map(static_cast<std::int64_t>(frames), rate);
    // A block is a whole number of frames, so no feed splits a frame between channels. The default
    // of 10007 frames does not line up with bins of 8000, so blocks end in the middle of bins.
    const std::size_t block = block_frames * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < s.size(); i += block)
        meter.feed(std::span<const float>(s).subspan(i, std::min(block, s.size() - i)));
    return {meter.clip_map(), meter.channel_results()};
}

// Returns (channel, bin) pairs. Comparing whole sets catches a bin that clips wrongly as well as
// one that is missing.
std::set<std::pair<int, int>> clipping_bins(const ClipMap& map) {
    std::set<std::pair<int, int>> out;
    for (int ch = 0; ch < map.channels; ++ch)
        for (int b = 0; b < map.bins; ++b)
            if (map.at(ch, b).clips()) out.insert({ch, b});
    return out;
}

TEST(ClipMapTest, BinsAcrossTheFile) {
    struct Case {
        std::int64_t frames;
        int rate;
        int bins;
        std::int64_t bin_frames;
    };
    // Bins last one second until 600 of them are reached, then they widen. In the last case
    // 39690007 / 600 is just above 66150, so the width becomes 66151.
    const Case cases[] = {
        {1, 44100, 1, 44100},                  // shorter than a second: one bin
        {44100 * 20, 44100, 20, 44100},        // one per second
        {44100 * 20 + 1, 44100, 21, 44100},    // the rest in a bin of its own
        {48000 * 600, 48000, 600, 48000},      // exactly ten minutes
        {44100 * 300 * 3, 44100, 600, 66150},  // fifteen minutes: 600 bins of 1.5 s
        {44100 * 900 + 7, 44100, 600, 66151},  // rounded up so that 600 bins hold it all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(ClipMap::bin_count(c.frames, c.rate), c.bins);
        EXPECT_EQ(ClipMap::bin_frames(c.frames, c.rate), c.bin_frames);
        // The bins together must cover the length, or the last frames would have no bin to land
        // in.
        EXPECT_GE(c.bins * c.bin_frames, c.frames);
    }
}

TEST(ClipMapTest, OversLandInTheirBinsAndChannels) {
    constexpr int RATE = 8000;
    struct Case {
        const char* what;
        std::size_t frames;
        int channels;
        std::vector<Over> overs;
        std::set<std::pair<int, int>> bins;  // (channel, bin)
    };
    // Overs stay clear of bin edges, since interpolated values near an over may exceed the ceiling
    // too and would mark the neighbouring bin. In the second case the first block ends after frame
    // 10006, so the run continues in the next block, while 10006 to 10008 all fall in bin 10007 /
    // 8000 = 1.
    const std::vector<Case> cases = {
        {"stereo, one bin per second",
         RATE * 20,
         2,
         {{RATE * 3 + 4000, 0, 1.2f},
          {RATE * 3 + 4100, 0, -1.1f},
          {RATE * 7 + 100, 1, 1.05f},
          {RATE * 19 + 4000, 1, -1.3f}},
         {{0, 3}, {1, 7}, {1, 19}}},
        {"a block boundary inside a run",
         RATE * 5,
         1,
         {{10006, 0, 1.1f}, {10007, 0, 1.1f}, {10008, 0, 1.1f}},
         {{0, 1}}},
        // 700 s: 600 bins of 9334 frames.
        {"long mono, 600 bins",
         RATE * 700,
         1,
         {{9334 * 100 + 4000, 0, 1.1f}, {9334 * 599 + 2000, 0, 1.5f}},
         {{0, 100}, {0, 599}}},
        {"three channels, the last only", RATE * 4, 3, {{RATE * 2 + 50, 2, 1.4f}}, {{2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mapped m = map_of(c.frames, c.channels, RATE, c.overs);
        EXPECT_EQ(m.map.channels, c.channels);
        EXPECT_EQ(clipping_bins(m.map), c.bins);
        // Every over is counted, per channel, as the meter counts it.
        for (int ch = 0; ch < c.channels; ++ch) {
            std::int64_t sp = 0;
            std::int64_t isp = 0;
            // Negative infinity is the neutral start for a maximum in decibels, where quiet values
            // are negative and a start of 0 would hide them.
            double sp_max = -INFINITY;
            double isp_max = -INFINITY;
            for (int b = 0; b < m.map.bins; ++b) {
                sp += m.map.at(ch, b).sp_count;
                isp += m.map.at(ch, b).isp_count;
                sp_max = std::max(sp_max, m.map.at(ch, b).sp_max_db);
                isp_max = std::max(isp_max, m.map.at(ch, b).isp_max_db);
            }
            EXPECT_EQ(sp, m.channels[ch].sp_count) << "channel " << ch;
            EXPECT_EQ(isp, m.channels[ch].isp_count) << "channel " << ch;
            // Peaks are compared only where the channel has overs; for a quiet channel the zero
            // counts are the whole check.
            if (sp > 0) {
                EXPECT_DOUBLE_EQ(sp_max, m.channels[ch].sp_max_db);
            }
            if (isp > 0) {
                EXPECT_DOUBLE_EQ(isp_max, m.channels[ch].isp_max_db);
            }
        }
    }
}

TEST(ClipMapTest, SampleCountsAndPeaksPerBin) {
    constexpr int RATE = 8000;
    const Mapped m = map_of(RATE * 3, 2, RATE,
                            {{RATE + 10, 1, 1.1f}, {RATE + 11, 1, -1.2f}, {RATE + 500, 1, 1.05f}});
    const ClipMapBin& bin = m.map.at(1, 1);
    EXPECT_EQ(bin.sp_count, 3);
    // The peak goes by magnitude: the -1.2 sample wins over 1.1 and 1.05, giving about 1.58 dB.
    EXPECT_NEAR(bin.sp_max_db, 20 * std::log10(1.2), 1e-5);
    // Only lower bounds, because the number and height of interpolated values around an over
    // depend on the filter taps.
    EXPECT_GE(bin.isp_count, 3);
    EXPECT_GE(bin.isp_max_db, bin.sp_max_db);
    // The silent channel's bin for the same second must still equal a default one, so overs do not
    // leak between channels.
    EXPECT_EQ(m.map.at(0, 1), ClipMapBin{});
}

TEST(ClipMapTest, WorstPassagesByPeak) {
    constexpr int RATE = 8000;
    // Four passages: a two-bin one in channel 1 (seconds 2 and 3), and single overs.
    const Mapped m = map_of(RATE * 10, 2, RATE,
                            {{RATE * 2 + 7000, 0, 1.3f},
                             {RATE * 3 + 200, 0, 1.1f},
                             {RATE * 5 + 100, 1, 1.1f},
                             {RATE * 6 + 300, 0, 1.05f},
                             {RATE * 8 + 400, 1, 1.2f}});
    // Only three of the four passages are kept, and the one peaking at 1.05 drops out.
    ASSERT_EQ(m.map.worst.size(), 3u);
    EXPECT_EQ(m.map.worst[0].channel, 0);
    EXPECT_EQ(m.map.worst[1].channel, 1);
    EXPECT_EQ(m.map.worst[2].channel, 1);
    // The first passage spans its overs, give or take the interpolated values around them.
    EXPECT_NEAR(static_cast<double>(m.map.worst[0].start_frame), RATE * 2 + 7000, 2);
    // From frame 23000 to frame 24200 inclusive is 1201 frames. The overs lie 1200 frames apart
    // but in neighbouring bins, so they form one passage.
    EXPECT_NEAR(static_cast<double>(m.map.worst[0].length_frames), 1201, 4);
    EXPECT_EQ(m.map.worst[0].sp_count, 2);
    EXPECT_NEAR(static_cast<double>(m.map.worst[1].start_frame), RATE * 8 + 400, 2);
    EXPECT_NEAR(static_cast<double>(m.map.worst[2].start_frame), RATE * 5 + 100, 2);
    // The order is by falling peak, not by time: the 1.2 over in second 8 comes before the 1.1
    // over in second 5.
    EXPECT_GT(m.map.worst[0].peak_db, m.map.worst[1].peak_db);
    EXPECT_GT(m.map.worst[1].peak_db, m.map.worst[2].peak_db);
}

TEST(ClipMapTest, AFileWithoutOversHasAnEmptyMap) {
    // Thirty seconds of stereo at 8000 Hz, 480000 samples in all; collect_map below is given the
    // 240000 frames. The sine is slow and peaks at 0.9, so values between its samples stay under
    // full scale as well.
    std::vector<float> quiet(8000 * 2 * 30);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = 0.9f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    ClipMeter meter(2);
    meter.collect_map(8000 * 30, 8000);
    meter.feed(quiet);
    const ClipMap map = meter.clip_map();
    EXPECT_EQ(map.bins, 30);
    EXPECT_TRUE(map.clean());
    EXPECT_TRUE(clipping_bins(map).empty());
    EXPECT_TRUE(meter.events().kept.empty());  // a map alone reports no events
}

TEST(ClipMapTest, NoMapUnlessCollected) {
    ClipMeter meter(1);
    // Every sample is an over, so the zero bin count comes from the missing collect_map call and
    // not from a quiet signal.
    meter.feed(std::vector<float>(100, 1.5f));
    EXPECT_EQ(meter.clip_map().bins, 0);
}

}  // namespace
}  // namespace vandrel
