// The search bookkeeping driven by a model codec: the decoded peak falls by exactly the
// gain, so a file whose first decode peaks `over` dB above full scale passes from the
// first grid point at or below -over.

#include "engine/search/gain_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/run_error.h"
#include "support/model_metrics.h"

namespace vandrel {
namespace {

ClipMetrics model(double peak_db) {
    return test::model_metrics(peak_db);
}

// The first grid point that a one-at-a-time search would accept.
int linear_answer(const GainSearch& s, double over) {
    for (int k = 0;; ++k)
        if (over + s.gain(k) <= 0.0) return k;
}

// Runs a search to its end, measuring up to `slots` points per round, in an order that
// a random generator shuffles (pipelines finish in any order). Returns the points
// measured.
int drive(GainSearch& s, double over, std::size_t slots, unsigned seed, double codec_error = 0) {
    std::mt19937 rng(seed);
    int rounds = 0;
    while (!s.over()) {
        auto points = s.next(slots);
        if (points.empty()) throw std::logic_error("stalled");
        for (int k : points)
            s.started(k);
        std::shuffle(points.begin(), points.end(), rng);
        for (int k : points) {
            // A codec whose peak follows the gain only roughly: off by up to codec_error
            // dB, but never louder for less gain.
            const double wobble = codec_error * (1.0 - std::exp(-0.3 * k));
            if (!s.over()) s.measured(k, model(over + s.gain(k) + wobble));
        }
        ++rounds;
    }
    return s.measurements();
}

TEST(GainSearch, GridIsTheRepeatedSubtraction) {
    const GainSearch s(SearchMode::fast, SearchSpec{.step = 0.1});
    double g = 0.0;
    for (int k = 0; k < 200; ++k, g -= 0.1)
        EXPECT_EQ(s.gain(k), g) << k;
    EXPECT_EQ(s.gain(10), -0.9999999999999999);
}

TEST(GainSearch, EveryModeAndWidthFindsTheLinearAnswer) {
    const double overs[] = {-1.0, 0.0, 0.04, 0.1, 0.55, 1.5, 2.74, 3.0, 7.3, 19.85};
    for (const SearchMode mode : {SearchMode::linear, SearchMode::fast}) {
        for (const std::size_t slots : {1u, 2u, 3u, 8u}) {
            for (const double over : overs) {
                for (unsigned seed = 0; seed < 3; ++seed) {
                    SCOPED_TRACE(::testing::Message() << search_mode_name(mode) << " slots "
                                                      << slots << " over " << over);
                    GainSearch s(mode, SearchSpec{.step = 0.1});
                    drive(s, over, slots, seed);
                    ASSERT_TRUE(s.answer().has_value());
                    EXPECT_EQ(*s.answer(), linear_answer(s, over));
                }
            }
        }
    }
}

TEST(GainSearch, FastSearchNeedsFewMeasurements) {
    struct Case {
        double over;
        double codec_error;  // how far the decode strays from the prediction
        int at_most;
    };
    const Case cases[] = {
        {2.95, 0.0, 3},   // predicted exactly: 0, the answer and the point above it
        {2.95, 0.35, 8},  // the prediction misses by a few steps
        {2.95, -0.6, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec_error);
        GainSearch fast(SearchMode::fast, SearchSpec{.step = 0.1});
        const int n = drive(fast, c.over, 1, 0, c.codec_error);
        EXPECT_LE(n, c.at_most);
        GainSearch linear(SearchMode::linear, SearchSpec{.step = 0.1});
        drive(linear, c.over, 1, 0, c.codec_error);
        EXPECT_EQ(fast.answer(), linear.answer());
    }
}

// Below a -1 dB ceiling the prediction reads the peak against the ceiling: a peak of
// +1.95 dB is 2.95 dB over it, so the fast search needs the same three measurements as
// a peak of +2.95 against full scale, and finds the first point that brings it to -1.
TEST(GainSearch, FastSearchPredictsAgainstTheCeiling) {
    constexpr double CEILING = -1.0;
    auto measure = [](double peak_db) {
        ClipMetrics m = model(peak_db);
        m.sp_count = m.isp_count = peak_db > CEILING ? 1 : 0;
        m.sp_per_min = m.isp_per_min = static_cast<double>(m.sp_count);
        return m;
    };
    GainSearch s(SearchMode::fast, SearchSpec{.step = 0.1, .ceiling_db = CEILING});
    while (!s.over()) {
        for (const int k : s.next(1)) {
            s.started(k);
            s.measured(k, measure(1.95 + s.gain(k)));
        }
    }
    ASSERT_TRUE(s.answer().has_value());
    EXPECT_EQ(*s.answer(), 30);
    EXPECT_LE(s.measurements(), 3);
}

struct PointChoiceCase {
    const char* name;
    double step;
    std::vector<std::pair<int, double>> measured;  // grid point, decoded peak in dBFS
    std::vector<int> running;                      // points being measured
    std::size_t slots;
    std::vector<int> expected;  // the points next() offers, in its order
};

// Which points the fast search measures next: 0 dB alone first; then the prediction
// from the overshoot and the point above it (which confirms it), both at once with two
// pipelines; further pipelines go below the prediction, and once a point passes, to the
// middle of what is still open.
TEST(GainSearch, FastSearchChoosesItsPoints) {
    const PointChoiceCase cases[] = {
        {"nothing measured: 0 dB alone", 0.1, {}, {}, 4, {0}},
        {"0 dB under way: nothing yet", 0.1, {}, {0}, 4, {}},
        {"one pipeline: the prediction", 0.1, {{0, 2.95}}, {}, 1, {30}},
        {"two pipelines: the prediction and its neighbour", 0.1, {{0, 2.95}}, {}, 2, {30, 29}},
        {"four: then the points below it", 0.1, {{0, 2.95}}, {}, 4, {30, 29, 31, 32}},
        {"step 0.5: the prediction rounds up", 0.5, {{0, 1.2}}, {}, 2, {3, 2}},
        {"from the highest failure", 0.1, {{0, 2.95}, {30, 0.25}}, {}, 2, {33, 32}},
        {"above a pass, by its headroom", 0.1, {{0, 2.95}, {30, -0.35}}, {}, 2, {27, 26}},
        {"just under the ceiling: the two above, then halves",
         0.1,
         {{0, 2.95}, {30, -0.05}},
         {},
         3,
         {29, 28, 15}},
        {"past the grid: its last point", 0.1, {{0, 45.0}}, {}, 2, {199, 198}},
        {"a point under way is not offered again", 0.1, {{0, 2.95}}, {30}, 2, {29, 31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GainSearch s(SearchMode::fast, SearchSpec{.step = c.step});
        for (const auto& [k, peak] : c.measured) {
            s.started(k);
            s.measured(k, model(peak));
        }
        for (const int k : c.running)
            s.started(k);
        ASSERT_FALSE(s.over());
        EXPECT_EQ(s.next(c.slots), c.expected);
    }
}

TEST(GainSearch, LinearFailureCountsOnlyWhereTheSearchWouldHaveGone) {
    // A tool failure at a point past the answer is speculation that does not matter;
    // one before it ends the search.
    GainSearch past(SearchMode::linear, SearchSpec{.step = 0.5});
    for (int k : past.next(3))
        past.started(k);
    past.failed(2, std::make_exception_ptr(RunError("encoder failed: late")));
    past.measured(0, model(0.7));
    EXPECT_FALSE(past.over());
    past.measured(1, model(-0.1));  // passes
    ASSERT_TRUE(past.answer().has_value());
    EXPECT_EQ(*past.answer(), 1);

    GainSearch before(SearchMode::linear, SearchSpec{.step = 0.5});
    for (int k : before.next(2))
        before.started(k);
    before.measured(1, model(-1.0));
    before.failed(0, std::make_exception_ptr(RunError("encoder failed: first")));
    EXPECT_TRUE(before.over());
    EXPECT_FALSE(before.answer().has_value());
    EXPECT_THROW(std::rethrow_exception(before.error()), RunError);
}

TEST(GainSearch, PointsPastTheAnswerAreUnneeded) {
    GainSearch s(SearchMode::linear, SearchSpec{.step = 0.5});
    for (int k : s.next(4))
        s.started(k);
    s.measured(1, model(-0.1));
    EXPECT_THAT(s.unneeded(), ::testing::ElementsAre(2, 3));  // 0 still decides
    s.measured(0, model(0.3));
    EXPECT_EQ(s.answer(), 1);
    EXPECT_THAT(s.unneeded(), ::testing::ElementsAre(2, 3));
}

TEST(GainSearch, NeverPassingEndsAfterTheLastGridPoint) {
    for (const SearchMode mode : {SearchMode::linear, SearchMode::fast}) {
        GainSearch s(mode, SearchSpec{.step = 0.1});
        drive(s, 100.0, 2, 0);
        EXPECT_FALSE(s.answer().has_value());
        try {
            std::rethrow_exception(s.error());
        } catch (const SearchNotConverged& e) {
            EXPECT_STREQ(e.what(),
                         "could not find safe gain within 200 iterations: the grid of 200 steps "
                         "of 0.1 dB ends at -19.90 dB; use a larger step");
        } catch (...) {
            ADD_FAILURE() << "not a SearchNotConverged";
        }
        if (mode == SearchMode::linear) {
            EXPECT_EQ(s.measurements(), 200);
        }
    }
}

TEST(GainSearch, ASilentPointIsNeverMeasuredAndEndsTheSearchWhenNeeded) {
    // Steps of 500 dB: -500 dB still leaves a float factor, -1000 dB rounds it to zero.
    for (const SearchMode mode : {SearchMode::linear, SearchMode::fast}) {
        SCOPED_TRACE(search_mode_name(mode));
        GainSearch s(mode, SearchSpec{.step = 500.0});
        EXPECT_EQ(s.grid().first_silent(), 2);
        for (std::size_t slots : {1u, 4u}) {
            for (const int k : s.next(slots))
                EXPECT_LT(k, 2);
        }
        s.started(0);
        s.measured(0, model(3.0));
        EXPECT_THAT(s.next(4), ::testing::ElementsAre(1));
        s.started(1);
        s.measured(1, model(3.0));  // still clipping: the next gain would be silence
        ASSERT_TRUE(s.over());
        EXPECT_TRUE(s.next(4).empty());
        try {
            std::rethrow_exception(s.error());
        } catch (const GainWouldSilence& e) {
            EXPECT_STREQ(e.what(), "a gain of -1000 dB would silence the file (step too large)");
        } catch (...) {
            ADD_FAILURE() << "not a GainWouldSilence";
        }
    }
}

TEST(GainSearch, GridEndMessageNamesTheLastPoint) {
    EXPECT_EQ(GainGrid(0.0001).end_message(),
              "could not find safe gain within 200 iterations: the grid of 200 steps of 0.0001 dB "
              "ends at -0.02 dB; use a larger step");
    EXPECT_EQ(GainGrid(1e-6).end_message(),
              "could not find safe gain within 200 iterations: the grid of 200 steps of 1e-06 dB "
              "ends at -0.0002 dB; use a larger step");
}

}  // namespace
}  // namespace vandrel
