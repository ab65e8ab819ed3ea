// How far the run's time left (the progress bar's pace, as both front ends show it)
// strays from the time that was really left: runs an album with verify through the
// engine and the real encoder, notes the bar and each stage as they come, and compares
// at every bar movement the time shown left with the time the run then still took.
//
//   bench_estimate_accuracy OUT_DIR STEP JOBS WAV...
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
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/batch_run.h"
#include "engine/run_estimate.h"
#include "host/text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double at;        // seconds since the start
    double fraction;  // the bar
    vandrel::FileStage stage;
};

class Recorder : public vandrel::RunEvents {
public:
    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}
    void set_progress_text(const std::string&) override {}
    void set_progress(double fraction) override {
        const std::lock_guard lock(mutex_);
        bar_ = fraction;
    }
    // What a front end would show now.
    void sample() {
        const std::lock_guard lock(mutex_);
        samples.push_back({seconds(), bar_, stage_});
    }
    void file_stage(std::size_t, vandrel::FileStage stage) override {
        const std::lock_guard lock(mutex_);
        if (stage == vandrel::FileStage::analysing || stage == vandrel::FileStage::writing ||
            stage == vandrel::FileStage::verifying)
            stage_ = stage;
    }
    double seconds() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }

    std::vector<Sample> samples;

private:
    std::mutex mutex_;
    double bar_ = 0.0;
    vandrel::FileStage stage_ = vandrel::FileStage::analysing;
    Clock::time_point started_ = Clock::now();
};

const char* stage_name(vandrel::FileStage s) {
    if (s == vandrel::FileStage::writing) return "pass 2";
    if (s == vandrel::FileStage::verifying) return "verify";
    return "pass 1";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fmt::print(stderr, "usage: {} OUT_DIR STEP JOBS WAV...\n", argv[0]);
        return 2;
    }
    vandrel::RunRequest request;
    request.output_dir = argv[1];
    request.search_spec.step = std::stod(argv[2]);
    request.jobs = static_cast<std::size_t>(std::stoul(argv[3]));
    for (int i = 4; i < argc; ++i)
        request.files.push_back(vandrel::path_from_utf8(argv[i]));
    request.encoder = {vandrel::ENCODER_LIBFDK, VANDREL_BUNDLED_FFMPEG};
    request.verify = true;
    request.loudness = true;
    request.clip_maps = true;

    Recorder events;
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
    fmt::print("{} files, step {} dB, {} job(s), verify: {:.1f} s in all\n", request.files.size(),
               request.search_spec.step, request.jobs, total);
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
