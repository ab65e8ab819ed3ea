#pragma once
// Figures of a model decode for the search's tests: a peak `peak_db` from full scale,
// with one clip (one a minute) when it lies above and none otherwise.

#include "engine/clip_metrics.h"

namespace vandrel::test {

inline ClipMetrics model_metrics(double peak_db) {
    ClipMetrics m;
    m.sp_max_db = m.isp_max_db = peak_db;
    m.sp_count = m.isp_count = peak_db > 0.0 ? 1 : 0;
    m.sp_per_min = m.isp_per_min = static_cast<double>(m.sp_count);
    return m;
}

}  // namespace vandrel::test
