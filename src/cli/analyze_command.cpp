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
#include "engine/clip_metrics.h"
#include "engine/delivery_check.h"
#include "engine/gain.h"
#include "engine/search/search_engine.h"
#include "engine/source_identity.h"
#include "host/text.h"
#include "report/codec_report.h"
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

// Each codec's figures at the gain found: the searched codecs' from the search's
// iteration at that gain, the others' from one encode of their own. A failed or cancelled
// check is a codec that did not pass, saying why.
std::vector<CodecCheck> codec_checks(const std::filesystem::path& file, double gain,
                                     const std::vector<CodecMetrics>& searched,
                                     const EncodeChain& checked, const SearchSpec& search_spec,
                                     const RunContext& ctx) {
    std::vector<CodecCheck> checks;
    for (const CodecMetrics& c : searched)
        checks.push_back({c.codec, true, gain, c.metrics, search_spec.passes(c.metrics), {}});
    if (checked.codecs.empty()) return checks;
    std::vector<CodecMetrics> measured;
    IterationHooks hooks;
    hooks.codec_metrics = [&](const std::vector<CodecMetrics>& c) { measured = c; };
    std::string error;
    try {
        if (!check_delivery(file, gain, checked, search_spec, ctx, hooks)) error = "interrupted";
    } catch (const std::exception& e) {
        error = e.what();
    }
    for (const auto& name : checked.codecs) {
        CodecCheck c{name, false, gain, std::nullopt, false, error};
        for (const CodecMetrics& m : measured) {
            if (m.codec == name) {
                c.metrics = m.metrics;
                c.passes = search_spec.passes(m.metrics);
            }
        }
        checks.push_back(std::move(c));
    }
    return checks;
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

}  // namespace

int analyze(const AnalyzeOptions& options) {
    const SearchSettings& s = options.settings;
    const SearchSpec& search_spec = s.search_spec;
    if (auto problem = encode_input_problem(path_from_utf8(options.file))) {
        print_error(options.file, *problem);
        return EXIT_FAILED;
    }
    EncoderChoice encoder_choice;
    if (auto status = refuse_codec_plan(s.codecs, true, encoder_choice)) return *status;
    const std::optional<EncoderChoice> encoder = encoder_choice;
    const std::string ffmpeg = find_ffmpeg();
    const bool chosen = s.codecs.chosen();

    std::error_code size_error;
    const auto size = std::filesystem::file_size(path_from_utf8(options.file), size_error);
    const bool table = options.format == Format::table;
    nlohmann::json report = report_head();
    report.update(nlohmann::json{
        {"size_bytes", size_error ? nlohmann::json(nullptr) : nlohmann::json(size)},
        // What was analysed, for `run --gains` to tell whether the file changed since:
        // the hash of its audio, taken as the search streamed it.
        {"audio_hash", nullptr},
        {"settings",
         {{"sp_per_min", search_spec.sp_per_min},
          {"isp_per_min", search_spec.isp_per_min},
          {"step_db", search_spec.step},
          {"ceiling_db", search_spec.ceiling_db}}},
        {"search", search_mode_name(s.search)},
        {"encoder", {{"kind", encoder->kind}, {"executable", encoder->executable}}},
        {"decoder", ffmpeg},
    });
    put_name(report, "file", options.file);
    if (chosen) {
        report["settings"]["codecs"] = s.codecs.searched;
        report["settings"]["also_check"] = s.codecs.checked;
    }
    if (table) {
        write_stdout(fmt::format("{}: encoder {} ({}), decoder {}, {} search, clip ceiling {}\n",
                                 options.file, encoder->kind, encoder->executable, ffmpeg,
                                 search_mode_name(s.search), dbtp_text(search_spec.ceiling_db)));
        if (chosen) {
            write_stdout(fmt::format(
                "codecs searched: {}{}\n", codec_list_text(s.codecs.searched),
                s.codecs.checked.empty()
                    ? std::string()
                    : "; checked at the gain found: " + codec_list_text(s.codecs.checked)));
        }
    }

    AnalyzeEvents events(table && !options.quiet, search_spec);
    const RunContext ctx = run_control().context(events);
    int status = EXIT_OK;
    try {
        const StopScope stoppable;
        remove_stale_work_folders();
        std::optional<double> gain;
        int measurements = 0;
        std::optional<std::uint64_t> audio_hash;
        bool audio_changed = false;
        std::mutex hash_mutex;
        std::map<double, std::vector<CodecMetrics>> by_gain;
        const IterationObserver observe = [&](std::size_t, int, double g) {
            IterationHooks h;
            h.audio_hash = [&](std::uint64_t hash) {
                const std::lock_guard lock(hash_mutex);
                if (!audio_hash) audio_hash = hash;
                audio_changed |= *audio_hash != hash;
            };
            h.codec_metrics = [&, g](const std::vector<CodecMetrics>& c) {
                const std::lock_guard lock(hash_mutex);
                by_gain[g] = c;
            };
            return h;
        };
        const SearchPlan plan{{path_from_utf8(options.file)},
                              search_spec,
                              EncodeChain{*encoder, ffmpeg, s.codecs.searched},
                              s.jobs,
                              s.search,
                              observe,
                              0};
        SearchHooks hooks;
        hooks.found = [&](std::size_t, double g, int n) {
            gain = g;
            measurements = n;
        };
        search_gains(plan, hooks, ctx);
        if (gain && audio_changed) throw RunError("the file changed while it was analysed");
        if (gain) {
            if (audio_hash) report["audio_hash"] = hash_text(*audio_hash);
            report["status"] = "ok";
            report["gain_db"] = grid_value(*gain);
            report["gain_text"] = gain_text(*gain);
            report["encodes"] = measurements;
            if (table) write_stdout(fmt::format("safe gain: {}\n", gain_text(*gain)));
            if (chosen) {
                const auto checks =
                    codec_checks(path_from_utf8(options.file), *gain, by_gain[*gain],
                                 EncodeChain{*encoder, ffmpeg, s.codecs.checked}, search_spec, ctx);
                report["codecs"] = report::codec_checks_json(checks);
                if (table) write_stdout(report::codec_checks_text(checks));
                if (std::any_of(checks.begin(), checks.end(),
                                [](const CodecCheck& c) { return !c.passes; }))
                    status = EXIT_FAILED;
            }
        } else {
            report["status"] = "cancelled";
            print_error(options.file, "interrupted");
            status = EXIT_FAILED;
        }
    } catch (const std::exception& e) {
        report["status"] = "error";
        report["error"] = e.what();
        print_error(options.file, e.what());
        status = EXIT_FAILED;
    }
    exit_if_stopped();
    report["iterations"] = std::move(events.iterations);
    if (options.format == Format::json) {
        // Asked after the search, so that a stop during the search finds a run under way.
        report["encoder"]["version"] = tool_version(encoder->kind, encoder->executable);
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
