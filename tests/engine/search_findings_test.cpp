// What a run keeps of its searches besides the gains: which codecs set a file's gain,
// and the clip maps of a file that passes at 0 dB.

#include "engine/search_findings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vandrel {
namespace {

ClipMetrics clips(double per_min) {
    ClipMetrics m;
    m.isp_per_min = per_min;
    m.isp_count = per_min > 0 ? 1 : 0;
    return m;
}

TEST(SearchFindings, TheCodecsThatFailJustAboveTheGainSetIt) {
    SearchSpec spec;
    spec.step = 0.1;
    // aac passes from -0.1 dB, opus from -0.3 dB; a fast search skipped -0.2 dB.
    const std::map<double, std::vector<CodecMetrics>> by_gain = {
        {0.0, {{"aac", clips(4)}, {"opus", clips(9)}}},
        {-0.1, {{"aac", clips(0)}, {"opus", clips(5)}}},
        {-0.3, {{"aac", clips(0)}, {"opus", clips(0)}}},
        {-0.4, {{"aac", clips(0)}, {"opus", clips(0)}}},  // measured ahead, past the answer
    };
    struct Case {
        double gain;
        std::vector<bool> sets;  // aac, opus
    };
    for (const Case& c : {Case{-0.3, {false, true}}, Case{-0.1, {true, true}}}) {
        SCOPED_TRACE(c.gain);
        const auto checks = searched_codec_checks(by_gain, c.gain, spec);
        ASSERT_EQ(checks.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(checks[i].searched);
            EXPECT_EQ(checks[i].gain_db, c.gain);
            EXPECT_EQ(checks[i].sets_gain, c.sets[i]) << checks[i].codec;
        }
    }
    // Passing at 0 dB, nothing holds the gain down.
    const auto clean =
        searched_codec_checks({{0.0, {{"aac", clips(0)}, {"opus", clips(0)}}}}, 0.0, spec);
    ASSERT_EQ(clean.size(), 2u);
    EXPECT_FALSE(clean[0].sets_gain || clean[1].sets_gain);
}

// At 0 dB the map at 0 dB and the delivered map are the one decode's: both whole.
TEST(SearchFindings, AFileThatPassesAt0dBKeepsBothOfEachCodecsMaps) {
    SearchFindings findings(1, false, true, true);
    ClipMap map;
    map.sample_rate = 44100;
    map.channels = 2;
    map.frames = 44100;
    map.frames_per_bin = 44100;
    map.bins = 1;
    map.cells.resize(2);
    map.cells[1].isp_count = 3;
    const IterationHooks hooks = findings.observer()(0, 0, 0.0);
    hooks.codec_metrics({{"aac", clips(0)}, {"mp3", clips(0)}});
    hooks.codec_clip_map("aac", map);
    hooks.codec_clip_map("mp3", map);
    FileOutcome out;
    findings.settle(0, 0.0, SearchSpec{}, out);
    ASSERT_EQ(out.codec_clip_maps.size(), 2u);
    for (const CodecClipMaps& maps : out.codec_clip_maps) {
        ASSERT_TRUE(maps.at_zero && maps.delivered) << maps.codec;
        EXPECT_EQ(maps.at_zero->cells, map.cells) << maps.codec;
        EXPECT_EQ(maps.delivered->cells, map.cells) << maps.codec;
    }
}

}  // namespace
}  // namespace vandrel
