// vandrel-cli run: the window's batch run over files and folders, with a live progress
// line on a terminal, an optional verification of what is delivered, and a closing
// report as a table, JSON, CSV or TSV.

#include <fmt/format.h>

#if defined(_WIN32)
#include <io.h>
#define VANDREL_STDERR_IS_TERMINAL() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define VANDREL_STDERR_IS_TERMINAL() (isatty(STDERR_FILENO) == 1)
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/commands.h"
#include "cli/gain_reports.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "cli/report.h"
#include "cli/table_format.h"
#include "engine/batch_run.h"
#include "engine/clip_metrics.h"
#include "engine/delivery_check.h"
#include "engine/gain.h"
#include "engine/loudness.h"
#include "host/text.h"
#include "toolchain/discovery.h"
#include "toolchain/tool_version.h"

namespace vandrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// What the search of one file measured, by gain on the step grid.
struct FileProgress {
    int iterations = 0;
    std::map<double, ClipMetrics> measured;
};

// What the verification of one file found.
struct Verification {
    double gain_encoded = 0.0;  // 0 for a written copy; the applied gain in a dry run
    std::optional<DeliveryCheck> check;
    std::optional<Loudness> loudness;  // of the decoded encode
    std::string error;
};

// Shows the run as it goes: on a terminal one line rewritten in place (and every half
// second, so the clock moves during a long encode), elsewhere each progress text on a
// line of its own.
class TerminalEvents : public RunEvents {
public:
    TerminalEvents(const RunRequest& request, bool verify, bool show_lines, bool quiet)
        : per_file(request.files.size()),
          estimate_(request.files.size(), request.step, request.ceiling_db,
                    request.search == SearchMode::fast, verify),
          thresholds_{request.sp_per_min, request.isp_per_min},
          live_(VANDREL_STDERR_IS_TERMINAL() && !quiet),
          show_lines_(show_lines && !quiet),
          started_(Clock::now()) {
        if (live_) ticker_ = std::thread([this] { tick(); });
    }

    ~TerminalEvents() override { end_line(); }

    void mark_file(std::size_t i, std::optional<std::string> status,
                   std::optional<std::string>) override {
        const std::lock_guard lock(mutex_);
        if (status == "analyzing") pass_ = "pass 1";
        if (status == "writing") pass_ = "pass 2";
        if (status == "ok" && pass_ == "pass 1") estimate_.search_over(i);
    }

    void set_progress_text(const std::string& text) override {
        const std::lock_guard lock(mutex_);
        show_text(text);
    }

    void set_progress(double) override {}  // the estimate below moves with every encode

    void iteration_measured(std::size_t i, int k, double gain_db, const ClipMetrics& m) override {
        const std::lock_guard lock(mutex_);
        per_file[i].iterations = std::max(per_file[i].iterations, k + 1);
        per_file[i].measured[grid_value(gain_db)] = m;
        estimate_.iteration(
            i, k, m, m.sp_per_min <= thresholds_.first && m.isp_per_min <= thresholds_.second);
        detail_ = fmt::format("iter {} {} SP {:.1f} ISP {:.1f}/min", k, gain_text(gain_db),
                              m.sp_per_min, m.isp_per_min);
        if (live_) redraw();
    }

    void iteration_progress(std::size_t i, int k, double fraction) override {
        const std::lock_guard lock(mutex_);
        estimate_.partial(i, k, fraction);
        if (live_) redraw();
    }

    void verifying(std::size_t n, std::size_t count, const std::string& name) {
        begin_step("verify", fmt::format("[{}/{}] verifying  {}", n, count, name));
    }

    void reading_loudness(std::size_t n, std::size_t count, const std::string& name) {
        begin_step("loudness", fmt::format("[{}/{}] loudness  {}", n, count, name));
    }

    void verified() {
        const std::lock_guard lock(mutex_);
        estimate_.verified();
        if (live_) redraw();
    }

    void end_line() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (ticker_.joinable()) ticker_.join();
        const std::lock_guard lock(mutex_);
        if (live_ && drawn_) write_stderr("\n");
        drawn_ = false;
    }

    std::vector<FileProgress> per_file;

private:
    // A step after the search (loudness, verification) and its text.
    void begin_step(const char* pass, const std::string& text) {
        const std::lock_guard lock(mutex_);
        pass_ = pass;
        show_text(text);
    }

    // Called with the mutex held.
    void show_text(const std::string& text) {
        text_ = text;
        detail_.clear();
        if (live_) {
            redraw();
        } else if (show_lines_) {
            write_stderr(text + "\n");
        }
    }

    void tick() {
        std::unique_lock lock(mutex_);
        while (
            !wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) {
            if (drawn_) redraw();
        }
    }

    // "37%  0:42 ETA 1:13  pass 1  [2/4] analyzing  Song.wav  |  iter 5 ...", cut to
    // the terminal's width. Called with the mutex held.
    void redraw() {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        const auto left = estimate_.seconds_left(elapsed);
        std::string line =
            fmt::format("{:3d}%  {} ETA {}  {}{}", static_cast<int>(estimate_.fraction() * 100.0),
                        clock_text(elapsed), left ? clock_text(*left) : "-:--",
                        pass_.empty() ? "" : pass_ + "  ", text_);
        if (!detail_.empty()) line += "  |  " + detail_;
        write_stderr("\r\033[K" + fit_to_width(line, terminal_columns()));
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
    RunEstimate estimate_;
    std::pair<double, double> thresholds_;
    bool live_;
    bool show_lines_;
    bool drawn_ = false;
    bool stopping_ = false;
    Clock::time_point started_;
    std::string pass_;
    std::string text_;
    std::string detail_;
};

// One file's line of the report, whatever its format.
struct FileReport {
    std::string file;
    std::string status;
    std::optional<double> own_gain;  // its own safe gain
    std::optional<double> gain;      // the gain applied (the album gain in album mode)
    bool sets_album_gain = false;    // its own gain is the album gain
    int encodes = 0;
    std::optional<ClipMetrics> search_metrics;  // measured by its search at its own gain
    std::optional<Loudness> source_loudness;
    std::optional<std::filesystem::path> output;
    CopyMetadata metadata;  // what its copy kept of its metadata, when one was written
    std::string error;
    std::optional<Verification> verification;
};

// The status a file ended with: the engine's last mark, named for a run that stopped
// before the file was through.
std::string final_status(const std::string& marked, RunOutcome::End end) {
    const bool stopped = end == RunOutcome::End::cancelled || end == RunOutcome::End::failed;
    if (stopped && marked.empty()) return "not started";
    if (end == RunOutcome::End::cancelled && (marked == "analyzing" || marked == "writing"))
        return "cancelled";
    if (end == RunOutcome::End::failed && marked == "analyzing") return "error";
    return marked;
}

std::vector<FileReport> file_reports(const RunRequest& request, const RunOutcome& outcome,
                                     const std::vector<FileProgress>& progress,
                                     const std::vector<std::optional<Verification>>& checks,
                                     const std::vector<std::optional<Loudness>>& loudness) {
    std::vector<FileReport> reports;
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const FileOutcome& f = outcome.files[i];
        FileReport r;
        r.file = utf8_text(request.files[i]);
        r.status = final_status(f.status, outcome.end);
        r.own_gain = f.own_gain;
        r.gain = f.gain;
        r.sets_album_gain = outcome.album_gain && f.own_gain &&
                            grid_value(*f.own_gain) == grid_value(*outcome.album_gain);
        r.encodes = f.own_gain ? f.measurements : progress[i].iterations;
        if (f.own_gain) {
            const auto m = progress[i].measured.find(grid_value(*f.own_gain));
            if (m != progress[i].measured.end()) r.search_metrics = m->second;
        }
        r.output = f.output;
        r.metadata = f.metadata;
        r.error = f.error;
        r.source_loudness = loudness[i];
        r.verification = checks[i];
        if (r.verification) {
            if (!r.verification->error.empty()) {
                r.status = "error";
                r.error = r.verification->error;
            } else if (r.verification->check && !r.verification->check->within_thresholds) {
                r.status = "verify failed";
            }
        }
        reports.push_back(std::move(r));
    }
    return reports;
}

// Encodes and decodes each written copy (in a dry run: each source at its applied gain)
// once more. Stops at Cancel; a failed encode fails that file only.
std::vector<std::optional<Verification>> verify_pass(const RunRequest& request,
                                                     const RunOutcome& outcome,
                                                     TerminalEvents& events, const RunContext& ctx,
                                                     bool loudness) {
    std::vector<std::optional<Verification>> checks(request.files.size());
    const std::string ffmpeg = find_ffmpeg();
    const DeliveryLimits limits{request.sp_per_min, request.isp_per_min, request.ceiling_db};
    std::size_t n = 0;
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const FileOutcome& f = outcome.files[i];
        const bool written = f.output.has_value();
        if (!f.gain || (!written && !request.dry_run)) continue;
        if (ctx.cancel_requested.load()) break;
        const auto& file = written ? *f.output : request.files[i];
        events.verifying(++n, request.files.size(), utf8_text(file.filename()));
        Verification v;
        v.gain_encoded = written ? 0.0 : *f.gain;
        auto decoded_loudness = [&v, loudness](const std::filesystem::path& decoded) {
            if (loudness) v.loudness = measure_loudness(decoded);
        };
        try {
            v.check = check_delivery(file, v.gain_encoded, request.encoder, ffmpeg, limits, ctx,
                                     decoded_loudness);
            if (!v.check) break;  // cancelled
        } catch (const std::exception& e) {
            v.error = std::string("verification failed: ") + e.what();
        }
        events.verified();
        checks[i] = std::move(v);
    }
    return checks;
}

// The loudness of every analysed source, read once the search is over (never inside it).
// Stops at Cancel; a file that cannot be read has none.
std::vector<std::optional<Loudness>> loudness_pass(const RunRequest& request,
                                                   const RunOutcome& outcome,
                                                   TerminalEvents& events, const RunContext& ctx) {
    std::vector<std::optional<Loudness>> figures(request.files.size());
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        if (!outcome.files[i].own_gain) continue;
        if (ctx.cancel_requested.load()) break;
        events.reading_loudness(i + 1, request.files.size(),
                                utf8_text(request.files[i].filename()));
        try {
            figures[i] = measure_loudness(request.files[i]);
        } catch (const std::exception&) {
            // The search read this file moments ago; a failure now leaves the figure out.
        }
    }
    return figures;
}

std::string optional_lufs_text(const std::optional<Loudness>& l) {
    return l ? lufs_text(l->integrated_lufs) : "-";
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

std::string optional_gain_text(const std::optional<double>& gain) {
    return gain ? gain_text(*gain) : "-";
}

void print_table(const std::vector<FileReport>& files, const RunOutcome& outcome,
                 const RunOptions& options) {
    std::size_t width = 4;
    for (const auto& f : files)
        width = std::max(width, utf8_text(path_from_utf8(f.file).filename()).size());
    const auto row = [width](const std::string& name, const std::string& own,
                             const std::string& gain, const std::string& sp_rate,
                             const std::string& sp_peak, const std::string& isp_rate,
                             const std::string& isp_peak, const std::string& encodes,
                             const std::string& lufs, const std::string& status,
                             const std::string& where) {
        fmt::print(
            "{:<{}}  {:>10}  {:>9}  {:>8}  {:>11}  {:>8}  {:>11}  {:>4}  {:>6}  {:<13}  {}\n", name,
            width, own, gain, sp_rate, sp_peak, isp_rate, isp_peak, encodes, lufs, status, where);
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
        row(utf8_text(path_from_utf8(f.file).filename()),
            optional_gain_text(f.own_gain) + (f.sets_album_gain ? "*" : " "),
            optional_gain_text(f.gain), sp_rate, sp_peak, isp_rate, isp_peak,
            std::to_string(f.encodes), optional_lufs_text(f.source_loudness),
            f.status.empty() ? "-" : f.status, f.output ? utf8_text(*f.output) : f.error);
    }
    fmt::print(
        "figures: each file's own search at its own gain; LUFS: the source's integrated "
        "loudness\n");
    if (outcome.album_gain) {
        fmt::print("album gain: {} (* sets it)\n", gain_text(*outcome.album_gain));
    }
    fmt::print("clip ceiling: {}\n", dbtp_text(options.settings.ceiling_db));

    if (!options.verify) return;
    fmt::print("\ndelivered ({}):\n", options.dry_run ? "each source encoded at its applied gain"
                                                      : "each written copy encoded once more");
    fmt::print("{:<{}}  {:>9}  {:>8}  {:>11}  {:>8}  {:>11}  {:>6}  {}\n", "FILE", width, "ENCODED",
               "SP/MIN", "SP PEAK", "ISP/MIN", "ISP PEAK", "LUFS", "RESULT");
    for (const FileReport& f : files) {
        if (!f.verification) continue;
        const Verification& v = *f.verification;
        const std::string name = utf8_text(path_from_utf8(f.file).filename());
        if (!v.check) {
            fmt::print("{:<{}}  {:>9}  {}\n", name, width, gain_text(v.gain_encoded), v.error);
            continue;
        }
        const ClipMetrics& m = v.check->metrics;
        fmt::print("{:<{}}  {:>9}  {:>8.1f}  {:>11}  {:>8.1f}  {:>11}  {:>6}  {}\n", name, width,
                   gain_text(v.gain_encoded), m.sp_per_min, dbfs_text(m.sp_max_db), m.isp_per_min,
                   dbtp_text(m.isp_max_db), optional_lufs_text(v.loudness),
                   v.check->within_thresholds ? "within thresholds" : "ABOVE thresholds");
    }
}

nlohmann::json optional_number(const std::optional<double>& value) {
    return value ? nlohmann::json(grid_value(*value)) : nlohmann::json(nullptr);
}

nlohmann::json optional_loudness_json(const std::optional<Loudness>& l) {
    return l ? loudness_json(*l) : nlohmann::json(nullptr);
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

nlohmann::json json_report(const RunOptions& options, const RunRequest& request,
                           const RunOutcome& outcome, const std::vector<FileReport>& reports,
                           const std::string& end) {
    nlohmann::json files = nlohmann::json::array();
    for (const FileReport& f : reports) {
        nlohmann::json j = {{"file", f.file},
                            {"status", f.status},
                            {"own_gain_db", optional_number(f.own_gain)},
                            {"gain_db", optional_number(f.gain)},
                            {"gain_text", f.gain ? nlohmann::json(gain_text(*f.gain)) : nullptr},
                            {"sets_album_gain", f.sets_album_gain},
                            {"iterations", f.encodes}};
        j["search_metrics"] =
            f.search_metrics ? metrics_json(*f.search_metrics) : nlohmann::json(nullptr);
        j["output"] = f.output ? nlohmann::json(utf8_text(*f.output)) : nlohmann::json(nullptr);
        j["metadata"] = f.output ? metadata_json(f.metadata) : nlohmann::json(nullptr);
        if (options.loudness) j["source_loudness"] = optional_loudness_json(f.source_loudness);
        if (options.verify) j["delivered"] = verification_json(f.verification);
        if (!f.error.empty()) j["error"] = f.error;
        files.push_back(std::move(j));
    }
    const SearchSettings& s = options.settings;
    nlohmann::json report = report_head();
    report.update(nlohmann::json{
        {"settings",
         {{"sp_per_min", s.sp_per_min},
          {"isp_per_min", s.isp_per_min},
          {"step_db", s.step},
          {"mode", options.album ? "album" : "track"},
          {"dry_run", options.dry_run},
          {"verify", options.verify},
          {"loudness", options.loudness},
          {"search", search_mode_name(s.search)},
          {"jobs", s.jobs},
          {"ceiling_db", s.ceiling_db},
          {"dither", options.dither ? "tpdf" : "off"},
          {"keep_metadata", options.keep_metadata},
          {"gains_from_reports", !options.gain_reports.empty()},
          {"output_dir", options.output_dir}}},
        {"encoder", nullptr},
        {"end", end},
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

void print_delimited(const std::vector<FileReport>& files, Format format) {
    std::vector<std::string> header = {"file",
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
    fmt::print("{}", delimited_row(header, format));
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
        fmt::print("{}", delimited_row(row, format));
    }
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
    }
    if (options.gain_reports.empty() || options.verify) {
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

    TerminalEvents events(request, options.verify, options.format == Format::table, options.quiet);
    RunOutcome outcome;
    std::vector<std::optional<Verification>> checks(request.files.size());
    std::vector<std::optional<Loudness>> loudness(request.files.size());
    bool cancelled_after_run = false;  // during the loudness or verification pass
    {
        const StopScope stoppable;
        const RunContext ctx = run_control().context(events);
        outcome = run_batch(request, ctx);
        const bool ran =
            outcome.end == RunOutcome::End::completed || outcome.end == RunOutcome::End::dry_run;
        if (options.loudness && ran) loudness = loudness_pass(request, outcome, events, ctx);
        if (options.verify && ran) {
            checks = verify_pass(request, outcome, events, ctx, options.loudness);
        }
        cancelled_after_run = ran && ctx.cancel_requested.load();
    }
    events.end_line();
    exit_if_stopped();

    const auto reports = file_reports(request, outcome, events.per_file, checks, loudness);
    for (const FileReport& f : reports) {
        for (const DroppedChunk& d : f.metadata.dropped)
            print_warning(f.file,
                          fmt::format("chunk \"{}\" not kept in the copy: {}", d.id, d.why));
    }
    const std::string end = cancelled_after_run ? "cancelled" : end_name(outcome.end);
    const bool report_written = finish_report([&] {
        switch (options.format) {
            case Format::json:
                std::cout << json_text(json_report(options, request, outcome, reports, end))
                          << '\n';
                break;
            case Format::csv:
            case Format::tsv:
                print_delimited(reports, options.format);
                break;
            case Format::table:
                print_table(reports, outcome, options);
                break;
        }
    });
    if (outcome.end == RunOutcome::End::failed) print_error("run", outcome.error);
    if (outcome.end == RunOutcome::End::cancelled || cancelled_after_run)
        print_error("run", "interrupted");

    const char* good = options.dry_run ? "ok" : "done";
    const bool all_good = report_written && end != "cancelled" && end != "failed" &&
                          std::all_of(reports.begin(), reports.end(),
                                      [good](const FileReport& f) { return f.status == good; });
    return all_good ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vandrel::cli
