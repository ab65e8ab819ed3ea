// How far the run's time left (the progress bar's pace, as both front ends show it)
// strays from the time that was really left: runs an album with verify through the
// engine and the real encoder, notes the bar and each stage as they come, and compares
// at every bar movement the time shown left with the time the run then still took.
//
//   bench_estimate_accuracy [--codecs LIST] [--trace] OUT_DIR STEP JOBS WAV...
//
// --codecs searches those codecs at once (a list as the command line takes it, e.g.
// aac,opus). --trace prints every look at the bar with what the estimate then stood on:
// the lane time done and left, the lanes the searches keep busy, the encodes under way
// and the searches open (of an estimate fed the same events beside the run's own, which
// takes each gain as one codec's encode).
//
// Looks at the bar every quarter second, as the front ends redraw their time left, and
// prints per stage (pass 1, pass 2, verify) the ratio of shown to real time left: median
// and the extremes, from 10 % of the run on (before that no pace is known), leaving out
// the last second. A bar at its end while work remains shows no time left: ratio 0.
// The last line says whether every ratio lay within a factor of two.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/batch_run.h"
#include "engine/clip_metrics.h"
#include "engine/run_estimate.h"
#include "engine/search/iteration.h"
#include "host/text.h"
#include "toolchain/codecs.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double at;        // seconds since the start
    double fraction;  // the bar
    vandrel::FileStage stage;
    vandrel::RunEstimate::Inputs inputs;  // the mirror's
};

// Keeps the bar and the stage as a front end sees them, and feeds a second estimate
// (the mirror) the search's and the checks' events, to show what the bar stands on.
class Recorder : public vandrel::RunEvents {
public:
    Recorder(const vandrel::RunRequest& request, vandrel::RunEstimate mirror)
        : spec_(request.search_spec), mirror_(std::move(mirror)) {}

    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}
    void set_progress_text(const std::string&) override {}
    void set_progress(double fraction) override {
        const std::lock_guard lock(mutex_);
        bar_ = fraction;
    }
    // What a front end would show now.
    void sample() {
        const std::lock_guard lock(mutex_);
        mirror_.at(seconds());
        mirror_.processor_time(vandrel::processor_seconds());
        samples.push_back({seconds(), bar_, stage_, mirror_.inputs()});
    }
    void file_stage(std::size_t i, vandrel::FileStage stage) override {
        const std::lock_guard lock(mutex_);
        mirror_.at(seconds());
        if (stage == vandrel::FileStage::analysed) mirror_.search_over(i);
        if (stage == vandrel::FileStage::analysing || stage == vandrel::FileStage::writing ||
            stage == vandrel::FileStage::verifying)
            stage_ = stage;
    }
    void iteration_measured(std::size_t i, int k, double, const vandrel::ClipMetrics& m) override {
        const std::lock_guard lock(mutex_);
        mirror_.at(seconds());
        mirror_.iteration(i, k, m, spec_.passes(m));
    }
    void iteration_progress(std::size_t i, int k, double fraction) override {
        const std::lock_guard lock(mutex_);
        mirror_.at(seconds());
        mirror_.partial(i, k, fraction);
    }
    void file_verified(std::size_t i) override {
        const std::lock_guard lock(mutex_);
        mirror_.at(seconds());
        mirror_.verified(i);
    }
    double seconds() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }

    std::vector<Sample> samples;

private:
    vandrel::SearchSpec spec_;
    std::mutex mutex_;
    vandrel::RunEstimate mirror_;
    double bar_ = 0.0;
    vandrel::FileStage stage_ = vandrel::FileStage::analysing;
    Clock::time_point started_ = Clock::now();
};

const char* stage_name(vandrel::FileStage s) {
    if (s == vandrel::FileStage::writing) return "pass 2";
    if (s == vandrel::FileStage::verifying) return "verify";
    return "pass 1";
}

void print_trace(const std::vector<Sample>& samples, double total) {
    fmt::print("{:>6} {:>6} {:>7} {:>7} {:>6} {:7} {:>7} {:>7} {:>5} {:>5} {:>5} {:>4} {:>5}\n",
               "t", "bar", "shown", "real", "ratio", "stage", "done", "left", "lanes", "new",
               "under", "open", "cores");
    for (const Sample& s : samples) {
        const auto shown = vandrel::seconds_left_at(s.fraction, s.at);
        const double real = total - s.at;
        fmt::print(
            "{:6.2f} {:6.3f} {:>7} {:7.1f} {:>6} {:7} {:7.3f} {:7.3f} {:5.1f} {:5.1f} "
            "{:5} {:4} {:5.1f}\n",
            s.at, s.fraction, shown ? fmt::format("{:.1f}", *shown) : "-", real,
            shown && real > 0 ? fmt::format("{:.2f}", *shown / real) : "-", stage_name(s.stage),
            s.inputs.done, s.inputs.remaining, s.inputs.search_lanes, s.inputs.per_new_file,
            s.inputs.under_way, s.inputs.open, s.inputs.lanes_to_have);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vandrel::RunRequest request;
    bool trace = false;
    while (!args.empty() && args.front().starts_with("--")) {
        if (args.front() == "--trace") {
            trace = true;
            args.erase(args.begin());
        } else if (args.front() == "--codecs" && args.size() > 1) {
            request.codecs.searched = vandrel::parse_codec_list(args[1]);
            args.erase(args.begin(), args.begin() + 2);
        } else {
            break;
        }
    }
    if (args.size() < 4) {
        fmt::print(stderr, "usage: {} [--codecs LIST] [--trace] OUT_DIR STEP JOBS WAV...\n",
                   argv[0]);
        return 2;
    }
    if (const auto problem = request.codecs.problem()) {
        fmt::print(stderr, "{}\n", *problem);
        return 2;
    }
    request.output_dir = args[0];
    request.search_spec.step = std::stod(args[1]);
    request.jobs = static_cast<std::size_t>(std::stoul(args[2]));
    for (std::size_t i = 3; i < args.size(); ++i)
        request.files.push_back(vandrel::path_from_utf8(args[i]));
    request.encoder = {vandrel::ENCODER_LIBFDK, VANDREL_BUNDLED_FFMPEG};
#ifndef _WIN32
    // The run looks for its decoding ffmpeg on PATH or beside its own program, which this
    // one is not: the bundled one goes first on PATH.
    std::string path = std::filesystem::path(VANDREL_BUNDLED_FFMPEG).parent_path().string();
    if (const char* was = std::getenv("PATH")) {
        path += ':';
        path += was;
    }
    setenv("PATH", path.c_str(), 1);
#endif
    request.verify = true;
    request.loudness = true;
    request.clip_maps = true;

    vandrel::RunEstimate mirror(request.files.size(), request.search_spec,
                                request.search == vandrel::SearchMode::fast,
                                request.checks_delivery(), true, request.jobs);
    mirror.codecs(request.codecs.searched.size(), request.codecs.searched.size());
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const vandrel::SourceAudio source = vandrel::open_source(request.files[i]);
        mirror.weigh(i, source.seconds() * source.channels);
    }
    Recorder events(request, std::move(mirror));
    vandrel::RunControl control;
    std::atomic<bool> over{false};
    std::thread sampler([&] {
        while (!over.load()) {
            events.sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    const vandrel::RunOutcome out = vandrel::run_batch(request, control.context(events));
    const double total = events.seconds();
    over = true;
    sampler.join();
    if (out.end != vandrel::RunOutcome::End::completed) {
        fmt::print(stderr, "the run did not complete: {}\n", out.error);
        return 1;
    }

    std::map<std::string, std::vector<double>> ratios;
    std::map<std::string, std::pair<double, double>> spans;  // first and last sample's time
    for (const Sample& s : events.samples) {
        const double real_left = total - s.at;
        const auto shown = vandrel::seconds_left_at(s.fraction, s.at);
        if (!shown || s.at < 0.10 * total || real_left < 1.0) continue;
        const std::string name = stage_name(s.stage);
        ratios[name].push_back(*shown / real_left);
        auto [it, fresh] = spans.try_emplace(name, s.at, s.at);
        if (!fresh) it->second.second = s.at;
    }
    if (trace) print_trace(events.samples, total);
    fmt::print("{} files, step {} dB, {} job(s), codecs {}, verify: {:.1f} s in all\n",
               request.files.size(), request.search_spec.step, request.jobs,
               vandrel::codec_list_text(request.codecs.searched), total);
    fmt::print("{:8} {:>14} {:>8} {:>8} {:>8} {:>8}\n", "stage", "time span (s)", "samples", "min",
               "median", "max");
    bool within = true;
    for (auto& [name, r] : ratios) {
        std::sort(r.begin(), r.end());
        within &= r.front() >= 0.5 && r.back() <= 2.0;
        fmt::print("{:8} {:>6.1f}-{:<7.1f} {:>8} {:>8.2f} {:>8.2f} {:>8.2f}\n", name,
                   spans[name].first, spans[name].second, r.size(), r.front(), r[r.size() / 2],
                   r.back());
    }
    fmt::print("every moment within 2x: {}\n", within ? "yes" : "NO");
    return 0;
}
