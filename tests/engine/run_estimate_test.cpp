// The run's estimate: how encodes under way count by their time, how several codecs
// weigh a gain, how pipelines count on a busy machine, and that the bar the front ends
// draw never shows the end early.

#include "engine/run_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/clip_metrics.h"
#include "engine/run_progress.h"

namespace vandrel {
namespace {

// `above` dB over the ceiling of 0 dBFS, clipping often enough to fail.
ClipMetrics failing(double above) {
    ClipMetrics m;
    m.isp_max_db = above;
    m.isp_per_min = 100.0;
    m.isp_count = 100;
    return m;
}

ClipMetrics passing() {
    return ClipMetrics{};
}

// An encode whose share stops rising (its output grows unseen until it ends) counts by
// its time under way: before any encode was measured at the pace of its own shares,
// after at what the measured one took, never past 95 % of itself.
TEST(RunEstimateTest, AShareReportedLateCountsByItsTimeUnderWay) {
    RunEstimate estimate(1, SearchSpec{.step = 0.5, .ceiling_db = 0.0}, false, false, false);
    const double guess = RunEstimate::ENCODES_PER_FILE_GUESS;
    estimate.at(0.0);
    estimate.partial(0, 0, 0.01);
    estimate.at(0.2);
    estimate.partial(0, 0, 0.1);  // the work file is written; then nothing for a while
    EXPECT_DOUBLE_EQ(estimate.fraction(), 0.1 / guess);
    estimate.at(1.0);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 0.5 / guess);  // 0.1 in 0.2 s
    estimate.at(2.0);
    estimate.partial(0, 0, 0.99);
    // It took 2 s and sits 1 dB over the ceiling: two more steps of half a decibel.
    estimate.iteration(0, 0, failing(1.0), false);
    estimate.partial(0, 1, 0.05);
    estimate.at(3.0);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.5 / 3);
    estimate.at(30.0);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.95 / 3);

    // Without the time, only the shares reported count.
    RunEstimate untimed(1, SearchSpec{.step = 0.5, .ceiling_db = 0.0}, false, false, false);
    untimed.partial(0, 0, 0.1);
    EXPECT_DOUBLE_EQ(untimed.fraction(), 0.1 / guess);
}

// Two codecs searched together: a gain whose lead codec failed encoded it alone, the
// gain that passed encoded both, and each delivery check encodes the codecs it checks;
// once timed, each counts by the time such gains took.
TEST(RunEstimateTest, AGainWeighsTheCodecsItEncoded) {
    const SearchSpec spec{.step = 0.5, .ceiling_db = 0.0};
    RunEstimate estimate(2, spec, false, false, false);
    estimate.codecs(2, 0);
    estimate.iteration(0, 0, failing(1.0), false, 1);
    // File 0: two more gains, the last of both codecs (1 + 2); file 1 as file 0 is
    // expected to go, three gains (1 + 1 + 2).
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0 / (1 + 3 + 4));
    estimate.iteration(0, 1, failing(0.5), false, 1);
    estimate.iteration(0, 2, passing(), true, 2);
    estimate.search_over(0);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 4.0 / (4 + 4));

    RunEstimate checked(1, spec, false, true, false);
    checked.codecs(2, 3);
    checked.iteration(0, 0, passing(), true, 2);
    checked.search_over(0);
    EXPECT_DOUBLE_EQ(checked.fraction(), 2.0 / (2 + 3));
    checked.verified(0);
    EXPECT_DOUBLE_EQ(checked.fraction(), 1.0);

    // Timed: the lead alone took 1 s, the passing gain 3 s (the lead, then the other
    // codec). A passing gain then costs three of the lead's; a check of both codecs, one
    // piece each, before any of its pieces was timed: two.
    RunEstimate timed(2, spec, false, true, false);
    timed.codecs(2, 2);
    timed.at(0.0);
    timed.partial(0, 0, 0.1);
    timed.at(1.0);
    timed.iteration(0, 0, failing(0.5), false, 1);
    timed.partial(0, 1, 0.1);
    timed.at(4.0);
    timed.iteration(0, 1, passing(), true, 2);
    timed.search_over(0);
    // Done 1 + 3; left: file 1's two gains (1 + 3) and two checks (2 + 2).
    EXPECT_DOUBLE_EQ(timed.fraction(), 4.0 / (4 + 4 + 4));
}

// A delivery check encodes each codec as a piece of its own: it costs the sum of its
// pieces, each by what its codec's pieces took against the search's encodes (before any
// of its own ended, as the first codec's), and a file's pieces that ended count as done
// while the others are still to come.
TEST(RunEstimateTest, ACheckWeighsEachCodecByWhatItsPiecesTook) {
    RunEstimate estimate(2, SearchSpec{.step = 0.5, .ceiling_db = 0.0}, false, true, false);
    estimate.codecs(1, 2);
    for (std::size_t i = 0; i < 2; ++i) {  // a search encode of 1 s each
        estimate.at(static_cast<double>(i));
        estimate.partial(i, 0, 0.1);
        estimate.at(static_cast<double>(i) + 1.0);
        estimate.iteration(i, 0, passing(), true);
        estimate.search_over(i);
    }
    // Two encodes done; two checks of two pieces each, no piece timed: one encode each.
    EXPECT_DOUBLE_EQ(estimate.fraction(), 2.0 / (2 + 4));
    estimate.check_began(0, 0);
    estimate.check_began(0, 1);
    estimate.at(4.0);
    estimate.check_partial({{0, 1, 0.5}});
    estimate.check_ended(0, 0, true);  // 2 s: two encodes, and so the other codec's so far
    EXPECT_DOUBLE_EQ(estimate.fraction(), (4.0 + 0.5 * 2) / (4 + 2 + 4));
    estimate.at(8.0);
    estimate.check_ended(0, 1, true);  // 6 s
    // File 1's check still to come: 2 + 6.
    EXPECT_DOUBLE_EQ(estimate.fraction(), 10.0 / (10 + 8));
    estimate.check_began(1, 0);
    estimate.check_began(1, 1);
    estimate.at(9.0);
    estimate.check_partial({{1, 0, 0.5}, {1, 1, 0.5}});
    EXPECT_DOUBLE_EQ(estimate.fraction(), (10.0 + 0.5 * 2 + 0.5 * 6) / 18);
    // A piece that failed is given up: it counts as done, its time teaches nothing.
    estimate.check_ended(1, 0, false);
    EXPECT_DOUBLE_EQ(estimate.fraction(), (12.0 + 0.5 * 6) / 18);
    estimate.verified(1);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0);
}

// Pieces of checks that run side by side count by the pieces running beside them over
// their time, whichever ends first: two pieces begun at once on two pipelines, one of
// 1 s and one of 3 s (the last 2 s alone), against search encodes of 2 s.
TEST(RunEstimateTest, CheckPiecesCountByThePiecesBesideThemOverTheirTime) {
    RunEstimate estimate(2, SearchSpec{.step = 0.5, .ceiling_db = 0.0}, false, true, false, 2);
    estimate.codecs(1, 1);
    estimate.at(0.0);
    for (std::size_t i = 0; i < 2; ++i)
        estimate.partial(i, 0, 0.1);
    estimate.at(2.0);
    for (std::size_t i = 0; i < 2; ++i) {
        estimate.partial(i, 0, 0.99);
        estimate.iteration(i, 0, passing(), true);
        estimate.search_over(i);
    }
    // Two encodes of two lanes each done; two checks left, side by side.
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0 / (1 + 1));
    estimate.check_began(0, 0);
    estimate.check_began(1, 0);
    estimate.at(3.0);
    estimate.check_ended(0, 0, true);  // half a search encode, beside the other
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.25 / (1.25 + 0.5));
    estimate.at(4.0);
    estimate.check_partial({{1, 0, 0.5}});  // 1.5 pieces running on average so far
    EXPECT_DOUBLE_EQ(estimate.fraction(), (1.25 + 0.5 * 0.5 / 1.5) / 1.75);
    estimate.at(5.0);
    estimate.check_ended(1, 0, true);  // the pieces now take a search encode, 4/3 lanes
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0);
    EXPECT_DOUBLE_EQ(estimate.inputs().done, 1.25 + 1.0 / (4.0 / 3.0));
}

// A piece runs on one pipeline, however many are free: once the searches are over,
// checks of three files, one four times as long as the others, take at least as long as
// the longest.
TEST(RunEstimateTest, TheChecksTakeAtLeastTheirLongestPiece) {
    RunEstimate estimate(3, SearchSpec{.step = 0.5, .ceiling_db = 0.0}, false, true, false, 8);
    estimate.codecs(1, 1);
    for (std::size_t i = 0; i < 3; ++i) {
        estimate.weigh(i, i == 2 ? 240.0 : 60.0);  // weights 0.5, 0.5 and 2
        estimate.search_over(i);                   // gains known: nothing to search
    }
    estimate.check_ended(0, 0, false);  // half a piece's weight on three pipelines
    EXPECT_DOUBLE_EQ(estimate.fraction(), (0.5 / 3) / (0.5 / 3 + 2.0));
}

// Eight pipelines on a machine that gives the run fewer cores: once a round of encodes
// was measured, the processor time the run took tells the cores it got, and the work
// left counts by them; pipelines that each got most of a core leave the count alone.
TEST(RunEstimateTest, PipelinesCountAsTheCoresTheRunGets) {
    struct Case {
        double processor_seconds;  // taken in the 2 s of the round
        double lanes;
    };
    for (const Case c :
         {Case{4.0, 2.0}, Case{14.0, 8.0}, Case{std::numeric_limits<double>::quiet_NaN(), 8.0}}) {
        SCOPED_TRACE(c.processor_seconds);
        RunEstimate estimate(8, SearchSpec{.step = 0.5, .ceiling_db = 0.0}, false, false, false, 8);
        estimate.at(0.0);
        estimate.processor_time(0.0);
        for (std::size_t i = 0; i < 8; ++i)
            estimate.partial(i, 0, 0.1);
        estimate.at(2.0);
        estimate.processor_time(c.processor_seconds);  // no round measured yet
        EXPECT_EQ(estimate.inputs().lanes_to_have, 8.0);
        for (std::size_t i = 0; i < 8; ++i) {
            estimate.partial(i, 0, 0.99);
            estimate.iteration(i, 0, failing(0.5), false);
        }
        estimate.processor_time(c.processor_seconds);
        EXPECT_EQ(estimate.inputs().lanes_to_have, c.lanes);
        EXPECT_EQ(estimate.inputs().search_lanes, c.lanes);  // eight encodes left
        // The next round: near the bound (0.8 of a core each over 4 s) the count stays as
        // it was.
        for (std::size_t i = 0; i < 8; ++i)
            estimate.partial(i, 1, 0.1);
        estimate.at(4.0);
        for (std::size_t i = 0; i < 8; ++i)
            estimate.partial(i, 1, 0.5);
        estimate.processor_time(std::isnan(c.processor_seconds) ? c.processor_seconds
                                                                : 0.8 * 8 * 4.0);
        EXPECT_EQ(estimate.inputs().lanes_to_have, c.lanes);
    }
}

// What the front ends draw of a bar: the command line's percent, the window's bar (of
// 1000 steps) and the time left at any time gone.
struct Drawn {
    int percent;
    long steps;
    std::vector<std::string> left;
};

Drawn drawn(double fraction) {
    Drawn d{static_cast<int>(fraction * 100.0), std::lround(fraction * 1000.0), {}};
    for (const double elapsed : {0.5, 60.0, 7200.0}) {
        const auto left = seconds_left_at(fraction, elapsed);
        d.left.push_back(left ? clock_text(*left) : "-:--");
    }
    return d;
}

class BarRecorder : public RunEvents {
public:
    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}
    void set_progress_text(const std::string&) override {}
    void set_progress(double fraction) override { bars.push_back(fraction); }
    std::vector<double> bars;
};

// A scripted run of three files on eight pipelines, with verify: each search runs gains
// ahead on speculation and ends at an answer (the first file's past every gain it
// expected), then the writes and the checks, once of the one codec searched and once of
// two searched and one only checked (a piece each, the last codec's ending first, one
// failing). After every event the bar drawn is short of its end and the time left reads
// at least a second; only the run's own end fills it.
class TheBar : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(TheBar, NeverShowsTheEndWhileWorkRemains) {
    RunRequest request;
    request.files = {"a b.wav", "-%c\xc3\xa9.wav", "it's.wav"};
    request.jobs = 8;
    request.verify = true;
    request.search_spec = SearchSpec{.step = 0.5, .ceiling_db = 0.0};
    request.codecs.searched = GetParam();
    if (GetParam().size() > 1) request.codecs.checked = {"mp3"};
    const std::size_t pieces = request.codecs.searched.size() + request.codecs.checked.size();
    RunOutcome outcome;
    outcome.files.resize(3);
    BarRecorder bars;
    MeasuringEvents events(bars, request, outcome, true);

    std::vector<std::string> steps;
    auto check = [&](const std::string& step) {
        steps.push_back(step);
        if (bars.bars.empty()) return;
        const Drawn d = drawn(bars.bars.back());
        EXPECT_LT(d.percent, 100) << step;
        EXPECT_LT(d.steps, 1000) << step;
        for (const std::string& left : d.left)
            EXPECT_NE(left, "0:00") << step;
    };
    for (std::size_t i = 0; i < 3; ++i)
        events.weigh(i, 60.0 * static_cast<double>(i + 1));
    // File 0 clips 0.5 dB over at each gain it measures until its fifth.
    const std::vector<int> answers = {5, 1, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const int answer = answers[i];
        for (int k = 0; k <= answer + 2; ++k) {  // two gains past the answer, ahead
            for (const double share : {0.1, 0.5, 0.99}) {
                events.iteration_progress(i, k, share);
                check("file " + std::to_string(i) + " iteration " + std::to_string(k));
            }
        }
        for (int k = 0; k <= answer; ++k) {
            events.iteration_measured(i, k, -0.5 * k, k < answer ? failing(0.5) : passing());
            check("file " + std::to_string(i) + " measured " + std::to_string(k));
        }
        events.search_over(i);
        check("file " + std::to_string(i) + " search over");
    }
    for (std::size_t i = 0; i < 3; ++i) {
        events.write_over();
        check("write " + std::to_string(i));
    }
    // Every piece begins (eight pipelines), then they end from the last codec back.
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t c = 0; c < pieces; ++c) {
            events.check_began(i, c);
            check("check of file " + std::to_string(i) + " codec " + std::to_string(c));
        }
    }
    for (const double share : {0.1, 0.5, 0.99}) {
        std::vector<CheckShare> shares;
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t c = 0; c < pieces; ++c)
                shares.push_back({i, c, share});
        }
        events.check_progress(shares);
        check("checks at " + std::to_string(share));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t c = pieces; c-- > 0;) {
            events.check_ended(i, c, !(i == 1 && c == pieces - 1));
            check("piece " + std::to_string(c) + " of file " + std::to_string(i) + " ended");
        }
        events.file_verified(i);
        check("verified " + std::to_string(i));
    }
    ASSERT_FALSE(bars.bars.empty());
    EXPECT_GT(bars.bars.back(), 0.99);  // every piece of work was seen
    const Drawn end = drawn(1.0);
    EXPECT_EQ(end.percent, 100);
    EXPECT_EQ(end.left, (std::vector<std::string>{"0:00", "0:00", "0:00"}));
}

INSTANTIATE_TEST_SUITE_P(RunEstimateTest, TheBar,
                         testing::Values(std::vector<std::string>{"aac"},
                                         std::vector<std::string>{"aac", "opus"}));

}  // namespace
}  // namespace vandrel
