#include "engine/decibels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace vandrel {
namespace {

// The figures are the platform-independent ones, within a few units of the last digit
// of the C library's: exact where the answer is, across every octave a float peak takes.
TEST(Decibels, AgreeWithLog10AcrossTheFloatRange) {
    EXPECT_EQ(decibels_of(1.0), 0.0);
    EXPECT_DOUBLE_EQ(decibels_of(10.0), 20.0);
    EXPECT_DOUBLE_EQ(decibels_of(0.1), -20.0);
    int checked = 0;
    // Every 4099th float pattern from 1e-12 up to 16 (24 dB over full scale).
    for (std::uint32_t bits = std::bit_cast<std::uint32_t>(1e-12f);
         bits < std::bit_cast<std::uint32_t>(16.0f); bits += 4099) {
        const double x = std::bit_cast<float>(bits);
        const double want = 20.0 * std::log10(x);
        ASSERT_NEAR(decibels_of(x), want, 4e-15 * std::fmax(1.0, std::fabs(want))) << x;
        ++checked;
    }
    EXPECT_GT(checked, 80000);  // the loop ran
}

}  // namespace
}  // namespace vandrel
