#include "ui/results_text.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/gain.h"
#include "host/text.h"

namespace vandrel {
namespace {

std::string peak_text(double db, const char* unit) {
    if (!std::isfinite(db)) return std::string("-inf ") + unit;
    return fmt::format("{:+.2f} {}", db, unit);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

std::optional<std::size_t> album_gain_file(const RunOutcome& run) {
    if (!run.album_gain) return std::nullopt;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        if (run.files[i].own_gain == run.album_gain) return i;
    }
    return std::nullopt;
}

QString file_result_text(const FileOutcome& file, const RunOutcome& run) {
    if (!file.own_gain) return {};
    std::string text = "Own safe gain " + gain_text(*file.own_gain);
    if (file.gain) text += ", applied " + gain_text(*file.gain);
    const auto setter = album_gain_file(run);
    if (setter && &run.files[*setter] == &file) text += " (sets the album gain)";
    if (file.search_metrics) {
        const ClipMetrics& m = *file.search_metrics;
        text += fmt::format("\nAt its own gain: SP {} {:.1f}/min, ISP {} {:.1f}/min",
                            peak_text(m.sp_max_db, "dBFS"), m.sp_per_min,
                            peak_text(m.isp_max_db, "dBTP"), m.isp_per_min);
    }
    if (file.measurements > 0) text += fmt::format("\n{} encode(s)", file.measurements);
    if (file.output) text += "\nWritten: " + utf8_text(*file.output);
    if (!file.error.empty()) text += "\nNot written: " + file.error;
    return q(text);
}

QString run_summary_text(const RunRequest& request, const RunOutcome& run) {
    std::size_t analysed = 0;
    for (const FileOutcome& f : run.files)
        analysed += f.own_gain ? 1 : 0;
    std::string text;
    if (run.album_gain) {
        text = "Album gain " + gain_text(*run.album_gain);
        if (const auto setter = album_gain_file(run))
            text += ", set by " + utf8_text(request.files.at(*setter).filename());
        text += " · ";
    }
    text += fmt::format("{} of {} file(s) analysed", analysed, run.files.size());
    if (run.end == RunOutcome::End::completed) text += fmt::format(", {} written", run.written);
    return q(text);
}

}  // namespace vandrel
