#include "engine/search/search_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "engine/gain.h"
#include "engine/pipeline_pool.h"
#include "engine/run_error.h"
#include "engine/search/codec_times.h"
#include "engine/search/iteration.h"
#include "engine/search/joint_search.h"
#include "engine/search/ordered_search.h"
#include "engine/search/pipeline_shares.h"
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

// One encode/decode/measure of one grid point, on a pipeline of the pool: by every
// codec of the chain, or with several codecs by one of them (a piece of a JointSearch).
struct Job {
    std::size_t file = 0;
    int k = 0;
    std::optional<std::size_t> codec;
    bool look = false;                 // a look at the source's peaks, no encode
    std::optional<ClipMetrics> peaks;  // what the look found
    ProcessSlot* slot = nullptr;       // the pool's, until the job's end has been taken in
    ClipMetrics metrics;
    std::optional<ClipMap> map;  // the piece's decode's, when maps are asked for
    std::exception_ptr error;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
};

// A file whose search has begun.
struct FileSearch {
    explicit FileSearch(const SearchPlan& plan) : search(plan.mode, plan.search_spec) {}

    SourceAudio source;               // each job streams the file itself
    std::uintmax_t space_needed = 0;  // by one job's work files
    OrderedSearch search;
    int running = 0;
    std::optional<double> true_peak_db;  // the source's once a look began; NaN until it found it
    // With several codecs: the pieces by gain and codec, each gain's hooks (asked for
    // once) and the work files of the gains with pieces under way or due.
    std::unique_ptr<JointSearch> joint;
    std::map<int, IterationHooks> observed;
    std::map<int, std::shared_ptr<GainWorkFile>> work;
    std::set<int> written;  // gains whose work file was written once
};

class Coordinator {
public:
    Coordinator(const SearchPlan& plan, const SearchHooks& hooks, const RunContext& ctx)
        : plan_(plan),
          hooks_(hooks),
          ctx_(ctx),
          own_pool_(plan.pool ? nullptr : std::make_unique<PipelinePool>(plan.jobs, ctx)),
          pool_(plan.pool ? *plan.pool : *own_pool_),
          files_(plan.files.size()) {}

    ~Coordinator() { stop_all(); }

    void run();

private:
    bool cancelled() const { return pool_.cancelled(); }
    // Several codecs: each codec's encode of a gain is a piece of its own (JointSearch).
    bool joint() const { return plan_.chain.codecs.size() > 1; }
    bool start_piece(std::size_t i, const CodecPiece& p);
    // Hands a job's work to the pool; the job is finished and dropped when its work ends,
    // and dropped at once when the pool cannot start it.
    void start_job(std::list<Job>::iterator at, PipelinePool::Work work, std::uintmax_t space);
    IterationHooks piece_hooks(std::size_t i, Job& job, const CodecPiece& p);
    void finish_piece(Job& job);
    void advance(std::size_t i);
    void settle_gain(std::size_t i, const SettledGain& g);
    void release_work(FileSearch& f);
    // The index the events and the caller's hooks know file i by.
    std::size_t index(std::size_t i) const { return plan_.first_index + i; }
    bool schedule_one();
    bool look(std::size_t limit);
    void guess();
    bool speculate(std::size_t limit);
    void begin(std::size_t i);
    bool start(std::size_t i, int k);
    void finish(Job& job);
    void take_in(std::size_t i, const std::vector<TakenPoint>& taken);
    void report(std::size_t i, int k, const ClipMetrics& m);
    void resolve(std::size_t i);
    void log_cancel();
    void stop_all();
    void end_unneeded(std::size_t i);

    const SearchPlan& plan_;
    const SearchHooks& hooks_;
    const RunContext& ctx_;
    std::unique_ptr<PipelinePool> own_pool_;  // when the plan brings none
    PipelinePool& pool_;
    std::vector<std::unique_ptr<FileSearch>> files_;  // null until begun, and again once over
    std::size_t next_file_ = 0;                       // the next file to begin
    // The lowest-numbered file that failed; files after it are not worth finishing.
    std::optional<std::size_t> failed_file_;
    std::exception_ptr failure_;
    // The jobs under way, until the pool hands back their end.
    std::list<Job> jobs_;
    SourceGuess guesses_;
    bool stopping_ = false;  // ends are only taken in, no more acted on
    CodecTimes piece_times_{plan_.chain.codecs};
};

void Coordinator::run() {
    for (;;) {
        while (!pool_.full() && schedule_one()) {
        }
        if (cancelled()) {
            log_cancel();
            stop_all();
            return;
        }
        if (jobs_.empty()) break;  // nothing runs and nothing more can start
        pool_.wait();
    }
    if (failure_) std::rethrow_exception(failure_);
}

// Starts one pipeline, if any is worth starting: the point a begun file's search waits
// for, else the next file, else a point of speculation of a begun file. Cancel is looked at before
// each iteration and before each file after the first (the caller looks before the first).
bool Coordinator::schedule_one() {
    if (cancelled() && next_file_ > 0) return false;
    const auto limit = failed_file_.value_or(files_.size());
    for (std::size_t i = 0; i < limit; ++i) {
        if (!files_[i]) continue;
        if (files_[i]->joint) {
            const auto needed = files_[i]->joint->needed(files_[i]->search);
            if (!needed.empty()) return start_piece(i, needed.front());
        } else if (const auto k = files_[i]->search.wanted()) {
            return start(i, *k);
        }
    }
    if (next_file_ < limit) {
        begin(next_file_++);
        return true;
    }
    return look(limit) || speculate(limit);
}

// A pipeline to spare first looks at the peaks of the source of each begun fast search
// whose 0 dB point is not in, so that its speculation guesses from them while that runs.
bool Coordinator::look(std::size_t limit) {
    for (std::size_t i = 0; i < limit; ++i) {
        FileSearch* f = files_[i].get();
        if (!f || f->true_peak_db || f->joint || !f->search.guesses() || !worth_a_look(f->source))
            continue;
        f->true_peak_db = NAN;
        Job& job = jobs_.emplace_back();
        job.file = i;
        job.look = true;
        auto work = [&job, source = f->source](ProcessSlot& slot) {
            job.peaks = look_at_source(source, &slot);
        };
        start_job(std::prev(jobs_.end()), std::move(work), 0);
        ++f->running;
        return true;
    }
    return false;
}

// Each open fast search's speculation follows the 0 dB peak its source's true peak guesses.
void Coordinator::guess() {
    for (const auto& f : files_) {
        if (f && f->true_peak_db && f->search.guesses())
            f->search.expect_at_zero(guesses_.decoded_peak_db(*f->true_peak_db) -
                                     plan_.search_spec.ceiling_db);
    }
}

// A pipeline to spare goes to the file with the most work for each of its pipelines
// (the fewest running among files of one length), so that every file's search runs
// ahead alike, the one with the most left the most, and none is left one gain at a time
// at the end; linear searches of one codec choose as linear_pick says. A file's work is
// its audio times the points it is expected to measure still (expected_left); a search
// that cannot say yet (its first result is not in) counts as many as the others expect
// on average. No file takes more than its share of the pipelines (by that work among the
// open searches, shares_of): a file that cannot speculate yet keeps its share for when it
// can, rather than see them all taken by the first file that could.
bool Coordinator::speculate(std::size_t limit) {
    // With several codecs the pieces a file's answer waits on longest (JointSearch::decisive)
    // go first, whatever the file's share, to the file with the fewest pipelines.
    std::optional<std::pair<std::size_t, CodecPiece>> pick;
    for (std::size_t i = 0; i < limit && joint(); ++i) {
        if (!files_[i] || (pick && files_[i]->running >= files_[pick->first]->running)) continue;
        if (const auto p = files_[i]->joint->decisive(files_[i]->search, pool_.size(),
                                                      piece_times_.slowest_first()))
            pick.emplace(i, *p);
    }
    if (pick) return start_piece(pick->first, pick->second);
    std::vector<double> audio(limit, 0.0);
    std::vector<std::optional<int>> left(limit);
    double known = 0.0;
    int known_n = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        if (!files_[i]) continue;
        const SourceAudio& source = files_[i]->source;
        audio[i] = static_cast<double>(source.frames) * std::max(source.channels, 1) + 1.0;
        const FileSearch& f = *files_[i];
        left[i] = f.joint ? f.joint->expected_left(f.search) : f.search.expected_left();
        if (left[i]) {
            known += *left[i];
            ++known_n;
        }
    }
    const double unknown = known_n > 0 ? known / known_n : 1.0;
    const auto expected = [&](std::size_t i) { return left[i] ? double(*left[i]) : unknown; };
    std::vector<double> work(limit, 0.0);
    for (std::size_t i = 0; i < limit; ++i)
        work[i] = audio[i] * expected(i);
    if (plan_.mode == SearchMode::linear && !joint()) {
        std::vector<LinearCandidate> candidates(limit);
        for (std::size_t i = 0; i < limit; ++i) {
            if (!files_[i]) continue;
            candidates[i] = {!files_[i]->search.next(1).empty(), files_[i]->running, expected(i),
                             audio[i]};
        }
        const auto i = linear_pick(candidates);
        return i && start(*i, files_[*i]->search.next(1).front());
    }
    auto per_pipeline = [&](std::size_t i) { return work[i] / (files_[i]->running + 1); };
    const auto shares = shares_of(work, pool_.size());
    for (std::size_t i = 0; i < limit; ++i) {
        if (!files_[i] || files_[i]->running >= static_cast<int>(shares[i])) continue;
        if (pick && per_pipeline(i) <= per_pipeline(pick->first)) continue;
        if (files_[i]->joint) {
            if (const auto p = files_[i]->joint->ahead(files_[i]->search, pool_.size(),
                                                       piece_times_.slowest_first()))
                pick.emplace(i, *p);
            continue;
        }
        const auto points = files_[i]->search.next(1);
        if (!points.empty()) pick.emplace(i, CodecPiece{points.front(), 0});
    }
    if (!pick) return false;
    if (files_[pick->first]->joint) return start_piece(pick->first, pick->second);
    return start(pick->first, pick->second.k);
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
        if (joint()) {
            files_[i]->joint = std::make_unique<JointSearch>(plan_.chain.codecs.size(), plan_.mode,
                                                             plan_.search_spec, plan_.each_codec);
        }
    } catch (...) {
        take_in(i, files_[i]->search.failed(0, std::current_exception()));
    }
}

// Starts the job of grid point k of file i. Returns whether anything changed: false
// when there is no room for it yet.
bool Coordinator::start(std::size_t i, int k) {
    FileSearch& f = *files_[i];
    try {
        // A file whose work files do not fit at all fails, saying so.
        if (!pool_.room_for(f.space_needed, [&f] {
                check_work_space(work_folder_root(), f.space_needed, f.source);
            }))
            return false;
    } catch (...) {
        take_in(i, f.search.failed(k, std::current_exception()));
        return true;
    }
    const double gain = f.search.gain(k);
    Job& job = jobs_.emplace_back();
    const auto at = std::prev(jobs_.end());
    job.file = i;
    job.k = k;
    IterationHooks hooks = plan_.observe ? plan_.observe(index(i), k, gain) : IterationHooks{};
    hooks.progress = [this, &job](double done) {
        pool_.post([this, &job, done] {
            if (!job.slot->terminate_requested())
                ctx_.events.iteration_progress(index(job.file), job.k, done);
        });
    };
    auto work = [this, &job, source = f.source, gain, hooks = std::move(hooks)](ProcessSlot& slot) {
        try {
            job.metrics = encode_decode_measure(source, gain, job.k, plan_.chain, &slot,
                                                plan_.search_spec.ceiling_db, hooks);
        } catch (...) {
            job.error = std::current_exception();
        }
    };
    start_job(at, std::move(work), f.space_needed);
    f.search.started(k);
    ++f.running;
    return true;
}

void Coordinator::start_job(std::list<Job>::iterator at, PipelinePool::Work work,
                            std::uintmax_t space) {
    try {
        at->slot = &pool_.start(
            std::move(work),
            [this, at] {
                if (!stopping_) finish(*at);
                jobs_.erase(at);
            },
            space);
    } catch (...) {
        jobs_.erase(at);
        throw;
    }
}

void Coordinator::finish(Job& job) {
    const std::size_t i = job.file;
    if (!files_[i]) return;  // the file was settled while this ran
    if (job.codec) return finish_piece(job);
    FileSearch& f = *files_[i];
    --f.running;
    if (job.look && job.peaks) f.true_peak_db = job.peaks->isp_max_db;
    if (job.look) return guess();
    if (job.slot->terminate_requested()) {  // ended on purpose: its result is moot
        f.search.abandoned(job.k);
        return;
    }
    if (job.error) {
        take_in(i, f.search.failed(job.k, job.error));
    } else {
        take_in(i, f.search.measured(job.k, job.metrics));
    }
}

// Starts piece p of file i's joint search. Returns whether anything changed: false when
// there is no room for it yet.
bool Coordinator::start_piece(std::size_t i, const CodecPiece& p) {
    FileSearch& f = *files_[i];
    const std::uintmax_t space = work_space_needed(f.source, {plan_.chain.codecs[p.codec]});
    try {
        if (!pool_.room_for(space,
                            [&f, space] { check_work_space(work_folder_root(), space, f.source); }))
            return false;
    } catch (...) {
        f.joint->measured(p, {std::nullopt, std::current_exception(), std::nullopt});
        advance(i);
        return true;
    }
    const double gain = f.search.gain(p.k);
    Job& job = jobs_.emplace_back();
    const auto at = std::prev(jobs_.end());
    job.file = i;
    job.k = p.k;
    job.codec = p.codec;
    IterationHooks hooks = piece_hooks(i, job, p);
    auto& shared = f.work[p.k];
    if (!shared) {
        // The source hooks see the source once, however often the gain's file is written.
        IterationHooks source_hooks;
        if (f.written.insert(p.k).second) {
            const IterationHooks& seen = f.observed.at(p.k);
            source_hooks.inspect_source = seen.inspect_source;
            source_hooks.audio_hash = seen.audio_hash;
        }
        shared = std::make_shared<GainWorkFile>(f.source, gain, std::move(source_hooks));
    }
    auto work = [this, &job, shared, hooks = std::move(hooks)](ProcessSlot& slot) {
        try {
            job.metrics = shared->measure(plan_.chain.codecs[*job.codec], job.k, plan_.chain, &slot,
                                          plan_.search_spec.ceiling_db, hooks);
        } catch (...) {
            job.error = std::current_exception();
        }
    };
    start_job(at, std::move(work), space);
    f.joint->started(p);
    ++f.running;
    return true;
}

// A piece's own hooks: the gain's decode hooks as the caller gave them (asked for with
// the gain's first piece), its map kept for when the gain is settled, and the progress
// of the piece the joint search waits for.
IterationHooks Coordinator::piece_hooks(std::size_t i, Job& job, const CodecPiece& p) {
    FileSearch& f = *files_[i];
    auto seen = f.observed.find(p.k);
    if (seen == f.observed.end()) {
        seen = f.observed
                   .emplace(p.k, plan_.observe ? plan_.observe(index(i), p.k, f.search.gain(p.k))
                                               : IterationHooks{})
                   .first;
    }
    IterationHooks hooks;
    hooks.inspect_decoded = seen->second.inspect_decoded;
    if (seen->second.clip_map || seen->second.codec_clip_map)
        hooks.codec_clip_map = [&job](const std::string&, ClipMap m) { job.map = std::move(m); };
    const auto needed = f.joint->needed(f.search);
    if (!needed.empty() && needed.front() == p) {
        hooks.progress = [this, &job](double done) {
            pool_.post([this, &job, done] {
                if (!job.slot->terminate_requested())
                    ctx_.events.iteration_progress(index(job.file), job.k, done);
            });
        };
    }
    return hooks;
}

void Coordinator::finish_piece(Job& job) {
    const std::size_t i = job.file;
    FileSearch& f = *files_[i];
    --f.running;
    const CodecPiece p{job.k, *job.codec};
    if (job.slot->terminate_requested()) {
        f.joint->ended(p);  // ended on purpose: its result is moot
    } else {
        piece_times_.add(p.codec, job.began);
        std::optional<ClipMetrics> m;
        if (!job.error) m = job.metrics;
        f.joint->measured(p, {m, job.error, std::move(job.map)});
    }
    advance(i);
}

// File i's joint search takes in what its pieces decide, ends what it no longer needs,
// and is resolved once it and the codecs' own searches are over.
void Coordinator::advance(std::size_t i) {
    FileSearch& f = *files_[i];
    f.joint->advance(f.search, [this, i](const SettledGain& g) { settle_gain(i, g); });
    end_unneeded(i);
    release_work(f);
    if (f.joint->over(f.search)) resolve(i);
}

// A gain of a joint search is settled, in the search's own order: the caller's hooks get
// what one iteration measuring its codecs would have handed on, and it is reported as such.
void Coordinator::settle_gain(std::size_t i, const SettledGain& g) {
    if (g.error) return;  // the search has taken it in
    files_[i]->joint->hand_on(g, plan_.chain.codecs, files_[i]->observed[g.k]);
    report(i, g.k, g.worst);
}

// The work files of the gains with no piece under way and none due now go (a piece due
// later writes its gain's file again).
void Coordinator::release_work(FileSearch& f) {
    std::erase_if(f.work, [&f](const auto& w) { return !f.joint->in_use(w.first, f.search); });
}

// Reports the results file i's search took in, in its order, and ends what it no longer
// needs.
void Coordinator::take_in(std::size_t i, const std::vector<TakenPoint>& taken) {
    for (const TakenPoint& point : taken) {
        report(i, point.k, point.metrics);
        // What the 0 dB encode added to its source's peak sharpens the other files' guesses.
        if (point.k == 0) guesses_.measured(files_[i]->true_peak_db.value_or(NAN), point.metrics);
    }
    guess();
    end_unneeded(i);
    if (files_[i]->search.over()) resolve(i);
}

void Coordinator::report(std::size_t i, int k, const ClipMetrics& m) {
    const double gain = files_[i]->search.gain(k);
    VANDREL_DEBUG_IN(SEARCH_FN, ITERATION_RECORD, k, gain, m.sp_per_min, m.sp_max_db, m.sp_count,
                     m.isp_per_min, m.isp_max_db, m.isp_count);
    ctx_.events.iteration_measured(index(i), k, gain, m);
    ctx_.events.mark_file(index(i), metrics_status_text(m), gain_text(gain));
}

void Coordinator::end_unneeded(std::size_t i) {
    if (files_[i]->joint) {
        for (const CodecPiece& p : files_[i]->joint->unneeded(files_[i]->search)) {
            for (const Job& job : jobs_) {
                if (job.file == i && job.k == p.k && job.codec == p.codec) job.slot->terminate();
            }
        }
        return;
    }
    const auto moot = files_[i]->search.unneeded();
    for (const Job& job : jobs_) {
        if (job.file != i) continue;
        for (const int k : moot) {
            if (job.k == k) job.slot->terminate();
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
        if (f.joint && plan_.each_codec && hooks_.codec_gains) {
            std::vector<std::optional<double>> own;
            for (const auto& c : f.joint->own_answers())
                own.push_back(c ? std::optional(f.search.gain(*c)) : std::nullopt);
            hooks_.codec_gains(index(i), own);
        }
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
        for (const Job& job : jobs_) {
            if (job.file >= i) job.slot->terminate();
        }
    }
    if (hooks_.over) hooks_.over(index(i));
    // Ended jobs of this file still finish; they find no file and are dropped.
    files_[i].reset();
}

// The record of each search that cancel ends: the iteration its own order was at.
void Coordinator::log_cancel() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i]) continue;
        const int at = files_[i]->search.at().value_or(0);
        VANDREL_INFO_IN(SEARCH_FN, "cancelled during iteration %d (gain=%+.2f)", at,
                        files_[i]->search.gain(at));
    }
}

// Ends every job's tools and waits for their ends, which change nothing any more.
void Coordinator::stop_all() {
    stopping_ = true;
    for (const Job& job : jobs_)
        job.slot->terminate();
    while (!jobs_.empty())
        pool_.wait();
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
