#include "report/file_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/search/gain_grid.h"
#include "host/text.h"

namespace vandrel::report {

std::vector<std::string> every_codec(const RunRequest& request) {
    if (!request.codecs_chosen()) return {};
    return request.codecs.every_codec();
}

std::string file_name(const FileReport& f) {
    return printable(utf8_text(path_from_utf8(f.file).filename()));
}

ShownFigures shown_figures(const FileReport& f) {
    ShownFigures shown;
    if (f.verification && f.verification->check && f.gain) {
        shown.metrics = f.verification->check->metrics;
        shown.at_db = f.gain;
        shown.at_applied_gain = true;
    } else if (f.search_metrics && f.own_gain) {
        shown.metrics = f.search_metrics;
        shown.at_db = f.own_gain;
        shown.at_applied_gain = f.gain && same_grid_point(*f.gain, *f.own_gain);
    }
    return shown;
}

bool report_failed(const FileReport& f) {
    return f.status == "error" || f.status == "verify failed";
}

std::string failure_text(const FileReport& f) {
    if (f.status != "verify failed") return f.error.empty() ? f.status : "error: " + f.error;
    std::vector<std::string> above;
    std::vector<std::string> broken;
    for (const CodecCheck& c : f.codecs) {
        if (c.passes) continue;
        if (c.metrics) {
            above.push_back(c.codec);
        } else {
            broken.push_back(c.codec + ": " + c.error);
        }
    }
    // A plain --verify checks the platform's AAC encode.
    if (above.empty() && broken.empty() && f.verification && f.verification->check &&
        !f.verification->check->within_thresholds)
        above.emplace_back(CODEC_AAC);
    std::string why;
    if (!above.empty()) why = fmt::format("{} above the thresholds", fmt::join(above, ", "));
    for (const auto& b : broken)
        why += (why.empty() ? "" : "; ") + b;
    return why.empty() ? "verify failed" : "verify failed: " + why;
}

std::string result_text(const RunRequest& request, const RunOutcome& outcome,
                        const std::vector<FileReport>& files) {
    const auto failed = std::count_if(files.begin(), files.end(), report_failed);
    const std::size_t total = files.size();
    switch (outcome.end) {
        case RunOutcome::End::failed:
            return "result: the run failed: " + outcome.error;
        case RunOutcome::End::cancelled:
            return fmt::format("result: cancelled, {} of {} file(s) written", outcome.written,
                               total);
        case RunOutcome::End::completed:
        case RunOutcome::End::dry_run:
            break;
    }
    if (failed > 0) return fmt::format("result: {} of {} file(s) failed", failed, total);
    return fmt::format("result: {} of {} file(s) {}", total, total,
                       request.dry_run ? "analysed, none written (dry run)" : "done");
}

std::vector<std::string> codecs_setting_album_gain(const std::vector<FileReport>& files) {
    std::vector<std::string> codecs;
    for (const FileReport& f : files) {
        if (!f.sets_album_gain) continue;
        for (const auto& c : f.gain_set_by) {
            if (std::find(codecs.begin(), codecs.end(), c) == codecs.end()) codecs.push_back(c);
        }
    }
    return codecs;
}

}  // namespace vandrel::report
