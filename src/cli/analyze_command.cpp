// vandrel-cli analyze: the safe-gain search on one file, iteration by iteration.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/report.h"
#include "engine/batch_run.h"
#include "engine/clip_metrics.h"
#include "engine/delivery_check.h"
#include "engine/gain.h"
#include "engine/source_identity.h"
#include "host/text.h"
#include "report/codec_report.h"
#include "report/settings_json.h"
#include "report/table_format.h"
#include "toolchain/discovery.h"
#include "toolchain/tool_version.h"

namespace vandrel::cli {
namespace {

// Prints each iteration as it is measured and keeps them for the JSON and CSV reports.
class AnalyzeEvents : public RunEvents {
public:
    AnalyzeEvents(bool print, const SearchSpec& search_spec) : print_(print), spec_(search_spec) {}

    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}
    void set_progress_text(const std::string&) override {}
    void set_progress(double) override {}
    void iteration_measured(std::size_t, int k, double gain_db, const ClipMetrics& m) override {
        // Shown as it comes; a write that fails is found when the report is finished.
        if (print_) write_stdout(iteration_line(k, gain_db, m) + "\n");
        iterations.push_back({{"iteration", k},
                              {"gain_db", grid_value(gain_db)},
                              {"passes", spec_.passes(m)},
                              {"metrics", metrics_json(m)}});
    }

    nlohmann::json iterations = nlohmann::json::array();

private:
    bool print_;
    const SearchSpec& spec_;
};

// The points above the gain found that a fast search did not measure, in the JSON and
// as a note under the table.
void note_unmeasured(nlohmann::json& report, const FileOutcome& f, double step, bool table) {
    std::vector<double> measured;
    for (const auto& entry : f.search_table)
        measured.push_back(entry.first);
    const auto gap = report::unmeasured_above(measured, f.own_gain.value_or(0.0), step);
    report["search_unmeasured_above"] = report::unmeasured_above_json(gap);
    if (table && gap) write_stdout("note: " + report::unmeasured_above_text(*gap) + "\n");
}

// One row per measured iteration, in the order measured.
void print_iterations(const nlohmann::json& iterations, Format format) {
    fmt::print("{}", delimited_row({"iteration", "gain_db", "passes", "sp_per_min", "sp_max_dbfs",
                                    "sp_count", "isp_per_min", "isp_max_dbtp", "isp_count"},
                                   format));
    auto peak = [](const nlohmann::json& v) {
        return v.is_null() ? std::string("-inf") : number_field(v.get<double>());
    };
    for (const auto& it : iterations) {
        const auto& m = it["metrics"];
        fmt::print(
            "{}", delimited_row({std::to_string(it["iteration"].get<int>()),
                                 number_field(it["gain_db"].get<double>()),
                                 it["passes"].get<bool>() ? "true" : "false",
                                 number_field(m["sp_per_min"].get<double>()), peak(m["sp_max_db"]),
                                 m["sp_count"].dump(), number_field(m["isp_per_min"].get<double>()),
                                 peak(m["isp_max_db"]), m["isp_count"].dump()},
                                format));
    }
}

// The report's head: what was analysed, with which settings and tools.
nlohmann::json report_of(const AnalyzeOptions& options, const RunRequest& request,
                         const std::string& ffmpeg) {
    std::error_code size_error;
    const auto size = std::filesystem::file_size(request.files.front(), size_error);
    nlohmann::json report = report_head();
    report.update(nlohmann::json{
        {"size_bytes", size_error ? nlohmann::json(nullptr) : nlohmann::json(size)},
        // What was analysed, for `run --gains` to tell whether the file changed since:
        // the hash of its audio, taken as the search streamed it.
        {"audio_hash", nullptr},
        {"settings", report::settings_json(request)},
        {"search", search_mode_name(request.search)},
        {"encoder", nullptr},
        {"decoder", ffmpeg},
    });
    if (!request.encoder.kind.empty())
        report["encoder"] = {{"kind", request.encoder.kind},
                             {"executable", request.encoder.executable}};
    put_name(report, "file", options.file);
    return report;
}

// The table's first lines: the tools, the search and the codecs.
std::string head_text(const AnalyzeOptions& options, const RunRequest& request,
                      const std::string& ffmpeg) {
    const EncoderChoice& encoder = request.encoder;
    std::string text = fmt::format(
        "{}: encoder {}, decoder {}, {} search, clip ceiling {}\n", options.file,
        encoder.kind.empty() ? std::string("-") : encoder.kind + " (" + encoder.executable + ")",
        ffmpeg, search_mode_name(request.search), dbtp_text(request.search_spec.ceiling_db));
    if (request.codecs_chosen()) {
        const CodecPlan& plan = request.codecs;
        text += fmt::format("codecs searched: {}{}\n", codec_list_text(plan.searched),
                            plan.checked.empty()
                                ? std::string()
                                : "; checked at the gain found: " + codec_list_text(plan.checked));
    }
    return text;
}

}  // namespace

// A one-file dry run of the engine; its report is made from the run's outcome and the
// iterations as they were measured.
int analyze(const AnalyzeOptions& options) {
    RunRequest request = options.request;
    const std::filesystem::path file = path_from_utf8(options.file);
    if (auto problem = encode_input_problem(file)) {
        print_error(options.file, *problem);
        return EXIT_FAILED;
    }
    request.files = {file};
    if (auto status = refuse_codec_plan(request.codecs, true, request.encoder)) return *status;
    const std::string ffmpeg = find_ffmpeg();
    const bool table = options.format == Format::table;
    nlohmann::json report = report_of(options, request, ffmpeg);
    if (table) write_stdout(head_text(options, request, ffmpeg));

    AnalyzeEvents events(table && !options.quiet, request.search_spec);
    RunOutcome outcome;
    {
        const StopScope stoppable;
        outcome = run_batch(request, run_control().context(events));
    }
    exit_if_stopped();
    int status = EXIT_OK;
    const FileOutcome f = outcome.files.empty() ? FileOutcome{} : outcome.files.front();
    if (outcome.end == RunOutcome::End::failed) {
        report["status"] = "error";
        report["error"] = outcome.error;
        // The file's own reason, when its search failed: the message names the file.
        print_error(options.file,
                    f.stage == FileStage::failed && !f.error.empty() ? f.error : outcome.error);
        status = EXIT_FAILED;
    } else if (outcome.end == RunOutcome::End::cancelled || !f.gain) {
        report["status"] = "cancelled";
        print_error(options.file, "interrupted");
        status = EXIT_FAILED;
    } else {
        if (f.audio_hash) report["audio_hash"] = hash_text(*f.audio_hash);
        report["status"] = "ok";
        report["gain_db"] = grid_value(*f.gain);
        report["gain_text"] = gain_text(*f.gain);
        report["encodes"] = f.measurements;
        if (table) write_stdout(fmt::format("safe gain: {}\n", gain_text(*f.gain)));
        note_unmeasured(report, f, request.search_spec.step, table);
        if (request.codecs_chosen()) {
            report["codecs"] = report::codec_checks_json(f.codecs);
            if (table) write_stdout(report::codec_checks_text(f.codecs));
            if (std::any_of(f.codecs.begin(), f.codecs.end(),
                            [](const CodecCheck& c) { return !c.passes; }))
                status = EXIT_FAILED;
        }
    }
    report["iterations"] = std::move(events.iterations);
    if (options.format == Format::json) {
        // Asked after the search, so that a stop during the search finds a run under way.
        if (!request.encoder.kind.empty())
            report["encoder"]["version"] =
                tool_version(request.encoder.kind, request.encoder.executable);
        report["decoder_version"] = tool_version("ffmpeg", ffmpeg);
    }
    const bool written = finish_report([&] {
        if (options.format == Format::json) std::cout << json_text(report) << '\n';
        if (options.format == Format::csv || options.format == Format::tsv) {
            print_iterations(report["iterations"], options.format);
        }
    });
    return written ? status : EXIT_FAILED;
}

}  // namespace vandrel::cli
