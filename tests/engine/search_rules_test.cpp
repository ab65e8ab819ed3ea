// The rules every search follows whatever its mode: the pass rule of SearchSpec and the
// points of the gain grid (where it ends, how finely two gains are told apart).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "engine/clip_metrics.h"
#include "engine/search/gain_grid.h"
#include "engine/search/search_settings.h"

namespace vandrel {
namespace {

ClipMetrics rates(double sp_per_min, double isp_per_min) {
    ClipMetrics m;
    m.sp_per_min = sp_per_min;
    m.isp_per_min = isp_per_min;
    return m;
}

struct PassCase {
    const char* name;
    double sp_limit, isp_limit;  // the thresholds
    double sp, isp;              // the decode's rates
    bool passes;
};

// Each rate is held to its own threshold: one over its threshold fails the decode
// whatever the other does.
TEST(PassRule, EachRateAtOrBelowItsOwnThreshold) {
    const PassCase cases[] = {
        {"both clean", 0, 0, 0, 0, true},
        {"both at their thresholds", 2, 5, 2, 5, true},
        {"SP alone over", 2, 50, 2.5, 10, false},
        {"ISP alone over", 2, 5, 1, 5.5, false},
        {"ISP over, SP clean", 0, 0, 0, 0.2, false},
        {"SP over, ISP threshold loose", 0, 1e9, 0.2, 0.2, false},
        {"both over", 1, 1, 3, 9, false},
        {"ISP over by the smallest amount", 0, 1, 0, std::nextafter(1.0, 2.0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchSpec spec{.sp_per_min = c.sp_limit, .isp_per_min = c.isp_limit};
        EXPECT_EQ(spec.passes(rates(c.sp, c.isp)), c.passes);
    }
}

struct GridCase {
    double step;
    double last;  // the gain of the last point, MAX_ITER - 1 steps down
};

// The grid holds MAX_ITER points, 0 to (MAX_ITER - 1) steps down; the gain one step
// further is past its end and no point of it.
TEST(GainGridPoints, EndAtTheLastOfTwoHundredPoints) {
    const GridCase cases[] = {{0.1, -19.9}, {0.5, -99.5}, {0.25, -49.75}, {1e-6, -0.000199}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const GainGrid grid(c.step);
        EXPECT_TRUE(same_grid_point(grid.gain(MAX_ITER - 1), c.last));
        EXPECT_TRUE(same_grid_point(grid.past_end(), c.last - c.step));
        EXPECT_EQ(grid.point_of(c.last), MAX_ITER - 1);
        EXPECT_EQ(grid.point_of(c.last - c.step), std::nullopt);
        EXPECT_EQ(grid.point_of(0.0), 0);
        EXPECT_EQ(grid.point_of(-c.step), 1);
        EXPECT_EQ(grid.point_of(-c.step / 2), std::nullopt);  // between two points
    }
}

struct PrecisionCase {
    const char* name;
    double a, b;
    bool same;
};

// Gains are compared as the decimals they stand for, to 1e-9 dB: the rounding of
// repeated subtraction is no difference, a billionth of a dB more is.
TEST(GainGridPoints, SamePointToTheBillionthOfADecibel) {
    const PrecisionCase cases[] = {
        {"repeated subtraction", -3.1000000000000014, -3.1, true},
        {"ten steps of 0.1", -0.9999999999999999, -1.0, true},
        {"a third of a billionth", -1.0 - 3e-10, -1.0, true},
        {"two billionths", -1.0 - 2e-9, -1.0, false},
        {"a millionth", -1.000001, -1.0, false},
        {"zero and minus zero", -0.0, 0.0, true},
        {"silence", -std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_grid_point(c.a, c.b), c.same);
    }
    EXPECT_EQ(grid_value(-3.1000000000000014), -3.1);
    EXPECT_EQ(grid_value(-19.900000000000063), -19.9);
    EXPECT_FALSE(std::signbit(grid_value(-1e-12)));  // no "-0" in a report
    // Steps as fine as a millionth of a dB keep every point apart.
    const GainGrid fine(1e-6);
    for (const int k : {1, 2, 100, MAX_ITER - 1})
        EXPECT_EQ(fine.point_of(fine.gain(k)), k) << k;
}

}  // namespace
}  // namespace vandrel
