// vandrel-cli run: the window's batch run over files and folders, with a live progress
// line on a terminal and a closing table or JSON report.

#include <fmt/format.h>

#if defined(_WIN32)
#include <io.h>
#define VANDREL_STDERR_IS_TERMINAL() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define VANDREL_STDERR_IS_TERMINAL() (isatty(STDERR_FILENO) == 1)
#endif

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/gain_reports.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/report.h"
#include "engine/batch_run.h"
#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "host/text.h"
#include "toolchain/discovery.h"

namespace vandrel::cli {
namespace {

struct FileProgress {
    int iterations = 0;
    std::optional<ClipMetrics> last;
};

// Shows the run as it goes: on a terminal one line rewritten in place, elsewhere each
// progress text on a line of its own (unless the report is JSON).
class TerminalEvents : public RunEvents {
public:
    TerminalEvents(std::size_t files, bool quiet)
        : per_file(files), live_(VANDREL_STDERR_IS_TERMINAL()), quiet_(quiet) {}

    ~TerminalEvents() override { end_line(); }

    void mark_file(std::size_t, std::optional<std::string> status,
                   std::optional<std::string>) override {
        if (status == "analyzing") pass_ = "pass 1";
        if (status == "writing") pass_ = "pass 2";
    }

    void set_progress_text(const std::string& text) override {
        text_ = text;
        detail_.clear();
        if (live_) {
            redraw();
        } else if (!quiet_) {
            fmt::print(stderr, "{}\n", text);
        }
    }

    void set_progress(double fraction) override {
        percent_ = static_cast<int>(fraction * 100.0 + 0.5);
        if (live_) redraw();
    }

    void iteration_measured(std::size_t i, int k, double gain_db, const ClipMetrics& m) override {
        per_file[i].iterations = k + 1;
        per_file[i].last = m;
        detail_ = fmt::format("iter {}  {}  SP {:.1f}/min  ISP {:.1f}/min", k, gain_text(gain_db),
                              m.sp_per_min, m.isp_per_min);
        if (live_) redraw();
    }

    void end_line() {
        if (live_ && drawn_) fmt::print(stderr, "\n");
        drawn_ = false;
    }

    std::vector<FileProgress> per_file;

private:
    void redraw() {
        std::string line =
            fmt::format("{:3d}%  {}{}", percent_, pass_.empty() ? "" : pass_ + "  ", text_);
        if (!detail_.empty()) line += "  |  " + detail_;
        fmt::print(stderr, "\r\033[K{}", line);
        std::fflush(stderr);
        drawn_ = true;
    }

    bool live_;
    bool quiet_;
    bool drawn_ = false;
    int percent_ = 0;
    std::string pass_;
    std::string text_;
    std::string detail_;
};

// The encodes a file's search made: counted by the engine once the file has its gain,
// else the measurements shown so far.
int encodes(const FileOutcome& f, const FileProgress& p) {
    return f.own_gain ? f.measurements : p.iterations;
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

void print_table(const RunRequest& request, const RunOutcome& outcome,
                 const std::vector<FileProgress>& progress) {
    std::size_t width = 4;
    for (const auto& f : request.files)
        width = std::max(width, utf8_text(f.filename()).size());
    fmt::print("{:<{}}  {:>9}  {:>10}  {:>10}  {:>10}  {:>10}  {:>4}  {:<9}  {}\n", "FILE", width,
               "GAIN", "SP/MIN", "SP PEAK", "ISP/MIN", "ISP PEAK", "ITER", "STATUS", "OUTPUT");
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const FileOutcome& f = outcome.files[i];
        const FileProgress& p = progress[i];
        const std::string gain = f.gain ? gain_text(*f.gain) : "-";
        std::string sp_rate = "-", sp_peak = "-", isp_rate = "-", isp_peak = "-";
        if (p.last) {
            sp_rate = fmt::format("{:.1f}", p.last->sp_per_min);
            sp_peak = dbfs_text(p.last->sp_max_db);
            isp_rate = fmt::format("{:.1f}", p.last->isp_per_min);
            isp_peak = dbtp_text(p.last->isp_max_db);
        }
        std::string where = f.output ? utf8_text(*f.output) : f.error;
        fmt::print("{:<{}}  {:>9}  {:>10}  {:>10}  {:>10}  {:>10}  {:>4}  {:<9}  {}\n",
                   utf8_text(request.files[i].filename()), width, gain, sp_rate, sp_peak, isp_rate,
                   isp_peak, encodes(f, p), f.status.empty() ? "-" : f.status, where);
    }
}

nlohmann::json json_report(const RunOptions& options, const RunRequest& request,
                           const RunOutcome& outcome, const std::vector<FileProgress>& progress) {
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const FileOutcome& f = outcome.files[i];
        nlohmann::json j = {{"file", utf8_text(request.files[i])},
                            {"status", f.status},
                            {"iterations", encodes(f, progress[i])}};
        j["gain_db"] = f.gain ? nlohmann::json(*f.gain) : nlohmann::json(nullptr);
        j["gain_text"] = f.gain ? nlohmann::json(gain_text(*f.gain)) : nlohmann::json(nullptr);
        j["metrics"] = progress[i].last ? metrics_json(*progress[i].last) : nlohmann::json(nullptr);
        j["output"] = f.output ? nlohmann::json(utf8_text(*f.output)) : nlohmann::json(nullptr);
        if (!f.error.empty()) j["error"] = f.error;
        files.push_back(std::move(j));
    }
    const SearchSettings& s = options.settings;
    nlohmann::json report = {
        {"settings",
         {{"sp_per_min", s.sp_per_min},
          {"isp_per_min", s.isp_per_min},
          {"step_db", s.step},
          {"mode", options.album ? "album" : "track"},
          {"dry_run", options.dry_run},
          {"search", search_mode_name(s.search)},
          {"jobs", s.jobs},
          {"ceiling_db", s.ceiling_db},
          {"dither", options.dither ? "tpdf" : "off"},
          {"keep_metadata", options.keep_metadata},
          {"gains_from_reports", !options.gain_reports.empty()},
          {"output_dir", options.output_dir}}},
        {"encoder", {{"kind", request.encoder.kind}, {"executable", request.encoder.executable}}},
        {"end", end_name(outcome.end)},
        {"written", outcome.written},
        {"files", std::move(files)},
    };
    report["album_gain_db"] =
        outcome.album_gain ? nlohmann::json(*outcome.album_gain) : nlohmann::json(nullptr);
    if (!outcome.error.empty()) report["error"] = outcome.error;
    return report;
}

}  // namespace

int run(const RunOptions& options) {
    RunRequest request;
    const ExpandedInputs inputs = expand_inputs(options.paths);
    bool bad_input = !inputs.problems.empty();
    for (const auto& [path, problem] : inputs.problems)
        print_error(path, problem);
    request.files = inputs.files;
    for (const auto& f : request.files) {
        if (auto problem = encode_input_problem(f)) {
            print_error(utf8_text(f), *problem);
            bad_input = true;
        }
    }
    if (bad_input) return EXIT_FAILED;

    if (!options.gain_reports.empty()) {
        request.known_gains =
            gains_from_reports(request.files, options.gain_reports, options.settings);
        if (!request.known_gains) return EXIT_FAILED;
    } else {
        const auto encoder = select_encoder("");
        if (!encoder) {
            print_error("encoder", encoder_missing_message());
            return EXIT_NO_ENCODER;
        }
        request.encoder = *encoder;
    }
    request.sp_per_min = options.settings.sp_per_min;
    request.isp_per_min = options.settings.isp_per_min;
    request.step = options.settings.step;
    request.jobs = options.settings.jobs;
    request.search = options.settings.search;
    request.album = options.album;
    request.dry_run = options.dry_run;
    request.output_dir = options.output_dir;
    request.ceiling_db = options.settings.ceiling_db;
    request.dither = options.dither ? Dither::tpdf : Dither::off;
    request.keep_metadata = options.keep_metadata;

    TerminalEvents events(request.files.size(), options.json);
    RunOutcome outcome;
    {
        const StopScope stoppable;
        outcome = run_batch(request, run_control().context(events));
    }
    events.end_line();
    exit_if_stopped();

    if (options.json) {
        std::cout << json_text(json_report(options, request, outcome, events.per_file)) << '\n';
    } else {
        print_table(request, outcome, events.per_file);
        if (outcome.album_gain) fmt::print("album gain: {:+.2f} dB\n", *outcome.album_gain);
        fmt::print("clip ceiling: {}\n", dbtp_text(options.settings.ceiling_db));
    }
    if (outcome.end == RunOutcome::End::failed) print_error("run", outcome.error);
    if (outcome.end == RunOutcome::End::cancelled) print_error("run", "interrupted");

    const char* good = options.dry_run ? "ok" : "done";
    const bool all_good =
        (outcome.end == RunOutcome::End::completed || outcome.end == RunOutcome::End::dry_run) &&
        std::all_of(outcome.files.begin(), outcome.files.end(),
                    [good](const FileOutcome& f) { return f.status == good; });
    return all_good ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vandrel::cli
