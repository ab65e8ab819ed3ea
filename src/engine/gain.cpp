/*
 * Converts a gain to a linear factor and formats gains and clip figures for display.
 */
#include "engine/gain.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/clip_metrics.h"

namespace vandrel {

double linear_factor(double gain_db) {
    // -20 dB gives 10^-1 = 0.1, and 0 dB gives 1.
    return std::pow(10.0, gain_db / 20.0);
}

std::string gain_text(double gain_db) {
    // A positive gain also reads "0.00 dB", as does NaN, which fails the comparison.
    if (gain_db < 0.0) return fmt::format("{:+.2f} dB", gain_db);
    return "0.00 dB";
}

std::string metrics_status_text(const ClipMetrics& m) {
    return fmt::format("SP {:.1f}/min ({:+.2f}dB)  ISP {:.1f}/min ({:+.2f}dB)", m.sp_per_min,
                       m.sp_max_db, m.isp_per_min, m.isp_max_db);
}

}  // namespace vandrel
