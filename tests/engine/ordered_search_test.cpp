// A search taken in its own order while spare pipelines measure ahead, driven by a model
// codec (the decoded peak falls by exactly the gain, give or take a wobble).

#include "engine/search/ordered_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/run_error.h"

namespace vandrel {
namespace {

using ::testing::ElementsAreArray;

ClipMetrics model(double peak_db) {
    ClipMetrics m;
    m.sp_max_db = m.isp_max_db = peak_db;
    m.sp_count = m.isp_count = peak_db > 0.0 ? 1 : 0;
    m.sp_per_min = m.isp_per_min = static_cast<double>(m.sp_count);
    return m;
}

// The decoded peak at point k of a file whose first decode peaks `over` dB above full
// scale, with a codec that strays from the gain by up to `wobble` dB (never louder for
// less gain).
double peak_at(const OrderedSearch& s, double over, double wobble, int k) {
    return over + s.gain(k) + wobble * (1.0 - std::exp(-0.3 * k));
}

struct Driven {
    std::vector<int> taken;  // the points taken in, in order
    std::optional<int> answer;
    int started = 0;
};

// A search of 0.1-dB steps that has measured these points (grid point, decoded peak in
// dBFS), in this order.
OrderedSearch search_with(SearchMode mode, const std::vector<std::pair<int, double>>& measured) {
    OrderedSearch s(mode, SearchSpec{.step = 0.1});
    for (const auto& [k, peak] : measured) {
        s.started(k);
        s.measured(k, model(peak));
    }
    return s;
}

// Runs a search to its end with `pipelines` at once: each round starts what next() offers
// to fill them and ends the running points in a shuffled order, ending first (dropping)
// those that became unneeded. With `guess`, the speculation follows that overshoot at
// 0 dB until the first result is in.
Driven drive(SearchMode mode, double over, double wobble, std::size_t pipelines, unsigned seed,
             std::optional<double> guess = std::nullopt) {
    OrderedSearch s(mode, SearchSpec{.step = 0.1});
    if (guess) s.expect_at_zero(*guess);
    std::mt19937 rng(seed);
    std::vector<int> running;
    Driven out;
    while (!s.over()) {
        for (const int k : s.next(pipelines - running.size())) {
            s.started(k);
            running.push_back(k);
            ++out.started;
        }
        if (running.empty()) throw std::logic_error("stalled");
        std::shuffle(running.begin(), running.end(), rng);
        const int k = running.back();
        running.pop_back();
        for (const TakenPoint& t : s.measured(k, model(peak_at(s, over, wobble, k)))) {
            out.taken.push_back(t.k);
            EXPECT_EQ(t.metrics, model(peak_at(s, over, wobble, t.k)));
        }
        for (const int moot : s.unneeded()) {
            s.abandoned(moot);
            std::erase(running, moot);
        }
    }
    out.answer = s.answer();
    return out;
}

// With any number of pipelines and results coming in any order, and whatever the guess
// its speculation follows before the first result (none, right, too low, too high), the
// search takes in the very points, in the very order, and finds the answer that one
// pipeline gives.
TEST(OrderedSearch, TakesInWhatOnePipelineWouldWhateverTheOrderOfResults) {
    struct Case {
        double over;
        double wobble;
    };
    const Case cases[] = {{-1.0, 0.0},  {0.04, 0.0}, {2.95, 0.0}, {2.95, 0.35},
                          {2.95, -0.6}, {7.3, 0.2},  {19.85, 0.0}};
    for (const SearchMode mode : {SearchMode::linear, SearchMode::fast}) {
        for (const Case& c : cases) {
            const Driven alone = drive(mode, c.over, c.wobble, 1, 0);
            ASSERT_TRUE(alone.answer.has_value());
            const std::optional<double> guesses[] = {std::nullopt, c.over, c.over - 0.7,
                                                     c.over + 1.3};
            for (const std::size_t pipelines : {2u, 4u, 12u}) {
                for (unsigned seed = 0; seed < 4; ++seed) {
                    const auto guess = guesses[seed];
                    SCOPED_TRACE(::testing::Message()
                                 << search_mode_name(mode) << " over " << c.over << " wobble "
                                 << c.wobble << ", " << pipelines << " pipelines, seed " << seed
                                 << ", guess " << guess.value_or(NAN));
                    const Driven many = drive(mode, c.over, c.wobble, pipelines, seed, guess);
                    EXPECT_EQ(many.answer, alone.answer);
                    EXPECT_THAT(many.taken, ElementsAreArray(alone.taken));
                }
            }
        }
    }
}

struct SpeculationCase {
    const char* name;
    SearchMode mode;
    std::vector<std::pair<int, double>> measured;  // grid point, decoded peak in dBFS
    std::vector<int> running;
    std::size_t slots;
    std::vector<int> expected;
};

// What spare pipelines measure: the point the search waits for, then the points its next
// rounds may need, the likeliest first.
TEST(OrderedSearch, SpeculatesOnThePointsTheNextRoundsMayNeed) {
    const SpeculationCase cases[] = {
        {"fast, nothing measured: 0 dB alone", SearchMode::fast, {}, {}, 4, {0}},
        {"fast, 0 dB under way: nothing to go by", SearchMode::fast, {}, {0}, 4, {}},
        // 2.97 dB over: 30 should pass by 0.03 dB and 29 fail by 0.07; either may go the
        // other way, 30 the likelier, and then 31 or 28 decides.
        {"fast, the prediction, the point above it, then both sides",
         SearchMode::fast,
         {{0, 2.97}},
         {},
         4,
         {30, 29, 31, 28}},
        {"fast, points under way are passed over",
         SearchMode::fast,
         {{0, 2.97}},
         {30, 29},
         2,
         {31, 28}},
        // 29 failed but waits for 30: if 30 passes it is the answer, else 31 and 32 may
        // be needed; nothing above 29 is.
        {"fast, a result not yet taken in steers the speculation",
         SearchMode::fast,
         {{0, 2.97}, {29, 0.05}},
         {30},
         2,
         {31, 32}},
        {"linear, the next points of the grid", SearchMode::linear, {{0, 1.0}}, {1}, 3, {2, 3, 4}},
        {"linear, none past a point known to pass",
         SearchMode::linear,
         {{3, -0.2}},
         {0},
         4,
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderedSearch s = search_with(c.mode, c.measured);
        for (const int k : c.running)
            s.started(k);
        EXPECT_EQ(s.next(c.slots), c.expected);
    }
}

// Before the 0 dB point is in, the fast speculation follows the overshoot guessed for it
// as if measured: the prediction from it, the point above, then both sides; once 0 dB is
// in, its own figures steer, and the linear search takes no guess.
TEST(OrderedSearch, FollowsTheGuessAtZeroDbUntilZeroDbIsIn) {
    struct Case {
        const char* name;
        SearchMode mode;
        double guess;
        std::optional<double> at_zero;  // the decoded peak measured at 0 dB
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"fast, 0 dB under way", SearchMode::fast, 2.97, std::nullopt, {30, 29, 31, 28}},
        // 0 dB is expected to pass, which ends the search: the points after it are those
        // a 0 dB just over the ceiling would call for.
        {"fast, a guess under the ceiling", SearchMode::fast, -0.5, std::nullopt, {1, 2, 3, 4}},
        {"fast, 0 dB is in: its own figures steer", SearchMode::fast, 2.97, 1.47, {15, 14, 16, 13}},
        {"linear: the next points of the grid",
         SearchMode::linear,
         2.97,
         std::nullopt,
         {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderedSearch s(c.mode, SearchSpec{.step = 0.1});
        EXPECT_EQ(s.guesses(), c.mode == SearchMode::fast);
        s.expect_at_zero(c.guess);
        s.started(0);
        if (c.at_zero) s.measured(0, model(*c.at_zero));
        EXPECT_EQ(s.guesses(), c.mode == SearchMode::fast && !c.at_zero);
        EXPECT_EQ(s.next(4), c.expected);
    }
}

// The 0 dB peak guessed from a source's true peak: a first margin, then the mean of it and
// of what the files measured so far added to their sources' peaks; a decode or a source
// without a finite peak teaches nothing.
TEST(SourceGuess, LearnsWhatEncodesAddToTheSourcesPeak) {
    SourceGuess g;
    EXPECT_DOUBLE_EQ(g.decoded_peak_db(1.0), 1.0 + SourceGuess::FIRST_MARGIN_DB);
    g.measured(0.2, model(1.1));  // added 0.9
    g.measured(NAN, model(3.0));  // its source was not looked at
    g.measured(0.5, model(-std::numeric_limits<double>::infinity()));  // a silent decode
    EXPECT_DOUBLE_EQ(g.decoded_peak_db(1.0), 1.0 + (SourceGuess::FIRST_MARGIN_DB + 0.9) / 2);
    ClipMetrics over_in_sp = model(0.0);
    over_in_sp.sp_max_db = 1.6;   // the larger of the two peaks counts
    g.measured(1.3, over_in_sp);  // added 0.3
    EXPECT_DOUBLE_EQ(g.decoded_peak_db(-1.0), -1.0 + (SourceGuess::FIRST_MARGIN_DB + 1.2) / 3);
}

// Speculation that the search no longer needs is named for ending, and a speculative
// failure counts only once the search asks for its point.
TEST(OrderedSearch, EndsWhatTheSearchWillNeverAskFor) {
    OrderedSearch s(SearchMode::fast, SearchSpec{.step = 0.1});
    s.started(0);
    s.measured(0, model(2.95));
    for (const int k : s.next(4))
        s.started(k);  // 30, 29, 31, 28
    EXPECT_TRUE(s.unneeded().empty());
    // 28 fails with a tool error: nothing is said while the search has not reached it.
    EXPECT_TRUE(s.failed(28, std::make_exception_ptr(RunError("encoder failed"))).empty());
    EXPECT_FALSE(s.over());
    s.measured(30, model(-0.05));  // passes: 31 lies below it
    EXPECT_THAT(s.unneeded(), ElementsAreArray({31}));
    s.abandoned(31);
    const auto taken = s.measured(29, model(0.05));  // fails: 30 is the answer
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].k, 29);
    ASSERT_TRUE(s.over());
    EXPECT_EQ(s.answer(), 30);
    EXPECT_EQ(s.error(), nullptr);
    EXPECT_EQ(s.measurements(), 3);
}

// How many points a linear search is still expected to measure, which shares out the
// spare pipelines: up to the answer the two furthest measured points predict (the nearer
// of their predictions) when that lies further than the first point's prediction (a real
// encoder's peak falls by less than the gain near the answer), and never past a point
// known to pass.
TEST(OrderedSearch, ExpectsThePointsLeftUpToTheFurthestPrediction) {
    struct Case {
        const char* name;
        SearchMode mode;
        std::vector<std::pair<int, double>> measured;  // grid point, decoded peak in dBFS
        std::optional<int> expected;
    };
    const std::vector<std::pair<int, double>> slow_fall = {{0, 1.0},  {1, 0.95}, {2, 0.9},
                                                           {3, 0.85}, {4, 0.8},  {5, 0.7},
                                                           {6, 0.65}, {7, 0.6},  {8, 0.5}};
    const Case cases[] = {
        {"nothing measured", SearchMode::linear, {}, std::nullopt},
        {"the first point predicts 1 to 10", SearchMode::linear, {{0, 1.0}}, 10},
        {"the furthest point taken in predicts 9 to 13", SearchMode::linear, slow_fall, 5},
        {"results ahead predict up to 14; two are in already",
         SearchMode::linear,
         {{0, 1.0}, {4, 0.95}, {5, 0.9}},
         12},
        {"one stray peak at the furthest point moves nothing",
         SearchMode::linear,
         {{0, 1.0}, {1, 0.9}, {2, 0.8}, {3, 0.7}, {4, 0.6}, {5, 0.5}, {6, 0.4}, {7, 0.3}, {8, 0.6}},
         2},
        {"none past a result ahead that passes", SearchMode::linear, {{0, 1.0}, {4, -0.1}}, 3},
        {"just over at the furthest point: its next one",
         SearchMode::linear,
         {{0, 0.3}, {1, 0.25}, {2, 0.2}, {3, 0.05}},
         1},
        {"the fast search", SearchMode::fast, {{0, 1.0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderedSearch s = search_with(c.mode, c.measured);
        EXPECT_EQ(s.expected_left(), c.expected);
    }
}

}  // namespace
}  // namespace vandrel
