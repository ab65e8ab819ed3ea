#include "report/run_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "engine/gain.h"
#include "engine/search/gain_grid.h"
#include "host/text.h"
#include "report/codec_report.h"
#include "report/report_format.h"
#include "report/settings_json.h"
#include "toolchain/tool_version.h"

namespace vandrel::report {
namespace {

std::string optional_lufs_text(const std::optional<Loudness>& l) {
    return l ? lufs_text(l->integrated_lufs) : "-";
}

std::string optional_gain_text(const std::optional<double>& gain) {
    return gain ? gain_text(*gain) : "-";
}

std::string file_name(const FileReport& f) {
    return printable(utf8_text(path_from_utf8(f.file).filename()));
}

// The codecs whose figures the reports give: none unless codecs were chosen, else the
// searched ones, then those only checked.
std::vector<std::string> every_codec(const RunRequest& request) {
    if (!request.codecs_chosen()) return {};
    std::vector<std::string> all = request.codecs.every_codec();
    return all;
}

// One verdict column per codec, under the main table.
std::string codec_table_text(const RunRequest& request, const std::vector<FileReport>& files,
                             std::size_t width) {
    const std::vector<std::string> codecs = every_codec(request);
    if (codecs.empty()) return {};
    std::string out =
        fmt::format("\ncodecs (searched: each file's own search at its own gain; checked: {}):\n",
                    request.dry_run ? "each source encoded at its applied gain"
                                    : "each written copy encoded once more");
    out += fmt::format("{:<{}}", "FILE", width);
    for (const auto& codec : codecs)
        out += fmt::format("  {:>6}", codec);
    out += '\n';
    for (const FileReport& f : files) {
        out += fmt::format("{:<{}}", file_name(f), width);
        for (const auto& codec : codecs)
            out += fmt::format("  {:>6}", codec_verdict(f.codecs, codec));
        out += '\n';
    }
    return out;
}

std::string table_text(const RunRequest& request, const RunOutcome& outcome,
                       const std::vector<FileReport>& files) {
    std::string out;
    const auto put = std::back_inserter(out);
    std::size_t width = 4;
    for (const auto& f : files)
        width = std::max(width, file_name(f).size());
    const auto row = [&](const std::string& name, const std::string& own, const std::string& gain,
                         const std::string& sp_rate, const std::string& sp_peak,
                         const std::string& isp_rate, const std::string& isp_peak,
                         const std::string& encodes, const std::string& lufs,
                         const std::string& status, const std::string& where) {
        fmt::format_to(
            put, "{:<{}}  {:>10}  {:>9}  {:>8}  {:>11}  {:>8}  {:>11}  {:>4}  {:>6}  {:<13}  {}\n",
            name, width, own, gain, sp_rate, sp_peak, isp_rate, isp_peak, encodes, lufs, status,
            where);
    };
    row("FILE", "OWN GAIN", "GAIN", "SP/MIN", "SP PEAK", "ISP/MIN", "ISP PEAK", "ENC", "LUFS",
        "STATUS", "OUTPUT");
    for (const FileReport& f : files) {
        std::string sp_rate = "-", sp_peak = "-", isp_rate = "-", isp_peak = "-";
        if (f.search_metrics) {
            sp_rate = fmt::format("{:.1f}", f.search_metrics->sp_per_min);
            sp_peak = dbfs_text(f.search_metrics->sp_max_db);
            isp_rate = fmt::format("{:.1f}", f.search_metrics->isp_per_min);
            isp_peak = dbtp_text(f.search_metrics->isp_max_db);
        }
        row(file_name(f), optional_gain_text(f.own_gain) + (f.sets_album_gain ? "*" : " "),
            optional_gain_text(f.gain), sp_rate, sp_peak, isp_rate, isp_peak,
            std::to_string(f.encodes), optional_lufs_text(f.source_loudness),
            f.status.empty() ? "-" : f.status,
            printable(f.output ? utf8_text(*f.output) : f.error));
    }
    fmt::format_to(put,
                   "figures: each file's own search at its own gain; LUFS: the source's "
                   "integrated loudness\n");
    if (outcome.album_gain)
        fmt::format_to(put, "album gain: {} (* sets it)\n", gain_text(*outcome.album_gain));
    fmt::format_to(put, "clip ceiling: {}\n", dbtp_text(request.search_spec.ceiling_db));
    out += codec_table_text(request, files, width);

    if (!request.verify) return out;
    fmt::format_to(put, "\ndelivered ({}):\n",
                   request.dry_run ? "each source encoded at its applied gain"
                                   : "each written copy encoded once more");
    fmt::format_to(put, "{:<{}}  {:>9}  {:>8}  {:>11}  {:>8}  {:>11}  {:>6}  {}\n", "FILE", width,
                   "ENCODED", "SP/MIN", "SP PEAK", "ISP/MIN", "ISP PEAK", "LUFS", "RESULT");
    for (const FileReport& f : files) {
        if (!f.verification) continue;
        const Verification& v = *f.verification;
        if (!v.check) {
            fmt::format_to(put, "{:<{}}  {:>9}  {}\n", file_name(f), width,
                           gain_text(v.gain_encoded), v.error);
            continue;
        }
        const ClipMetrics& m = v.check->metrics;
        fmt::format_to(put, "{:<{}}  {:>9}  {:>8.1f}  {:>11}  {:>8.1f}  {:>11}  {:>6}  {}\n",
                       file_name(f), width, gain_text(v.gain_encoded), m.sp_per_min,
                       dbfs_text(m.sp_max_db), m.isp_per_min, dbtp_text(m.isp_max_db),
                       optional_lufs_text(v.loudness),
                       v.check->within_thresholds ? "within thresholds" : "ABOVE thresholds");
    }
    return out;
}

nlohmann::json optional_number(const std::optional<double>& value) {
    return value ? nlohmann::json(grid_value(*value)) : nlohmann::json(nullptr);
}

nlohmann::json optional_loudness_json(const std::optional<Loudness>& l) {
    return l ? loudness_json(*l) : nlohmann::json(nullptr);
}

nlohmann::json optional_map_json(const ClipMap* map) {
    return map != nullptr ? clip_map_json(*map) : nlohmann::json(nullptr);
}

nlohmann::json verification_json(const std::optional<Verification>& v) {
    if (!v) return nullptr;
    nlohmann::json j = {{"gain_encoded_db", grid_value(v->gain_encoded)}};
    if (v->check) {
        j["metrics"] = metrics_json(v->check->metrics);
        j["within_thresholds"] = v->check->within_thresholds;
        j["loudness"] = optional_loudness_json(v->loudness);
    } else {
        j["error"] = v->error;
    }
    return j;
}

nlohmann::json metadata_json(const CopyMetadata& m) {
    nlohmann::json dropped = nlohmann::json::array();
    for (const DroppedChunk& d : m.dropped)
        dropped.push_back({{"id", d.id}, {"why", d.why}});
    return {{"kept", m.kept}, {"dropped", std::move(dropped)}};
}

// The run's settings as the last columns of every CSV/TSV row, so that a row pasted or
// sorted on its own still says how it was made.
const std::vector<std::string> SETTINGS_COLUMNS = {
    "mode", "step_db", "sp_threshold_per_min", "isp_threshold_per_min", "ceiling_db", "codec"};

std::vector<std::string> settings_fields(const RunRequest& request) {
    return {request.album ? "album" : "track",
            number_field(request.search_spec.step),
            number_field(request.search_spec.sp_per_min),
            number_field(request.search_spec.isp_per_min),
            number_field(request.search_spec.ceiling_db),
            request.encoder.kind};
}

std::string delimited_text(const RunRequest& request, const std::vector<FileReport>& files,
                           Format format) {
    const std::vector<std::string> header = {"file",
                                             "status",
                                             "own_gain_db",
                                             "gain_db",
                                             "sets_album_gain",
                                             "encodes",
                                             "sp_per_min",
                                             "sp_max_dbfs",
                                             "isp_per_min",
                                             "isp_max_dbtp",
                                             "delivered_sp_per_min",
                                             "delivered_sp_max_dbfs",
                                             "delivered_isp_per_min",
                                             "delivered_isp_max_dbtp",
                                             "delivered_within_thresholds",
                                             "source_integrated_lufs",
                                             "source_range_lu",
                                             "delivered_integrated_lufs",
                                             "delivered_range_lu",
                                             "output",
                                             "error"};
    std::vector<std::string> head = header;
    head.insert(head.end(), SETTINGS_COLUMNS.begin(), SETTINGS_COLUMNS.end());
    const std::vector<std::string> codecs = every_codec(request);
    for (const auto& codec : codecs) {
        const auto columns = codec_columns(codec);
        head.insert(head.end(), columns.begin(), columns.end());
    }
    std::string out = delimited_row(head, format);
    const std::vector<std::string> settings = settings_fields(request);
    const auto gain = [](const std::optional<double>& g) {
        return g ? number_field(grid_value(*g)) : std::string();
    };
    for (const FileReport& f : files) {
        std::vector<std::string> row = {f.file,
                                        f.status,
                                        gain(f.own_gain),
                                        gain(f.gain),
                                        f.sets_album_gain ? "true" : "false",
                                        std::to_string(f.encodes)};
        const auto figures = [&row](const std::optional<ClipMetrics>& m) {
            if (!m) {
                row.insert(row.end(), 4, "");
                return;
            }
            row.insert(row.end(), {number_field(m->sp_per_min), number_field(m->sp_max_db),
                                   number_field(m->isp_per_min), number_field(m->isp_max_db)});
        };
        figures(f.search_metrics);
        const bool checked = f.verification && f.verification->check;
        figures(checked ? std::optional(f.verification->check->metrics) : std::nullopt);
        row.push_back(checked ? (f.verification->check->within_thresholds ? "true" : "false") : "");
        const auto loudness = [&row](const std::optional<Loudness>& l) {
            row.push_back(l ? number_field(l->integrated_lufs) : "");
            row.push_back(l ? number_field(l->range_lu) : "");
        };
        loudness(f.source_loudness);
        loudness(checked ? f.verification->loudness : std::nullopt);
        row.push_back(f.output ? utf8_text(*f.output) : "");
        row.push_back(f.error);
        row.insert(row.end(), settings.begin(), settings.end());
        for (const auto& codec : codecs) {
            const auto fields = codec_fields(f.codecs, codec);
            row.insert(row.end(), fields.begin(), fields.end());
        }
        out += delimited_row(row, format);
    }
    return out;
}

}  // namespace

std::string final_status(const FileOutcome& file, RunOutcome::End end) {
    const FileStage s = file.stage;
    const bool stopped = end == RunOutcome::End::cancelled || end == RunOutcome::End::failed;
    if (stopped && s == FileStage::queued) return "not started";
    const bool under_way =
        s == FileStage::analysing || s == FileStage::writing || s == FileStage::verifying;
    if (end == RunOutcome::End::cancelled && under_way) return "cancelled";
    // Under way when another file's failure ended the run.
    if (end == RunOutcome::End::failed && s == FileStage::analysing) return "stopped";
    return stage_text(s, file.output.has_value());
}

std::vector<FileReport> file_reports(const RunRequest& request, const RunOutcome& outcome) {
    std::vector<FileReport> reports;
    for (std::size_t i = 0; i < request.files.size() && i < outcome.files.size(); ++i) {
        const FileOutcome& f = outcome.files[i];
        FileReport r;
        r.file = utf8_text(request.files[i]);
        r.status = final_status(f, outcome.end);
        r.own_gain = f.own_gain;
        r.gain = f.gain;
        r.sets_album_gain = f.sets_album_gain;
        r.encodes = f.measurements;
        r.search_metrics = f.search_metrics;
        r.source_metrics = f.source_metrics;
        r.search_table = &f.search_table;
        r.source_loudness = f.source_loudness;
        r.output = f.output;
        r.metadata = f.metadata;
        r.error = f.error;
        r.verification = f.verification;
        if (f.clip_map_at_zero) r.clip_map_at_zero = &*f.clip_map_at_zero;
        if (f.clip_map_delivered) r.clip_map_delivered = &*f.clip_map_delivered;
        r.clip_map_file = f.clip_map_file;
        r.codecs = f.codecs;
        r.codec_clip_maps = &f.codec_clip_maps;
        reports.push_back(std::move(r));
    }
    return reports;
}

const char* end_name(RunOutcome::End end) {
    switch (end) {
        case RunOutcome::End::completed:
            return "completed";
        case RunOutcome::End::dry_run:
            return "dry_run";
        case RunOutcome::End::cancelled:
            return "cancelled";
        case RunOutcome::End::failed:
            return "failed";
    }
    return "unknown";
}

nlohmann::json run_report_json(const RunRequest& request, const RunOutcome& outcome) {
    nlohmann::json files = nlohmann::json::array();
    for (const FileReport& f : file_reports(request, outcome)) {
        nlohmann::json j;
        put_name(j, "file", f.file);
        j.update(
            nlohmann::json{{"status", f.status},
                           {"own_gain_db", optional_number(f.own_gain)},
                           {"gain_db", optional_number(f.gain)},
                           {"gain_text", f.gain ? nlohmann::json(gain_text(*f.gain)) : nullptr},
                           {"sets_album_gain", f.sets_album_gain},
                           {"iterations", f.encodes}});
        j["search_metrics"] =
            f.search_metrics ? metrics_json(*f.search_metrics) : nlohmann::json(nullptr);
        j["source_peaks"] = nullptr;
        if (f.source_metrics) {
            j["source_peaks"] = {{"sample_peak_dbfs", level_json(f.source_metrics->sp_max_db)},
                                 {"true_peak_dbtp", level_json(f.source_metrics->isp_max_db)}};
        }
        nlohmann::json table = nlohmann::json::array();
        if (f.search_table != nullptr) {
            const GainGrid grid(request.search_spec.step);
            for (const auto& [gain, m] : *f.search_table) {
                const auto k = grid.point_of(gain);
                table.push_back({{"iteration", k ? nlohmann::json(*k) : nlohmann::json(nullptr)},
                                 {"gain_db", grid_value(gain)},
                                 {"passes", request.search_spec.passes(m)},
                                 {"metrics", metrics_json(m)}});
            }
        }
        j["search_iterations"] = std::move(table);
        j["output"] = nullptr;
        if (f.output) put_name(j, "output", utf8_text(*f.output));
        j["metadata"] = f.output ? metadata_json(f.metadata) : nlohmann::json(nullptr);
        if (request.loudness) j["source_loudness"] = optional_loudness_json(f.source_loudness);
        if (request.verify) j["delivered"] = verification_json(f.verification);
        if (request.clip_maps) {
            j["clip_maps"] = {{"at_0_db", optional_map_json(f.clip_map_at_zero)},
                              {"delivered", optional_map_json(f.clip_map_delivered)}};
            if (request.codecs_chosen()) {
                nlohmann::json by_codec = nlohmann::json::array();
                for (const CodecClipMaps& m : *f.codec_clip_maps) {
                    by_codec.push_back(
                        {{"codec", m.codec},
                         {"at_0_db", optional_map_json(m.at_zero ? &*m.at_zero : nullptr)},
                         {"delivered", optional_map_json(m.delivered ? &*m.delivered : nullptr)}});
                }
                j["clip_maps"]["codecs"] = std::move(by_codec);
            }
            j["clip_map_file"] = nullptr;
            if (f.clip_map_file) put_name(j, "clip_map_file", utf8_text(*f.clip_map_file));
        }
        if (request.codecs_chosen()) j["codecs"] = codec_checks_json(f.codecs);
        if (!f.error.empty()) j["error"] = f.error;
        files.push_back(std::move(j));
    }
    nlohmann::json report = report_head();
    report.update(nlohmann::json{
        {"settings", settings_json(request)},
        {"encoder", nullptr},
        {"end", end_name(outcome.end)},
        {"written", outcome.written},
        {"album_gain_db", optional_number(outcome.album_gain)},
        {"files", std::move(files)},
    });
    if (!request.encoder.kind.empty()) {
        report["encoder"] = {
            {"kind", request.encoder.kind},
            {"executable", request.encoder.executable},
            {"version", tool_version(request.encoder.kind, request.encoder.executable)}};
    }
    if (!outcome.error.empty()) report["error"] = outcome.error;
    return report;
}

std::string run_report_text(const RunRequest& request, const RunOutcome& outcome, Format format) {
    switch (format) {
        case Format::json:
            return json_text(run_report_json(request, outcome)) + '\n';
        case Format::csv:
        case Format::tsv:
            return delimited_text(request, file_reports(request, outcome), format);
        case Format::table:
            return table_text(request, outcome, file_reports(request, outcome));
    }
    return {};
}

std::string settings_line(const RunRequest& request) {
    const auto number = [](double v) { return number_field(v); };
    std::vector<std::string> cells = {
        "settings",
        "mode: " + std::string(request.album ? "album" : "per track"),
        "step: " + number(request.search_spec.step) + " dB",
        "SP/min: " + number(request.search_spec.sp_per_min),
        "ISP/min: " + number(request.search_spec.isp_per_min),
        "ceiling: " + dbtp_text(request.search_spec.ceiling_db),
        "codec: " + (request.encoder.kind.empty() ? std::string("-") : request.encoder.kind)};
    if (request.dry_run) cells.emplace_back("dry run");
    return delimited_row(cells, Format::tsv);
}

std::string clipboard_report_text(const RunRequest& request, const RunOutcome& outcome) {
    return settings_line(request) + run_report_text(request, outcome, Format::tsv);
}

bool run_all_good(const RunRequest& request, const RunOutcome& outcome) {
    if (outcome.end == RunOutcome::End::cancelled || outcome.end == RunOutcome::End::failed)
        return false;
    return std::all_of(outcome.files.begin(), outcome.files.end(), [&](const FileOutcome& f) {
        if (f.stage == FileStage::verified) return true;
        return f.stage == (request.dry_run ? FileStage::analysed : FileStage::written);
    });
}

}  // namespace vandrel::report
