#include "report/report_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/clip_map.h"
#include "engine/clip_metrics.h"
#include "engine/loudness.h"
#include "engine/search/gain_grid.h"
#include "host/text.h"

namespace vandrel::report {

std::string dbfs_text(double db) {
    return fmt::format("{:+.2f} dBFS", db);
}

std::string dbtp_text(double db) {
    return fmt::format("{:+.2f} dBTP", db);
}

nlohmann::json level_json(double db) {
    if (std::isinf(db)) return nullptr;
    return db;
}

nlohmann::json loudness_json(const Loudness& l) {
    return {{"integrated_lufs", level_json(l.integrated_lufs)},
            {"range_lu", l.range_lu},
            {"momentary_max_lufs", level_json(l.momentary_max_lufs)},
            {"short_term_max_lufs", level_json(l.short_term_max_lufs)}};
}

std::string lufs_text(double lufs) {
    return std::isinf(lufs) ? "-inf" : fmt::format("{:.1f}", lufs);
}

nlohmann::json metrics_json(const ClipMetrics& m) {
    return {
        {"sp_max_db", level_json(m.sp_max_db)},
        {"isp_max_db", level_json(m.isp_max_db)},
        {"sp_per_min", m.sp_per_min},
        {"isp_per_min", m.isp_per_min},
        {"sp_count", m.sp_count},
        {"isp_count", m.isp_count},
    };
}

nlohmann::json report_head() {
    return {{"schema", 1}, {"tool", {{"name", "vandrel-cli"}, {"version", VANDREL_VERSION}}}};
}

std::string iteration_line(int k, double gain_db, const ClipMetrics& m) {
    return fmt::format(
        "iter {:3d}  gain {:+.2f} dB  SP {:8.1f}/min ({} clips)  ISP {:8.1f}/min ({} clips)  "
        "sample peak {}  true peak {}",
        k, gain_db, m.sp_per_min, m.sp_count, m.isp_per_min, m.isp_count, dbfs_text(m.sp_max_db),
        dbtp_text(m.isp_max_db));
}

std::string json_text(const nlohmann::json& report) {
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void put_name(nlohmann::json& report, const std::string& key, const std::string& bytes) {
    report[key] = bytes;
    if (!is_utf8(bytes)) report[key + "_bytes"] = hex_text(bytes);
}

std::optional<std::string> name_in(const nlohmann::json& report, const std::string& key) {
    const auto exact = report.find(key + "_bytes");
    if (exact != report.end() && exact->is_string()) {
        if (auto bytes = bytes_from_hex(exact->get<std::string>())) return bytes;
    }
    const auto shown = report.find(key);
    if (shown == report.end() || !shown->is_string()) return std::nullopt;
    return shown->get<std::string>();
}

std::optional<UnmeasuredAbove> unmeasured_above(const std::vector<double>& measured_db,
                                                double gain_db, double step) {
    if (!(step > 0.0)) return std::nullopt;
    const GainGrid grid(step);
    const auto found = grid.point_of(gain_db);
    if (!found) return std::nullopt;
    UnmeasuredAbove gap;
    for (int k = 0; k < *found; ++k) {
        const double g = grid.gain(k);
        const bool measured = std::any_of(measured_db.begin(), measured_db.end(),
                                          [g](double m) { return same_grid_point(m, g); });
        if (measured) continue;
        if (gap.points == 0) gap.highest_db = grid_value(g);
        gap.lowest_db = grid_value(g);
        ++gap.points;
    }
    if (gap.points == 0) return std::nullopt;
    return gap;
}

nlohmann::json unmeasured_above_json(const std::optional<UnmeasuredAbove>& gap) {
    if (!gap) return nullptr;
    return {
        {"points", gap->points}, {"highest_db", gap->highest_db}, {"lowest_db", gap->lowest_db}};
}

std::string unmeasured_above_text(const UnmeasuredAbove& gap) {
    if (gap.points == 1)
        return fmt::format("1 step above it, {:+.2f} dB, was not measured (fast search)",
                           gap.highest_db);
    return fmt::format(
        "{} steps above it, from {:+.2f} dB to {:+.2f} dB, were not measured "
        "(fast search)",
        gap.points, gap.highest_db, gap.lowest_db);
}

// Only the bins that clip, in channel order, then time.
nlohmann::json clip_map_json(const ClipMap& map) {
    nlohmann::json bins = nlohmann::json::array();
    for (int ch = 0; ch < map.channels; ++ch) {
        for (int b = 0; b < map.bins; ++b) {
            const ClipMapBin& bin = map.at(ch, b);
            if (!bin.clips()) continue;
            bins.push_back({{"channel", ch + 1},
                            {"bin", b},
                            {"start_time_s", map.bin_start_seconds(b)},
                            {"sp_count", bin.sp_count},
                            {"isp_count", bin.isp_count},
                            {"sp_max_db", level_json(bin.sp_max_db)},
                            {"isp_max_db", level_json(bin.isp_max_db)}});
        }
    }
    nlohmann::json worst = nlohmann::json::array();
    for (const ClipPassage& p : map.worst) {
        worst.push_back({{"channel", p.channel + 1},
                         {"start_sample", p.start_frame},
                         {"start_time_s", static_cast<double>(p.start_frame) / map.sample_rate},
                         {"length_s", static_cast<double>(p.length_frames) / map.sample_rate},
                         {"peak_db", level_json(p.peak_db)},
                         {"sp_count", p.sp_count},
                         {"isp_count", p.isp_count}});
    }
    return {{"bins", map.bins},
            {"bin_samples", map.frames_per_bin},
            {"bin_s", static_cast<double>(map.frames_per_bin) / map.sample_rate},
            {"clipping_bins", std::move(bins)},
            {"worst_passages", std::move(worst)}};
}

}  // namespace vandrel::report
