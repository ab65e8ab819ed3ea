/*
 * Judges measured clip rates against the thresholds and vets the settings themselves, one small
 * check per value, chained so that the first complaint found is the one returned.
 */
#include "engine/search/search_settings.h"

#include <cmath>

#include "engine/clip_metrics.h"

namespace vandrel {

bool SearchSpec::passes(const ClipMetrics& m) const {
    // A NaN rate compares false and so fails.
    return m.sp_per_min <= sp_per_min && m.isp_per_min <= isp_per_min;
}

std::optional<std::string> SearchSpec::problem() const {
    if (auto p = step_problem(step)) return p;
    if (auto p = rate_problem(sp_per_min)) return p;
    if (auto p = rate_problem(isp_per_min)) return p;
    return ceiling_problem(ceiling_db);
}

std::optional<std::string> step_problem(double step) {
    // Negated so that NaN is caught here too; only infinity is left for the next line.
    if (!(step > 0.0)) return "step must be > 0";
    if (!std::isfinite(step)) return "step must be a finite number";
    return std::nullopt;
}

std::optional<std::string> rate_problem(double per_min) {
    // Zero is allowed, unlike for the step: it accepts only a decode without clips.
    if (!(per_min >= 0.0)) return "clip rate must be >= 0";
    if (!std::isfinite(per_min)) return "clip rate must be a finite number";
    return std::nullopt;
}

std::optional<std::string> ceiling_problem(double ceiling_db) {
    if (!(ceiling_db <= 0.0)) return "ceiling must be <= 0 dB (full scale or below)";
    // Negative infinity ends here, so no separate finiteness check is needed.
    if (!(ceiling_db >= LOWEST_CEILING_DB)) return "ceiling must be >= -20 dB (-20 to 0 dBTP)";
    return std::nullopt;
}

}  // namespace vandrel
