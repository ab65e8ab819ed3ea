#include "engine/batch_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/delivery_check.h"
#include "engine/gain.h"
#include "engine/loudness.h"
#include "engine/output/targets.h"
#include "engine/output/write_attenuated.h"
#include "engine/run_error.h"
#include "engine/run_progress.h"
#include "engine/search/search_engine.h"
#include "engine/search_findings.h"
#include "engine/source_identity.h"
#include "host/folder_lock.h"
#include "host/log.h"
#include "host/text.h"

namespace vandrel {
namespace {

// The function that the log names for the records of the two passes, wherever in the
// run they are made.
constexpr const char* RUN_FN = "do_run";
// The function that names the worker's own records: its start, a crash and its end.
constexpr const char* WORKER_FN = "run";

// How often a run waiting for another run's folder lock looks again.
constexpr auto LOCK_POLL = std::chrono::milliseconds(200);

// The output folder as the log shows it: in single quotes, with backslashes and single
// quotes escaped.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

// What a run saw of a target: whether it was there, and as what file.
struct TargetSeen {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const TargetSeen&) const = default;
};

TargetSeen seen(const std::filesystem::path& target) {
    std::error_code ec;
    TargetSeen s;
    s.exists = std::filesystem::is_regular_file(target, ec);
    if (!s.exists) return {};
    s.size = std::filesystem::file_size(target, ec);
    s.modified = std::filesystem::last_write_time(target, ec);
    return s;
}

class Run {
public:
    Run(const RunRequest& request, const RunContext& ctx, RunOutcome& outcome)
        : req_(request),
          measuring_(ctx.events, request, outcome, !request.dry_run),
          ctx_{measuring_, ctx.cancel_requested, ctx.current_proc, ctx.abandon},
          out_(outcome),
          total_(request.files.size()),
          identities_(total_),
          findings_(total_, request.loudness, request.clip_maps, request.codecs_chosen()) {
        out_.files.assign(total_, FileOutcome{});
    }

    void do_run();

private:
    bool cancelled() const { return ctx_.cancel_requested.load(); }

    // File i moves to `stage`: its outcome, the stage event, and its row's status text
    // (with its gain text when given).
    void mark(std::size_t i, FileStage stage, std::optional<std::string> gain = std::nullopt) {
        FileOutcome& f = out_.files[i];
        f.stage = stage;
        ctx_.events.file_stage(i, stage);
        ctx_.events.mark_file(i, stage_text(stage, f.output.has_value()), std::move(gain));
    }

    void check_output_folders(const std::string& output_dir) const;
    void check_targets(const std::string& output_dir) const;
    void record_identity(std::size_t i);
    void read_loudness(std::size_t i);
    std::vector<std::pair<std::size_t, double>> analyze(const std::string& ffmpeg);
    std::optional<std::vector<FolderLock>> lock_target_folders(
        const std::vector<std::pair<std::size_t, double>>& apply_pairs,
        const std::string& output_dir);
    std::optional<std::string> refusal(std::size_t i, const std::filesystem::path& target) const;
    void write(const std::vector<std::pair<std::size_t, double>>& apply_pairs,
               const std::string& output_dir);
    void verify(const std::vector<std::pair<std::size_t, double>>& apply_pairs,
                const std::string& ffmpeg);
    bool settle_checks(std::size_t i, double gain, Verification& v,
                       const std::vector<CodecMetrics>& measured);
    double gain_of(std::size_t i) const { return out_.files[i].gain.value_or(0.0); }
    void land(std::size_t i, std::size_t n, std::size_t count, WrittenCopy copy);
    void finish_writing();

    const RunRequest& req_;
    MeasuringEvents measuring_;
    const RunContext ctx_;  // the caller's, its events passed on through measuring_
    RunOutcome& out_;
    const std::size_t total_;
    // What each source was when its analysis began: pass 2 writes none that changed.
    std::vector<std::optional<SourceIdentity>> identities_;
    // What each file's target was when the run began: pass 2 leaves a target that
    // changed since alone, another run wrote it.
    std::vector<TargetSeen> targets_seen_ = std::vector<TargetSeen>(total_);
    SearchFindings findings_;
};

void Run::do_run() {
    const std::string ffmpeg = find_ffmpeg();
    const std::string output_dir = strip(req_.output_dir);

    // Whatever would make the whole run useless shows now, before any encode, and
    // before the rows lose the last run's results.
    remove_stale_work_folders();
    check_work_folder_root();
    std::vector<std::string> every_codec = req_.codecs;
    every_codec.insert(every_codec.end(), req_.also_check.begin(), req_.also_check.end());
    if (req_.codecs.empty()) throw RunError("no codec for the search to satisfy");
    for (const auto& name : req_.also_check) {
        if (std::find(req_.codecs.begin(), req_.codecs.end(), name) != req_.codecs.end())
            throw RunError("the " + name + " codec is both searched and only checked");
    }
    for (const auto& name : every_codec) {
        if (name == CODEC_AAC) continue;  // the platform's encoder, chosen by the caller
        if (auto problem = codec_problem(codec_named(name), ffmpeg))
            throw RunError("the " + name + " codec cannot be used: " + *problem);
    }
    for (const auto& file : req_.files)
        open_source(file, every_codec);  // readable, and a WAV every codec takes
    if (!req_.dry_run) {
        check_targets(output_dir);
        check_output_folders(output_dir);
        for (std::size_t i = 0; i < total_; ++i)
            targets_seen_[i] = seen(attenuated_target(req_.files[i], output_dir));
    }

    ctx_.events.set_progress(0.0);
    ctx_.events.set_progress_text(fmt::format("0 / {}", total_));
    for (std::size_t i = 0; i < total_; ++i)
        mark(i, FileStage::queued, "");
    VANDREL_INFO("PASS 1 -- analyze (album=%s, dry=%s, output=%s)", req_.album, req_.dry_run,
                 quoted(output_dir.empty() ? "<input_folder>/ADM" : output_dir));
    if (req_.search_spec.ceiling_db != 0.0)
        VANDREL_INFO("clip ceiling = %+.2f dB", req_.search_spec.ceiling_db);
    if (req_.dither != Dither::off) VANDREL_INFO("dither = tpdf (8- and 16-bit copies)");
    if (!req_.keep_metadata) VANDREL_INFO("copies keep none of the sources' metadata");

    const auto per_file_gains = analyze(ffmpeg);

    if (cancelled()) {
        ctx_.events.set_progress_text("Cancelled");
        out_.end = RunOutcome::End::cancelled;
        return;
    }

    auto apply_pairs = per_file_gains;
    if (req_.album && !per_file_gains.empty()) {
        const double album_gain =
            std::min_element(per_file_gains.begin(), per_file_gains.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })
                ->second;
        out_.album_gain = album_gain;
        for (auto& f : out_.files)
            f.sets_album_gain = f.own_gain && same_grid_point(*f.own_gain, album_gain);
        VANDREL_INFO("album gain = %+.2f dB (worst of %d files)", album_gain,
                     per_file_gains.size());
        ctx_.events.set_progress_text(fmt::format("Album gain: {:+.2f} dB", album_gain));
        for (auto& [i, gain] : apply_pairs) {
            gain = album_gain;
            out_.files[i].gain = album_gain;
            // The search's decode at its own gain is not what is delivered.
            if (out_.files[i].own_gain != album_gain) {
                out_.files[i].clip_map_delivered.reset();
                for (auto& maps : out_.files[i].codec_clip_maps)
                    maps.delivered.reset();
            }
            mark(i, FileStage::analysed, gain_text(album_gain));
        }
    }

    if (req_.dry_run) {
        VANDREL_INFO("dry run -- skipping pass 2 (write)");
        if (req_.verify || !req_.also_check.empty()) {
            verify(apply_pairs, ffmpeg);
            if (cancelled()) {
                ctx_.events.set_progress_text("Cancelled");
                out_.end = RunOutcome::End::cancelled;
                return;
            }
        }
        ctx_.events.set_progress(1.0);
        ctx_.events.set_progress_text("Dry run -- no files written");
        out_.end = RunOutcome::End::dry_run;
        return;
    }

    write(apply_pairs, output_dir);
    if ((req_.verify || !req_.also_check.empty()) && out_.end == RunOutcome::End::completed)
        verify(apply_pairs, ffmpeg);
}

// Two sources with one target, or a target that is a source of the run, show before
// any encoding, not after the whole search.
void Run::check_targets(const std::string& output_dir) const {
    RunOutputs trial(req_.files);
    for (const auto& file : req_.files)
        trial.claim(attenuated_target(file, output_dir), file);
}

void Run::record_identity(std::size_t i) {
    identities_[i] = identify_source(req_.files[i]);
}

// The loudness of a source that no search streamed (its gain was known already).
void Run::read_loudness(std::size_t i) {
    try {
        out_.files[i].source_loudness = measure_loudness(req_.files[i]);
    } catch (const std::exception& e) {
        VANDREL_WARNING_IN(RUN_FN, "no loudness for %s: %s", req_.files[i], e.what());
    }
}

void Run::check_output_folders(const std::string& output_dir) const {
    std::set<std::filesystem::path> folders;
    for (const auto& file : req_.files)
        folders.insert(attenuated_target(file, output_dir).parent_path());
    for (const auto& folder : folders) {
        if (auto problem = output_folder_problem(folder)) throw RunError(*problem);
    }
}

std::vector<std::pair<std::size_t, double>> Run::analyze(const std::string& ffmpeg) {
    std::vector<std::pair<std::size_t, double>> per_file_gains;
    auto started = [&](std::size_t i) {
        const std::string name = utf8_text(req_.files[i].filename());
        mark(i, FileStage::analysing, "");
        ctx_.events.set_progress_text(fmt::format("[{}/{}] analyzing  {}", i + 1, total_, name));
        if (!req_.dry_run) record_identity(i);
        VANDREL_INFO_IN(RUN_FN, "[%d/%d] analyze %s", i + 1, total_, name);
    };
    auto found = [&](std::size_t i, double gain, int measurements) {
        VANDREL_INFO_IN(RUN_FN, "[%d/%d] result: gain=%+.2f dB", i + 1, total_, gain);
        per_file_gains.emplace_back(i, gain);
        out_.files[i].gain = gain;
        out_.files[i].own_gain = gain;
        out_.files[i].measurements = measurements;
        out_.files[i].search_metrics = measuring_.at(i, gain);
        out_.files[i].search_table = measuring_.table(i);
        findings_.settle(i, gain, req_.search_spec, out_.files[i]);
        if (req_.loudness && !out_.files[i].source_loudness) read_loudness(i);
        mark(i, FileStage::analysed, gain_text(gain));
        if (req_.known_gains) measuring_.search_over(i);  // nothing to encode
    };

    if (req_.known_gains) {
        for (std::size_t i = 0; i < total_ && !cancelled(); ++i) {
            started(i);
            found(i, req_.known_gains->at(i).gain, 0);
            out_.files[i].audio_hash = req_.known_gains->at(i).audio_hash;
        }
        return per_file_gains;
    }
    if (cancelled()) return per_file_gains;  // before the first file
    const SearchPlan plan{
        req_.files, req_.search_spec, EncodeChain{req_.encoder, ffmpeg, req_.codecs},
        req_.jobs,  req_.search,      findings_.observer(),
        0};
    search_gains(
        plan, SearchHooks{started, found, [&](std::size_t i) { measuring_.search_over(i); }}, ctx_);
    // Files may finish out of order; the gains stay in list order.
    std::sort(per_file_gains.begin(), per_file_gains.end());
    return per_file_gains;
}

// Locks every folder that pass 2 writes into, in one order for every run so that two
// runs cannot wait on each other. A folder that another run holds is waited for, with a
// message; nothing when the run was cancelled meanwhile.
std::optional<std::vector<FolderLock>> Run::lock_target_folders(
    const std::vector<std::pair<std::size_t, double>>& apply_pairs, const std::string& output_dir) {
    // Each folder once, by what it is: two spellings of one folder (a relative and an
    // absolute path, a link to it) are one lock, which a second descriptor would wait
    // for forever. Canonical paths also give every run the same order.
    std::set<std::filesystem::path> folders;
    for (const auto& [i, gain] : apply_pairs) {
        const auto folder = attenuated_target(req_.files[i], output_dir).parent_path();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) continue;  // its writes fail and say why
        const auto canonical = std::filesystem::canonical(folder, ec);
        folders.insert(ec ? folder : canonical);
    }
    std::vector<FolderLock> locks;
    for (const auto& folder : folders) {
        bool told = false;
        for (;;) {
            std::optional<FolderLock> lock;
            try {
                lock = FolderLock::try_lock(folder);
            } catch (const std::system_error& e) {
                VANDREL_WARNING_IN(RUN_FN, "cannot lock %s: %s", folder, e.what());
                break;
            }
            if (lock) {
                locks.push_back(std::move(*lock));
                break;
            }
            if (!told) {
                VANDREL_INFO_IN(RUN_FN, "waiting for another run writing into %s", folder);
                ctx_.events.set_progress_text("Waiting for another run writing into " +
                                              utf8_text(folder));
                told = true;
            }
            if (cancelled()) return std::nullopt;
            std::this_thread::sleep_for(LOCK_POLL);
        }
    }
    return locks;
}

// Why file i must not be written to `target` now, or nothing.
std::optional<std::string> Run::refusal(std::size_t i, const std::filesystem::path& target) const {
    const auto& path = req_.files[i];
    try {
        if (findings_.changed_during_search(i) ||
            (identities_[i] && identify_source(path) != *identities_[i]))
            return changed_source_message(path);
    } catch (const RunError&) {
        return changed_source_message(path);
    }
    // Another run wrote the target when it is not what this run saw of it at its start
    // (judged by what the file is, not by the clock: a copy stamped in the future is
    // still this run's to replace).
    const TargetSeen now = seen(target);
    if (now.exists && now != targets_seen_[i]) {
        return utf8_text(target) +
               " was written by another run while this one ran; it is left as it is";
    }
    return std::nullopt;
}

void Run::write(const std::vector<std::pair<std::size_t, double>>& apply_pairs,
                const std::string& output_dir) {
    const std::size_t count = apply_pairs.size();
    VANDREL_INFO_IN(RUN_FN, "PASS 2 -- write %d files", count);
    const auto locks = lock_target_folders(apply_pairs, output_dir);
    RunOutputs outputs(req_.files);
    // An album's copies land together: each is written to its part file first, and
    // they are put in place only once all of them are written. A cancel or a failure
    // leaves the copies of an earlier run as they were, never an album of two gains.
    struct Staged {
        std::size_t i, n;
        StagedCopy copy;
    };
    std::vector<Staged> staged;
    std::optional<std::size_t> album_failure;
    std::size_t n = 0;
    for (const auto& [i, gain] : apply_pairs) {
        if (!locks || cancelled()) break;
        ++n;
        const auto& path = req_.files[i];
        mark(i, FileStage::writing);
        ctx_.events.set_progress_text(
            fmt::format("[{}/{}] writing  {}", n, count, utf8_text(path.filename())));
        try {
            if (auto why = refusal(i, attenuated_target(path, output_dir))) throw RunError(*why);
            StagedCopy copy = stage_attenuated(path, gain, output_dir, &outputs, ctx_.abandon,
                                               CopyOptions{.dither = req_.dither,
                                                           .keep_metadata = req_.keep_metadata,
                                                           .audio_hash = out_.files[i].audio_hash});
            if (req_.album) {
                staged.push_back({i, n, std::move(copy)});
            } else {
                land(i, n, count, copy.land());
            }
        } catch (const std::exception& e) {
            if (ctx_.abandon != nullptr && ctx_.abandon->load()) {
                // A hard stop (a signal, the window closing) rolled the write back.
                VANDREL_INFO_IN(RUN_FN, "write of %s stopped", path);
                break;
            }
            VANDREL_ERROR_DETAILS_IN(RUN_FN, "write failed for %s", path);
            out_.files[i].error = e.what();
            mark(i, FileStage::failed);
            if (req_.album && !album_failure) album_failure = i;
        }
        measuring_.write_over();
    }
    const bool stopped = cancelled() || (ctx_.abandon != nullptr && ctx_.abandon->load());
    if (!stopped && !album_failure) {
        for (auto& [i, at, copy] : staged) {
            try {
                land(i, at, count, copy.land());
            } catch (const std::exception& e) {
                VANDREL_ERROR_DETAILS_IN(RUN_FN, "write failed for %s", req_.files[i]);
                out_.files[i].error = e.what();
                mark(i, FileStage::failed);
            }
        }
    } else if (album_failure) {
        const std::string failed = utf8_text(req_.files[*album_failure].filename());
        for (const auto& [i, at, copy] : staged) {
            out_.files[i].error = "not written: the copy of " + failed +
                                  " failed, and an album's copies are put in place together";
            mark(i, FileStage::failed);
        }
    } else {
        // Cancelled: the rows written to part files only go back to their results.
        for (const auto& [i, at, copy] : staged)
            mark(i, FileStage::analysed, gain_text(*out_.files[i].gain));
    }
    staged.clear();  // the part files of copies not landed go

    if (cancelled()) {
        ctx_.events.set_progress_text("Cancelled");
        out_.end = RunOutcome::End::cancelled;
        return;
    }
    out_.end = RunOutcome::End::completed;
    if (!req_.verify) finish_writing();
}

// File i, the n-th of the `count` of pass 2, has its copy in place.
void Run::land(std::size_t i, std::size_t n, std::size_t count, WrittenCopy copy) {
    VANDREL_INFO_IN(RUN_FN, "[%d/%d] wrote %s (gain %+.2f dB)", n, count, copy.path,
                    *out_.files[i].gain);
    out_.files[i].output = std::move(copy.path);
    out_.files[i].metadata = std::move(copy.metadata);
    mark(i, FileStage::written);
    ++out_.written;
}

void Run::finish_writing() {
    ctx_.events.set_progress(1.0);
    ctx_.events.set_progress_text(fmt::format("Done -- {} file(s) written", out_.written));
}

// One delivered file's check, on a thread of its own with its own slot for its tools.
struct VerifyJob {
    std::size_t i = 0;
    std::filesystem::path file;
    double gain_encoded = 0.0;
    FileStage before = FileStage::queued;
    ProcessSlot slot;
    std::thread thread;
    // Guarded by the run's verify mutex.
    double fraction = 0.0;
    bool done = false;
    Verification v;
    std::vector<CodecMetrics> codecs;  // each codec's figures, in the check's order
    std::optional<ClipMap> map;
    std::vector<std::pair<std::string, ClipMap>> codec_maps;  // guarded by the verify mutex
    bool cancelled = false;
};

// Encodes, decodes and measures each delivered file once more, in as many pipelines as
// the search had: the written copy, or in a dry run the source at its applied gain;
// with --verify by the searched codecs, and by each codec only checked. Each row shows
// its own check ("verifying", then its verdict) as it runs; a failed check fails that
// file only.
void Run::verify(const std::vector<std::pair<std::size_t, double>>& apply_pairs,
                 const std::string& ffmpeg) {
    EncodeChain chain{req_.encoder, ffmpeg, {}};
    if (req_.verify) chain.codecs = req_.codecs;
    chain.codecs.insert(chain.codecs.end(), req_.also_check.begin(), req_.also_check.end());
    const std::size_t count = apply_pairs.size();
    VANDREL_INFO_IN(RUN_FN, "VERIFY -- %d files", count);
    std::vector<std::pair<std::size_t, double>> todo;
    for (const auto& [i, gain] : apply_pairs) {
        if (out_.files[i].output || req_.dry_run) todo.emplace_back(i, gain);
    }
    const std::size_t pipelines = std::max<std::size_t>(1, req_.jobs);
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::unique_ptr<VerifyJob>> running;
    std::size_t next = 0;
    std::size_t n = 0;

    const auto start = [&](std::size_t i, double gain) {
        FileOutcome& f = out_.files[i];
        auto job = std::make_unique<VerifyJob>();
        job->i = i;
        job->file = f.output ? *f.output : req_.files[i];
        job->gain_encoded = f.output ? 0.0 : gain;
        job->before = f.stage;
        job->v.gain_encoded = job->gain_encoded;
        mark(i, FileStage::verifying);
        ctx_.events.set_progress_text(
            fmt::format("[{}/{}] verifying  {}", ++n, count, utf8_text(job->file.filename())));
        VerifyJob* raw = job.get();
        job->thread = std::thread([this, raw, &chain, &mutex, &wake] {
            IterationHooks hooks;
            hooks.progress = [raw, &mutex, &wake](double done) {
                const std::lock_guard lock(mutex);
                raw->fraction = std::min(done, 0.99);
                wake.notify_one();
            };
            Verification& v = raw->v;
            if (req_.loudness)
                hooks.inspect_decoded = [&v](const auto& decoded) {
                    v.loudness = measure_loudness(decoded);
                };
            // The chain's first codec is the first searched one only with --verify.
            if (req_.clip_maps && req_.verify)
                hooks.clip_map = [raw](ClipMap m) { raw->map = std::move(m); };
            if (req_.clip_maps && req_.codecs_chosen()) {
                hooks.codec_clip_map = [raw, &mutex](const std::string& codec, ClipMap m) {
                    const std::lock_guard lock(mutex);
                    raw->codec_maps.emplace_back(codec, std::move(m));
                };
            }
            hooks.codec_metrics = [raw](const std::vector<CodecMetrics>& c) { raw->codecs = c; };
            const RunContext own{ctx_.events, ctx_.cancel_requested, &raw->slot, ctx_.abandon};
            try {
                v.check = check_delivery(raw->file, raw->gain_encoded, chain, req_.search_spec, own,
                                         hooks);
            } catch (const std::exception& e) {
                VANDREL_ERROR_DETAILS_IN(RUN_FN, "verification failed for %s", raw->file);
                v.error = std::string("verification failed: ") + e.what();
            }
            const std::lock_guard lock(mutex);
            raw->cancelled = !v.check && v.error.empty();
            raw->done = true;
            wake.notify_one();
        });
        running.push_back(std::move(job));
    };
    const auto settle = [&](VerifyJob& job) {
        FileOutcome& f = out_.files[job.i];
        if (job.cancelled) {
            mark(job.i, job.before);
            return;
        }
        if (job.map) f.clip_map_delivered = std::move(job.map);
        for (auto& delivered : job.codec_maps) {
            const std::string& codec = delivered.first;
            auto it = std::find_if(f.codec_clip_maps.begin(), f.codec_clip_maps.end(),
                                   [&](const CodecClipMaps& m) { return m.codec == codec; });
            if (it == f.codec_clip_maps.end())
                it =
                    f.codec_clip_maps.insert(f.codec_clip_maps.end(), CodecClipMaps{codec, {}, {}});
            it->delivered = std::move(delivered.second);
        }
        // The checks end in any order; the maps keep the order of the file's codecs.
        const auto rank = [&f](const CodecClipMaps& m) {
            return std::find_if(f.codecs.begin(), f.codecs.end(),
                                [&](const CodecCheck& c) { return c.codec == m.codec; }) -
                   f.codecs.begin();
        };
        const bool passed = settle_checks(job.i, gain_of(job.i), job.v, job.codecs);
        std::stable_sort(
            f.codec_clip_maps.begin(), f.codec_clip_maps.end(),
            [&](const CodecClipMaps& a, const CodecClipMaps& b) { return rank(a) < rank(b); });
        if (!job.v.error.empty()) {
            f.error = job.v.error;
            mark(job.i, FileStage::failed);
        } else {
            mark(job.i, passed ? FileStage::verified : FileStage::verify_failed);
        }
        if (req_.verify) f.verification = std::move(job.v);
        ctx_.events.file_verified(job.i);
    };

    for (;;) {
        while (running.size() < pipelines && next < todo.size() && !cancelled()) {
            start(todo[next].first, todo[next].second);
            ++next;
        }
        if (running.empty()) break;
        std::vector<std::unique_ptr<VerifyJob>> finished;
        double under_way = 0.0;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(20), [&] {
                return std::any_of(running.begin(), running.end(),
                                   [](const auto& j) { return j->done; });
            });
            for (auto it = running.begin(); it != running.end();) {
                if ((*it)->done) {
                    finished.push_back(std::move(*it));
                    it = running.erase(it);
                } else {
                    under_way += (*it)->fraction;
                    ++it;
                }
            }
        }
        // Cancel ends every check's running tool at once.
        if (cancelled()) {
            for (const auto& job : running)
                job->slot.terminate();
        }
        for (auto& job : finished) {
            job->thread.join();
            settle(*job);
        }
        measuring_.verify_progress(under_way);
    }
    if (cancelled()) {
        ctx_.events.set_progress_text("Cancelled");
        out_.end = RunOutcome::End::cancelled;
        return;
    }
    if (!req_.dry_run) finish_writing();
}

}  // namespace

// File i's delivery check is over: the verification (with --verify) takes the worst of
// the searched codecs' figures, and each codec only checked gets its entry. Returns
// whether every codec passed.
bool Run::settle_checks(std::size_t i, double gain, Verification& v,
                        const std::vector<CodecMetrics>& measured) {
    FileOutcome& f = out_.files[i];
    bool passed = v.error.empty();
    std::optional<ClipMetrics> searched;
    for (const CodecMetrics& c : measured) {
        const bool checked_only = std::find(req_.also_check.begin(), req_.also_check.end(),
                                            c.codec) != req_.also_check.end();
        const bool passes = req_.search_spec.passes(c.metrics);
        passed &= passes;
        if (checked_only) {
            f.codecs.push_back({c.codec, false, gain, c.metrics, passes, {}});
        } else {
            searched = searched ? worst_of(*searched, c.metrics) : c.metrics;
        }
    }
    if (!v.error.empty()) {
        for (const auto& name : req_.also_check)
            f.codecs.push_back({name, false, gain, std::nullopt, false, v.error});
    }
    if (v.check && searched) *v.check = {*searched, req_.search_spec.passes(*searched)};
    return passed;
}

void do_run(const RunRequest& request, const RunContext& ctx, RunOutcome& outcome) {
    Run(request, ctx, outcome).do_run();
}

RunOutcome run_batch(const RunRequest& request, const RunContext& ctx) {
    VANDREL_INFO_IN(WORKER_FN, "worker thread started");
    const auto started = std::chrono::steady_clock::now();
    RunOutcome outcome;
    try {
        do_run(request, ctx, outcome);
    } catch (const std::exception& e) {
        VANDREL_ERROR_DETAILS_IN(WORKER_FN, "worker crashed");
        outcome.end = RunOutcome::End::failed;
        outcome.error = e.what();
        ctx.events.set_progress_text(std::string("Error: ") + e.what());
    } catch (...) {
        VANDREL_ERROR_DETAILS_IN(WORKER_FN, "worker crashed");
        outcome.end = RunOutcome::End::failed;
        outcome.error = "unknown failure";
        ctx.events.set_progress_text("Error: " + outcome.error);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    VANDREL_INFO_IN(WORKER_FN, "worker thread done -- elapsed=%.1fs cancelled=%s", elapsed.count(),
                    ctx.cancel_requested.load());
    return outcome;
}

}  // namespace vandrel
