#include "engine/parallel_analysis.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/run_error.h"
#include "engine/safe_gain.h"
#include "host/log.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

// How often the coordinator looks at the cancel flag while pipelines run.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(20);

// One encode/decode/measure of one grid point, on a thread of its own.
struct Job {
    std::size_t file = 0;
    int k = 0;
    ProcessSlot slot;
    std::uintmax_t space = 0;           // its share of the temporary space
    std::atomic<double> progress{0.0};  // written by its thread
    double progress_reported = 0.0;     // by the coordinator
    std::thread thread;
    bool done = false;  // guarded by the coordinator's mutex
    ClipMetrics metrics;
    std::exception_ptr error;
};

// A file whose search has begun.
struct FileSearch {
    explicit FileSearch(const AnalysisPlan& plan)
        : search(plan.search, plan.step, plan.sp_per_min, plan.isp_per_min, plan.ceiling_db) {}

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
    Coordinator(const AnalysisPlan& plan, const AnalysisHooks& hooks, const RunContext& ctx)
        : plan_(plan), hooks_(hooks), ctx_(ctx), files_(plan.files.size()) {}

    ~Coordinator() { stop_all(); }

    void run();

private:
    bool cancelled() const {
        return ctx_.cancel_requested.load() ||
               (ctx_.current_proc != nullptr && ctx_.current_proc->terminate_requested());
    }
    std::size_t running() const { return jobs_.size(); }
    bool schedule_one();
    bool start(std::size_t i, int k);
    bool room_for(std::size_t i);
    void finish(Job& job);
    void report(std::size_t i, int k, const ClipMetrics& m);
    void resolve(std::size_t i);
    void stop_all();
    void end_unneeded(std::size_t i);

    const AnalysisPlan& plan_;
    const AnalysisHooks& hooks_;
    const RunContext& ctx_;
    std::vector<std::unique_ptr<FileSearch>> files_;  // null until begun, and again once over
    std::vector<bool> resolved_ = std::vector<bool>(plan_.files.size(), false);
    std::size_t next_file_ = 0;  // the next file to begin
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
        if (cancelled()) {
            stop_all();
            for (std::size_t i = 0; i < files_.size(); ++i) {
                if (files_[i] && !resolved_[i]) {
                    VANDREL_INFO("cancelled during file %d", i + 1);
                }
            }
            return;
        }
        while (running() < plan_.jobs && schedule_one()) {
        }
        if (running() == 0) break;  // nothing runs and nothing more can start

        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, CANCEL_POLL, [this] {
            for (const auto& j : jobs_)
                if (j->done) return true;
            return false;
        });
        std::vector<std::tuple<std::size_t, int, double>> moved;
        for (const auto& job : jobs_) {
            const double f = job->progress.load();
            if (f > job->progress_reported && !job->slot.terminate_requested()) {
                job->progress_reported = f;
                moved.emplace_back(job->file, job->k, f);
            }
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
            ctx_.events.iteration_progress(file, k, f);
        for (auto& job : finished) {
            job->thread.join();
            finish(*job);
        }
    }
    if (failure_) std::rethrow_exception(failure_);
}

// Starts one pipeline, if any is worth starting: a begun file that has none running,
// else the next file, else one more grid point of the earliest begun file.
bool Coordinator::schedule_one() {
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
        const std::size_t i = next_file_++;
        if (hooks_.started) hooks_.started(i);
        files_[i] = std::make_unique<FileSearch>(plan_);
        try {
            files_[i]->source = open_source(plan_.files[i]);
            files_[i]->space_needed = work_space_needed(files_[i]->source);
        } catch (...) {
            files_[i]->search.failed(0, std::current_exception());
            resolve(i);
        }
        return true;
    }
    for (std::size_t i = 0; i < limit; ++i) {
        if (!files_[i]) continue;
        if (const auto k = first_point(i)) return start(i, *k);
    }
    return false;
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
    const double gain = f.search.gain(k);
    try {
        check_audible(gain, k);
        if (!room_for(i)) return false;
    } catch (...) {
        f.search.failed(k, std::current_exception());
        resolve(i);
        return true;
    }
    f.search.started(k);
    ++f.running;
    reserved_ += f.space_needed;
    auto job = std::make_unique<Job>();
    job->file = i;
    job->k = k;
    Job* raw = job.get();
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    raw->space = f.space_needed;
    IterationHooks hooks = plan_.observe ? plan_.observe(i, k, gain) : IterationHooks{};
    hooks.progress = [raw](double done) { raw->progress.store(done); };
    raw->thread = std::thread([this, raw, source = f.source, gain, hooks = std::move(hooks)] {
        try {
            raw->metrics = encode_decode_measure(source, gain, raw->k, plan_.encoder.kind,
                                                 plan_.encoder.executable, plan_.ffmpeg, &raw->slot,
                                                 plan_.ceiling_db, hooks);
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
        if (plan_.search == SearchMode::linear) {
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
    VANDREL_DEBUG(ITERATION_RECORD, k, gain, m.sp_per_min, m.sp_max_db, m.sp_count, m.isp_per_min,
                  m.isp_max_db, m.isp_count);
    report_iteration(i, k, gain, m, ctx_);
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
    resolved_[i] = true;
    if (const auto k = f.search.answer()) {
        const double gain = f.search.gain(*k);
        const int measured = plan_.search == SearchMode::linear ? *k + 1 : f.search.measurements();
        VANDREL_INFO("converged after %d iter(s) at gain=%+.2f", measured, gain);
        if (hooks_.found) hooks_.found(i, gain, measured);
    } else {
        try {
            std::rethrow_exception(f.search.error());
        } catch (const RunError& e) {
            if (std::string(e.what()).rfind("could not find safe gain", 0) == 0) {
                VANDREL_ERROR("did not converge within %d iterations (final gain=%+.2f)", MAX_ITER,
                              f.search.gain(MAX_ITER - 1) - plan_.step);
            }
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
    // Ended jobs of this file still finish; they find no file and are dropped.
    files_[i].reset();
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

void analyze_in_parallel(const AnalysisPlan& plan, const AnalysisHooks& hooks,
                         const RunContext& ctx) {
    Coordinator(plan, hooks, ctx).run();
}

}  // namespace vandrel
