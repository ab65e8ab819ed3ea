#include "cli/report.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "engine/clip_metrics.h"
#include "engine/loudness.h"

namespace vandrel::cli {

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
    return {{"integrated_lufs", level_json(l.integrated_lufs)}, {"range_lu", l.range_lu}};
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

double grid_value(double db) {
    if (!std::isfinite(db)) return db;
    const double rounded = std::round(db * 1e9) / 1e9;
    return rounded == 0.0 ? 0.0 : rounded;  // no "-0"
}

std::string iteration_line(int k, double gain_db, const ClipMetrics& m) {
    return fmt::format(
        "iter {:3d}  gain {:+.2f} dB  SP {:8.1f}/min ({}, {} clips)  "
        "ISP {:8.1f}/min ({}, {} clips)",
        k, gain_db, m.sp_per_min, dbfs_text(m.sp_max_db), m.sp_count, m.isp_per_min,
        dbtp_text(m.isp_max_db), m.isp_count);
}

std::string json_text(const nlohmann::json& report) {
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void print_error(const std::string& what, const std::string& reason) {
    write_stderr(fmt::format("vandrel-cli: {}: {}\n", what, reason));
}

void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

namespace {
std::atomic<int> stdout_errno{0};  // of the first write to standard output that failed
}  // namespace

void write_stdout(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        int expected = 0;
        stdout_errno.compare_exchange_strong(expected, errno);
    }
}

bool finish_report(const std::function<void()>& print) {
    std::string why;
    try {
        print();
    } catch (const std::exception& e) {  // fmt throws when a write comes up short
        why = e.what();
    }
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_errno = errno != 0 ? errno : stdout_errno.load();
    if (flushed && why.empty() && !std::ferror(stdout) && std::cout.good()) return true;
    if (why.empty()) why = flush_errno != 0 ? std::strerror(flush_errno) : "a write failed";
    print_error("standard output", "the report could not be written (" + why + ")");
    return false;
}

void print_warning(const std::string& what, const std::string& reason) {
    fmt::print(stderr, "vandrel-cli: WARNING: {}: {}\n", what, reason);
}

}  // namespace vandrel::cli
