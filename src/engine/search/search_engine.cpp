#include "engine/search/search_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/gain.h"
#include "engine/run_error.h"
#include "engine/search/iteration.h"
#include "host/log.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

// The function the search's records name, whatever thread makes them.
constexpr const char* SEARCH_FN = "find_safe_gain";

// The DEBUG record of one measured iteration: k, gain, then SP rate, peak, count and
// ISP rate, peak, count.
constexpr const char* ITERATION_RECORD =
    "iter %3d gain=%+.2f  SP=%6.1f/min (%+.3f dB, %d cl)  ISP=%6.1f/min (%+.3f dB, %d cl)";

// How often the coordinator looks at the cancel flag while pipelines run.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(20);

// One encode/decode/measure of one grid point, on a thread of its own.
struct Job {
    std::size_t file = 0;
    int k = 0;
    ProcessSlot slot;
    std::uintmax_t space = 0;  // its share of the temporary space
    // How far it has come, each step as its thread reports it, until the coordinator
    // passes them on. Guarded by the coordinator's mutex.
    std::vector<double> progress;
    std::thread thread;
    bool done = false;  // guarded by the coordinator's mutex
    ClipMetrics metrics;
    std::exception_ptr error;
};

// A file whose search has begun.
struct FileSearch {
    explicit FileSearch(const SearchPlan& plan) : search(plan.mode, plan.search_spec) {}

    SourceAudio source;               // each job streams the file itself
    std::uintmax_t space_needed = 0;  // by one job's work files
    GainSearch search;
    int running = 0;
    // Linear searches report their measurements in grid order; these wait their turn.
    std::map<int, ClipMetrics> waiting;
    int next_to_report = 0;
};

class Coordinator {
public:
    Coordinator(const SearchPlan& plan, const SearchHooks& hooks, const RunContext& ctx)
        : plan_(plan), hooks_(hooks), ctx_(ctx), files_(plan.files.size()) {}

    ~Coordinator() { stop_all(); }

    void run();

private:
    bool cancelled() const {
        return ctx_.cancel_requested.load() ||
               (ctx_.current_proc != nullptr && ctx_.current_proc->terminate_requested());
    }
    // The index the events and the caller's hooks know file i by.
    std::size_t index(std::size_t i) const { return plan_.first_index + i; }
    std::size_t running() const { return jobs_.size(); }
    bool schedule_one();
    void begin(std::size_t i);
    bool start(std::size_t i, int k);
    bool room_for(std::size_t i);
    void collect();
    void finish(Job& job);
    void report(std::size_t i, int k, const ClipMetrics& m);
    void resolve(std::size_t i);
    void log_cancel();
    void stop_all();
    void end_unneeded(std::size_t i);

    const SearchPlan& plan_;
    const SearchHooks& hooks_;
    const RunContext& ctx_;
    std::vector<std::unique_ptr<FileSearch>> files_;  // null until begun, and again once over
    std::size_t next_file_ = 0;                       // the next file to begin
    // The lowest-numbered file that failed; files after it are not worth finishing.
    std::optional<std::size_t> failed_file_;
    std::exception_ptr failure_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::unique_ptr<Job>> jobs_;

    // Temporary space: what the running jobs' work files may take, against what was
    // free when none ran.
    std::uintmax_t reserved_ = 0;
    std::uintmax_t free_when_idle_ = 0;
};

void Coordinator::run() {
    for (;;) {
        while (running() < plan_.jobs && schedule_one()) {
        }
        if (cancelled()) {
            log_cancel();
            stop_all();
            return;
        }
        if (running() == 0) break;  // nothing runs and nothing more can start
        collect();
    }
    if (failure_) std::rethrow_exception(failure_);
}

// Waits for a job to end (or the next look at the cancel flag), passes on the running
// jobs' progress and takes in the results of those that ended.
void Coordinator::collect() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, CANCEL_POLL, [this] {
        return std::any_of(jobs_.begin(), jobs_.end(),
                           [](const auto& j) { return j->done || !j->progress.empty(); });
    });
    std::vector<std::tuple<std::size_t, int, double>> moved;
    for (const auto& job : jobs_) {
        if (!job->slot.terminate_requested()) {
            for (const double f : job->progress)
                moved.emplace_back(job->file, job->k, f);
        }
        job->progress.clear();
    }
    std::vector<std::unique_ptr<Job>> finished;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->done) {
            finished.push_back(std::move(*it));
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (const auto& [file, k, f] : moved)
        ctx_.events.iteration_progress(index(file), k, f);
    for (auto& job : finished) {
        job->thread.join();
        finish(*job);
    }
}

// Starts one pipeline, if any is worth starting: a begun file that has none running,
// else the next file, else one more grid point of the earliest begun file. Cancel is
// looked at before each iteration and before each file after the first (the caller
// looks before the first).
bool Coordinator::schedule_one() {
    if (cancelled() && next_file_ > 0) return false;
    const auto limit = failed_file_.value_or(files_.size());
    auto first_point = [this](std::size_t i) -> std::optional<int> {
        const auto points = files_[i]->search.next(1);
        if (points.empty()) return std::nullopt;
        return points.front();
    };
    for (std::size_t i = 0; i < limit; ++i) {
        if (!files_[i] || files_[i]->running > 0) continue;
        if (const auto k = first_point(i)) return start(i, *k);
    }
    if (next_file_ < limit) {
        begin(next_file_++);
        return true;
    }
    for (std::size_t i = 0; i < limit; ++i) {
        if (!files_[i]) continue;
        if (const auto k = first_point(i)) return start(i, *k);
    }
    return false;
}

// File i's search begins: its source is opened (a source that cannot be read fails it).
void Coordinator::begin(std::size_t i) {
    if (hooks_.started) hooks_.started(index(i));
    files_[i] = std::make_unique<FileSearch>(plan_);
    VANDREL_DEBUG_IN(SEARCH_FN, "loading %s (sr-target=44100)", plan_.files[i]);
    try {
        const SourceAudio& source = files_[i]->source =
            open_source(plan_.files[i], plan_.chain.codecs);
        VANDREL_DEBUG_IN(SEARCH_FN, "loaded n=%d sr=%d ch=%d", source.frames, source.sample_rate,
                         source.channels);
        files_[i]->space_needed = work_space_needed(source, plan_.chain.codecs);
    } catch (...) {
        files_[i]->search.failed(0, std::current_exception());
        resolve(i);
    }
}

// Whether the temporary folder takes one more job of file i. With no job running, a
// file whose work files do not fit at all fails, saying so.
bool Coordinator::room_for(std::size_t i) {
    FileSearch& f = *files_[i];
    if (running() == 0) {
        const fs::path root = work_folder_root();
        std::error_code ec;
        const auto space = fs::space(root, ec);
        free_when_idle_ = ec ? UINTMAX_MAX : space.available;
        check_work_space(root, f.space_needed, f.source);
        return true;
    }
    return reserved_ + f.space_needed <= free_when_idle_;
}

// Starts the job of grid point k of file i. Returns whether anything changed: false
// when there is no room for it yet.
bool Coordinator::start(std::size_t i, int k) {
    FileSearch& f = *files_[i];
    try {
        if (!room_for(i)) return false;
    } catch (...) {
        f.search.failed(k, std::current_exception());
        if (f.search.over()) resolve(i);
        return true;
    }
    const double gain = f.search.gain(k);
    f.search.started(k);
    ++f.running;
    reserved_ += f.space_needed;
    auto job = std::make_unique<Job>();
    job->file = i;
    job->k = k;
    job->space = f.space_needed;
    Job* raw = job.get();
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    IterationHooks hooks = plan_.observe ? plan_.observe(index(i), k, gain) : IterationHooks{};
    hooks.progress = [this, raw](double done) {
        {
            const std::lock_guard lock(mutex_);
            raw->progress.push_back(done);
        }
        wake_.notify_all();
    };
    raw->thread = std::thread([this, raw, source = f.source, gain, hooks = std::move(hooks)] {
        try {
            raw->metrics = encode_decode_measure(source, gain, raw->k, plan_.chain, &raw->slot,
                                                 plan_.search_spec.ceiling_db, hooks);
        } catch (...) {
            raw->error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            raw->done = true;
        }
        wake_.notify_all();
    });
    return true;
}

void Coordinator::finish(Job& job) {
    reserved_ -= job.space;
    const std::size_t i = job.file;
    if (!files_[i]) return;  // the file was settled while this ran
    FileSearch& f = *files_[i];
    --f.running;
    if (job.slot.terminate_requested()) return;  // ended on purpose: its result is moot
    if (job.error) {
        f.search.failed(job.k, job.error);
    } else {
        f.search.measured(job.k, job.metrics);
        if (plan_.mode == SearchMode::linear) {
            f.waiting.emplace(job.k, job.metrics);
            // In grid order, and nothing past the answer.
            while (!f.waiting.empty() && f.waiting.begin()->first == f.next_to_report &&
                   (!f.search.answer() || f.next_to_report <= *f.search.answer())) {
                report(i, f.next_to_report, f.waiting.begin()->second);
                f.waiting.erase(f.waiting.begin());
                ++f.next_to_report;
            }
        } else {
            report(i, job.k, job.metrics);
        }
    }
    end_unneeded(i);
    if (f.search.over()) resolve(i);
}

void Coordinator::report(std::size_t i, int k, const ClipMetrics& m) {
    const double gain = files_[i]->search.gain(k);
    VANDREL_DEBUG_IN(SEARCH_FN, ITERATION_RECORD, k, gain, m.sp_per_min, m.sp_max_db, m.sp_count,
                     m.isp_per_min, m.isp_max_db, m.isp_count);
    ctx_.events.iteration_measured(index(i), k, gain, m);
    ctx_.events.mark_file(index(i), metrics_status_text(m), gain_text(gain));
}

void Coordinator::end_unneeded(std::size_t i) {
    const auto moot = files_[i]->search.unneeded();
    const std::lock_guard lock(mutex_);
    for (const auto& job : jobs_) {
        if (job->file != i) continue;
        for (const int k : moot) {
            if (job->k == k) job->slot.terminate();
        }
    }
}

// A file's search is over: hand on its gain, or remember its failure and stop the
// files after it.
void Coordinator::resolve(std::size_t i) {
    FileSearch& f = *files_[i];
    if (const auto k = f.search.answer()) {
        const double gain = f.search.gain(*k);
        const int measured = plan_.mode == SearchMode::linear ? *k + 1 : f.search.measurements();
        VANDREL_INFO_IN(SEARCH_FN, "converged after %d iter(s) at gain=%+.2f", measured, gain);
        if (hooks_.found) hooks_.found(index(i), gain, measured);
    } else {
        try {
            std::rethrow_exception(f.search.error());
        } catch (const SearchNotConverged&) {
            VANDREL_ERROR_IN(SEARCH_FN, "did not converge within %d iterations (final gain=%+.2f)",
                             MAX_ITER, f.search.grid().past_end());
        } catch (const GainWouldSilence& e) {
            VANDREL_ERROR_IN(SEARCH_FN, "%s", e.what());
        } catch (...) {
        }
        if (!failed_file_ || i < *failed_file_) {
            failed_file_ = i;
            failure_ = f.search.error();
        }
        // Files after the failed one cannot change the outcome.
        const std::lock_guard lock(mutex_);
        for (const auto& job : jobs_) {
            if (job->file >= i) job->slot.terminate();
        }
    }
    if (hooks_.over) hooks_.over(index(i));
    // Ended jobs of this file still finish; they find no file and are dropped.
    files_[i].reset();
}

// The record of each search that cancel ends: the iteration it was at (the lowest one
// under way, else the one it would start next).
void Coordinator::log_cancel() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i]) continue;
        std::optional<int> at;
        {
            const std::lock_guard lock(mutex_);
            for (const auto& job : jobs_) {
                if (job->file == i && (!at || job->k < *at)) at = job->k;
            }
        }
        if (!at) {
            const auto next = files_[i]->search.next(1);
            at = next.empty() ? 0 : next.front();
        }
        VANDREL_INFO_IN(SEARCH_FN, "cancelled during iteration %d (gain=%+.2f)", *at,
                        files_[i]->search.gain(*at));
    }
}

void Coordinator::stop_all() {
    std::vector<std::unique_ptr<Job>> all;
    {
        const std::lock_guard lock(mutex_);
        for (auto& job : jobs_)
            job->slot.terminate();
        all.swap(jobs_);
    }
    for (auto& job : all) {
        if (job->thread.joinable()) job->thread.join();
        reserved_ -= job->space;
    }
}

}  // namespace

void search_gains(const SearchPlan& plan, const SearchHooks& hooks, const RunContext& ctx) {
    Coordinator(plan, hooks, ctx).run();
}

std::optional<double> find_safe_gain(const fs::path& wav_path, const SearchSpec& search_spec,
                                     const EncoderChoice& encoder, const std::string& ffmpeg_exe,
                                     std::size_t file_idx, const RunContext& ctx, int* measurements,
                                     const IterationObserver& observe) {
    SearchPlan plan{{wav_path}, search_spec,        EncodeChain{encoder, ffmpeg_exe},
                    1,          SearchMode::linear, observe,
                    file_idx};
    std::optional<double> gain;
    const SearchHooks hooks{{},
                            [&](std::size_t, double g, int n) {
                                gain = g;
                                if (measurements != nullptr) *measurements = n;
                            },
                            {}};
    search_gains(plan, hooks, ctx);
    return gain;
}

}  // namespace vandrel
