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
#include <set>
#include <thread>
#include <type_traits>

#include "cli/commands.h"
#include "cli/delivery_report_file.h"
#include "cli/gain_reports.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "cli/report.h"
#include "engine/batch_run.h"
#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/output/staged_file.h"
#include "engine/output/targets.h"
#include "host/file_replace.h"
#include "host/text.h"
#include "report/clip_map_svg.h"
#include "report/run_report.h"
#include "toolchain/discovery.h"

namespace vandrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Shows the run as it goes: on a terminal one line rewritten in place (and every half
// second, so the clock moves during a long encode), elsewhere each progress text on a
// line of its own.
class TerminalEvents : public RunEvents {
public:
    TerminalEvents(const RunRequest& request, bool show_lines, bool quiet)
        : files_(request.files),
          live_(VANDREL_STDERR_IS_TERMINAL() && !quiet),
          show_lines_(show_lines && !quiet),
          started_(Clock::now()) {
        if (live_) ticker_ = std::thread([this] { tick(); });
    }

    ~TerminalEvents() override { end_line(); }

    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}

    void file_stage(std::size_t i, FileStage stage) override {
        const std::lock_guard lock(mutex_);
        under_way_.stage(i, stage);
        if (stage == FileStage::analysing) pass_ = "pass 1";
        if (stage == FileStage::writing) pass_ = "pass 2";
        if (stage == FileStage::verifying) pass_ = "verify";
    }

    void set_progress_text(const std::string& text) override {
        const std::lock_guard lock(mutex_);
        show_text(text);
    }

    // The engine's estimate of the share of the run done.
    void set_progress(double fraction) override {
        const std::lock_guard lock(mutex_);
        fraction_ = fraction;
        if (live_) redraw();
    }

    void iteration_measured(std::size_t i, int k, double gain_db, const ClipMetrics& m) override {
        const std::lock_guard lock(mutex_);
        // With several pipelines the files' figures come in turns: the text names the
        // file whose figures follow it.
        text_ = fmt::format("[{}/{}] analyzing  {}", i + 1, files_.size(),
                            utf8_text(files_[i].filename()));
        detail_ = fmt::format("iter {} {} SP {:.1f}/min ISP {:.1f}/min", k, gain_text(gain_db),
                              m.sp_per_min, m.isp_per_min);
        // Beside the files under way, the figures say whose they are.
        if (under_way_.several()) detail_ = utf8_text(files_[i].filename()) + " " + detail_;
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

private:
    // Called with the mutex held.
    void show_text(const std::string& text) {
        text_ = text;
        detail_.clear();
        if (live_) {
            redraw();
        } else if (show_lines_) {
            write_stderr(report::printable(text) + "\n");
        }
    }

    void tick() {
        std::unique_lock lock(mutex_);
        while (
            !wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) {
            if (drawn_) redraw();
        }
    }

    // "37%  0:42 ETA 1:13  pass 1  [2/4] analyzing  Song.wav  |  iter 5 ...", or with
    // several files under way "... pass 1  3 running: a.wav, b.wav, c.wav  |  b.wav iter
    // 5 ...", cut to the terminal's width. Called with the mutex held.
    void redraw() {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        const auto left = seconds_left_at(fraction_, elapsed);
        // With several files under way the line names them all, not the last begun.
        const std::string running = under_way_.text(files_);
        std::string line =
            fmt::format("{:3d}%  {} ETA {}  {}{}", static_cast<int>(fraction_ * 100.0),
                        clock_text(elapsed), left ? clock_text(*left) : "-:--",
                        pass_.empty() ? "" : pass_ + "  ", running.empty() ? text_ : running);
        if (!detail_.empty()) line += "  |  " + detail_;
        write_stderr("\r\033[K" + fit_to_width(report::printable(line), terminal_columns()));
        std::fflush(stderr);
        drawn_ = true;
    }

    const std::vector<std::filesystem::path>& files_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
    double fraction_ = 0.0;
    FilesUnderWay under_way_;
    bool live_;
    bool show_lines_;
    bool drawn_ = false;
    bool stopping_ = false;
    Clock::time_point started_;
    std::string pass_;
    std::string text_;
    std::string detail_;
};

// A folder that takes no clip map shows before any encode: it is made, and a file is
// made in it and removed again. Says what failed.
bool clip_map_folder_usable(const std::string& dir) {
    const std::filesystem::path folder = path_from_utf8(dir);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    try {
        if (ec) throw std::filesystem::filesystem_error("cannot make the folder", folder, ec);
        const PartFile probe(folder);
    } catch (const std::filesystem::filesystem_error& e) {
        print_error(
            dir, std::string("no clip map can be written there: ") + one_line(e.code().message()));
        return false;
    }
    return true;
}

// The SVG picture of each file's clip maps in `dir` (see picture_names), titled with
// the file's path; each file's outcome records where its picture went. Says what
// failed.
bool write_clip_maps(const RunRequest& request, RunOutcome& outcome, const std::string& dir) {
    const std::filesystem::path folder = path_from_utf8(dir);
    std::vector<std::size_t> drawn;
    std::vector<std::filesystem::path> sources;
    for (std::size_t i = 0; i < request.files.size() && i < outcome.files.size(); ++i) {
        const FileOutcome& f = outcome.files[i];
        if (!f.clip_map_at_zero && !f.clip_map_delivered && f.codec_clip_maps.empty()) continue;
        drawn.push_back(i);
        sources.push_back(request.files[i]);
    }
    const auto names = picture_names(sources, folder, ".svg");
    bool good = true;
    for (std::size_t d = 0; d < drawn.size(); ++d) {
        FileOutcome& f = outcome.files[drawn[d]];
        const auto target = folder / names[d];
        try {
            write_file_staged(target, report::file_clip_map_svg(f, utf8_text(sources[d]),
                                                                request.search_spec.ceiling_db));
            f.clip_map_file = target;
        } catch (const std::exception& e) {
            print_error(utf8_text(target), std::string("clip map not written: ") + e.what());
            good = false;
        }
    }
    return good;
}

}  // namespace

int run(const RunOptions& options) {
    RunRequest request = options.request;
    const ExpandedInputs inputs = expand_inputs(options.paths);
    bool bad_input = !inputs.problems.empty();
    for (const auto& [path, problem] : inputs.problems)
        print_error(path, problem);
    for (const auto& [dropped, kept] : inputs.duplicates)
        print_warning(utf8_text(dropped), "the same file as " + utf8_text(kept) + "; taken once");
    request.files = inputs.files;
    for (const auto& f : request.files) {
        if (auto problem = encode_input_problem(f)) {
            print_error(utf8_text(f), *problem);
            bad_input = true;
        }
    }
    if (bad_input) return EXIT_FAILED;
    if (!options.delivery_report.empty()) {
        if (const std::string problem = delivery_report_name_problem(options.delivery_report);
            !problem.empty()) {
            print_error("--report", problem);
            return EXIT_USAGE;
        }
    }

    if (!options.gain_reports.empty()) {
        request.known_gains = gains_from_reports(request.files, options.gain_reports, request);
        if (!request.known_gains) return EXIT_FAILED;
    }
    if (auto status =
            refuse_codec_plan(request.codecs, request.searched_codecs_encode(), request.encoder))
        return *status;
    if (!options.clip_map_dir.empty()) {
        if (request.known_gains && !request.verify) {
            print_warning("--clip-map",
                          "no clip maps: with --gains no search runs (--verify draws the "
                          "delivered copies' maps)");
        } else if (!clip_map_folder_usable(options.clip_map_dir)) {
            return EXIT_FAILED;
        }
    }

    TerminalEvents events(request, options.format == Format::table, options.quiet);
    RunOutcome outcome;
    {
        const StopScope stoppable;
        const RunContext ctx = run_control().context(events);
        outcome = run_batch(request, ctx);
    }
    events.end_line();
    exit_if_stopped();

    for (const report::FileReport& f : report::file_reports(request, outcome)) {
        for (const DroppedChunk& d : f.metadata.dropped)
            print_warning(f.file,
                          fmt::format("chunk \"{}\" not kept in the copy: {}", d.id, d.why));
    }
    const bool maps_written =
        options.clip_map_dir.empty() || write_clip_maps(request, outcome, options.clip_map_dir);
    const bool delivery_written =
        options.delivery_report.empty() ||
        write_delivery_report_file(request, outcome, options.delivery_report);
    const bool report_written = finish_report([&] {
        write_stdout(report::run_report_text(
            request, outcome, options.format,
            options.for_spreadsheet ? report::Reader::spreadsheet : report::Reader::script));
    });
    if (outcome.end == RunOutcome::End::failed) print_error("run", outcome.error);
    // "Done -- 2 file(s) written" says nothing of the files that were not.
    const auto failed =
        std::count_if(outcome.files.begin(), outcome.files.end(), [](const auto& f) {
            return f.stage == FileStage::failed || f.stage == FileStage::verify_failed;
        });
    if (failed > 0) {
        print_error("run", fmt::format("{} of {} file(s) failed (see the report)", failed,
                                       outcome.files.size()));
    }
    if (outcome.end == RunOutcome::End::cancelled) print_error("run", "interrupted");

    const bool all_good = report_written && maps_written && delivery_written &&
                          report::run_all_good(request, outcome);
    return all_good ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vandrel::cli
