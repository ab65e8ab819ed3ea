#pragma once
// What a search must reach: the two clip-rate thresholds, the step of its gains and the
// level above which a value counts as a clip. The one value of these settings that the
// engine, both front ends and the reports take whole.

#include <optional>
#include <string>

#include "host/option_defaults.h"

namespace vandrel {

struct ClipMetrics;

struct SearchSpec {
    double sp_per_min = DEFAULT_SP_PER_MIN;    // sample-peak clips per minute allowed
    double isp_per_min = DEFAULT_ISP_PER_MIN;  // inter-sample-peak clips per minute allowed
    double step = DEFAULT_STEP_DB;             // dB between two gains tried
    double ceiling_db = DEFAULT_CEILING_DB;    // a clip is a value above this level

    // Whether a decode measured `m` is deliverable: both rates at or below their
    // thresholds.
    bool passes(const ClipMetrics& m) const;

    // Why a search cannot run with these settings, in the order Start checks them (the
    // step, the thresholds, then the ceiling), or nothing.
    std::optional<std::string> problem() const;

    bool operator==(const SearchSpec&) const = default;
};

// The reason a step cannot be used ("step must be > 0"), or nothing.
std::optional<std::string> step_problem(double step);

// The reason a threshold cannot be used ("clip rate must be >= 0"), or nothing.
std::optional<std::string> rate_problem(double per_min);

// The lowest clip ceiling taken: below it no master needs a ceiling, and a search would
// only run off its grid.
inline constexpr double LOWEST_CEILING_DB = -20.0;

// The reason a clip ceiling cannot be used ("ceiling must be <= 0 dB", "... >= -20 dB"),
// or nothing.
std::optional<std::string> ceiling_problem(double ceiling_db);

}  // namespace vandrel
