#include "engine/decibels.h"

#include <cmath>
#include <numbers>

namespace vandrel {

double decibels_of(double linear) {
    // linear = m 2^e with m in [sqrt(1/2), sqrt(2)) (frexp is exact); then
    // ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...) with s = (m - 1)/(m + 1), |s| < 0.172:
    // twelve terms take the series below a double's last digit.
    int e = 0;
    double m = std::frexp(linear, &e);
    if (m < std::numbers::sqrt2 / 2.0) {
        m *= 2.0;
        --e;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double t = 1.0 / 25.0;
    for (int k = 23; k >= 3; k -= 2)
        t = 1.0 / k + s2 * t;
    const double ln_m = 2.0 * s * (1.0 + s2 * t);
    return 20.0 * ((e * std::numbers::ln2 + ln_m) * std::numbers::log10e);
}

}  // namespace vandrel
