#include "engine/search/gain_grid.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/gain.h"

namespace vandrel {

GainGrid::GainGrid(double step) : step_(step) {
    gains_.reserve(MAX_ITER + 1);
    double gain = 0.0;
    for (int k = 0; k <= MAX_ITER; ++k) {
        gains_.push_back(gain);
        if (k < MAX_ITER && !first_silent_ && silences(gain)) first_silent_ = k;
        gain -= step;
    }
}

std::optional<int> GainGrid::point_of(double gain_db) const {
    for (int k = 0; k < MAX_ITER; ++k) {
        if (same_grid_point(gain(k), gain_db)) return k;
    }
    return std::nullopt;
}

std::string GainGrid::end_message() const {
    const double end = gain(MAX_ITER - 1);
    // Two decimals, as gains are shown, unless the whole grid lies within -0.01 dB.
    const std::string end_text =
        std::abs(end) >= 0.01 ? fmt::format("{:.2f}", end) : fmt::format("{:.2g}", end);
    return fmt::format(
        "could not find safe gain within {} iterations: the grid of {} steps of {:g} dB ends "
        "at {} dB; use a larger step",
        MAX_ITER, MAX_ITER, step_, end_text);
}

double grid_value(double db) {
    if (!std::isfinite(db)) return db;
    const double rounded = std::round(db * 1e9) / 1e9;
    return rounded == 0.0 ? 0.0 : rounded;  // no "-0"
}

bool silences(double gain_db) {
    return !std::isfinite(gain_db) || static_cast<float>(linear_factor(gain_db)) == 0.0f;
}

GainWouldSilence would_silence_error(double gain_db) {
    return GainWouldSilence(
        fmt::format("a gain of {:g} dB would silence the file (step too large)", gain_db));
}

GainWouldSilence GainGrid::would_silence(int k) const {
    return would_silence_error(gain(k));
}

}  // namespace vandrel
