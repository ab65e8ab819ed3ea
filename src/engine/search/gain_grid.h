#pragma once
// The gains a search may try: g(0) = 0, g(k + 1) = g(k) - step, for k < MAX_ITER, each
// computed once by that repeated subtraction, and how a search ends when none of them
// will do.

#include <optional>
#include <string>
#include <vector>

#include "engine/run_error.h"

namespace vandrel {

inline constexpr int MAX_ITER = 200;

// The search tried every point of the grid and none passed.
class SearchNotConverged : public RunError {
public:
    using RunError::RunError;
};

// The next gain to try would turn the samples into silence (its factor rounds to zero),
// which would always pass.
class GainWouldSilence : public RunError {
public:
    using RunError::RunError;
};

class GainGrid {
public:
    explicit GainGrid(double step);

    double step() const { return step_; }
    // The gain of point k, 0 <= k < MAX_ITER.
    double gain(int k) const { return gains_.at(static_cast<std::size_t>(k)); }
    // The gain one step past the last point, as a one-at-a-time search holds it when it
    // gives up.
    double past_end() const { return gains_.back(); }
    // The first point whose gain would silence a file, when the grid reaches one.
    std::optional<int> first_silent() const { return first_silent_; }
    // The point whose gain is `gain_db` on the grid (same_grid_point), if any.
    std::optional<int> point_of(double gain_db) const;

    // Why a search whose answer lies beyond the last point ended:
    // "could not find safe gain within 200 iterations: the grid of 200 steps of 0.0001 dB
    // ends at -0.02 dB; use a larger step".
    std::string end_message() const;
    SearchNotConverged not_converged() const { return SearchNotConverged(end_message()); }
    // Why a search that needs point k, a silent one, ended: "a gain of -1000 dB would
    // silence the file (step too large)".
    GainWouldSilence would_silence(int k) const;

private:
    double step_;
    std::vector<double> gains_;  // MAX_ITER + 1: the points and the gain past the end
    std::optional<int> first_silent_;
};

// A gain or threshold of the step grid as the decimal it stands for: -3.1, not the
// -3.1000000000000014 that repeated subtraction of 0.1 leaves. Rounds to 1e-9 dB.
double grid_value(double db);

// Whether two gains are the same point of a step grid (equal as grid_value gives them).
inline bool same_grid_point(double a_db, double b_db) {
    return grid_value(a_db) == grid_value(b_db);
}

// "a gain of -500 dB would silence the file (step too large)".
GainWouldSilence would_silence_error(double gain_db);

// Whether a gain would turn any sample into silence: not finite, or a factor that
// rounds to zero in the samples' 32-bit floats.
bool silences(double gain_db);

}  // namespace vandrel
