#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/batch_run_state.h"
#include "engine/delivery_check.h"
#include "engine/loudness.h"
#include "host/log.h"
#include "host/text.h"

namespace vandrel::batch {
namespace {

// The function the delivery check's records name.
constexpr const char* DELIVERY_FN = "check_delivery";

}  // namespace

// One delivered file's check: each codec's encode a piece of its own on a pipeline of
// the run's pool, sharing the file's work file. What the pieces' threads write (each its
// own codec's slots) is read only once the pool has handed back their ends.
struct VerifyJob {
    std::size_t i = 0;
    std::filesystem::path file;
    double gain_encoded = 0.0;
    FileStage before = FileStage::queued;
    Verification v;
    std::vector<CodecMetrics> codecs;  // each codec's figures, in the check's order
    std::optional<ClipMap> map;
    std::vector<std::pair<std::string, ClipMap>> codec_maps;
    bool cancelled = false;
    // The pieces, by codec of the check's chain.
    std::shared_ptr<GainWorkFile> work;
    std::vector<std::optional<ClipMetrics>> metrics;
    std::vector<std::exception_ptr> errors;
    std::vector<std::optional<ClipMap>> maps;
    std::vector<double> fractions;    // how far each has come, as posted by its thread
    std::vector<ProcessSlot*> slots;  // of the pieces under way
    std::size_t started = 0, ended = 0;
    bool stopped = false;  // no more pieces start: one failed, or it could not begin
    bool over = false;     // settled

    bool running() const { return started > ended; }
};

// Encodes, decodes and measures each delivered file once more, in the run's pipelines,
// beside each other as far as the temporary folder holds their work files: the written
// copy, or in a dry run the source at its applied gain; with --verify by the searched
// codecs, and by each codec only checked, each codec's encode a pipeline of its own.
// Each row shows its own check ("verifying", then its verdict) as it runs; a failed check
// fails that file only.
void Run::verify(const std::vector<std::pair<std::size_t, double>>& apply_pairs,
                 const std::string& ffmpeg) {
    EncodeChain chain{req_.encoder, ffmpeg, {}};
    if (req_.verify) chain.codecs = req_.codecs.searched;
    chain.codecs.insert(chain.codecs.end(), req_.codecs.checked.begin(), req_.codecs.checked.end());
    const std::size_t count = apply_pairs.size();
    VANDREL_INFO_IN(RUN_FN, "VERIFY -- %d files", count);
    std::vector<std::unique_ptr<VerifyJob>> jobs;
    for (const auto& [i, gain] : apply_pairs) {
        if (!out_.files[i].output && !req_.dry_run) continue;
        const FileOutcome& f = out_.files[i];
        auto job = std::make_unique<VerifyJob>();
        job->i = i;
        job->file = f.output ? *f.output : req_.files[i];
        job->gain_encoded = f.output ? 0.0 : gain;
        job->v.gain_encoded = job->gain_encoded;
        jobs.push_back(std::move(job));
    }
    std::size_t next = 0;
    for (;;) {
        while (next < jobs.size() && !pool_.full() && !cancelled() &&
               start_check(*jobs[next], next + 1, count, chain)) {
            if (jobs[next]->stopped || jobs[next]->started == chain.codecs.size()) ++next;
        }
        if (pool_.running() == 0) break;
        pool_.wait();
        std::vector<CheckShare> under_way;
        for (const auto& job : jobs) {
            for (std::size_t c = 0; c < job->slots.size(); ++c) {
                if (job->slots[c] != nullptr) under_way.push_back({job->i, c, job->fractions[c]});
            }
        }
        measuring_.check_progress(under_way);
    }
    if (cancelled()) {
        ctx_.events.set_progress_text("Cancelled");
        out_.end = RunOutcome::End::cancelled;
        return;
    }
    if (!req_.dry_run) finish_writing();
}

// Starts the next codec's piece of one file's check, the n-th of the `count`, when the
// temporary folder has room for its files beside the work under way; the first opens the
// file and shows its row as verifying. Returns whether anything changed.
bool Run::start_check(VerifyJob& job, std::size_t n, std::size_t count, const EncodeChain& chain) {
    const std::size_t c = job.started;
    if (c == 0) {
        const std::size_t codecs = chain.codecs.size();
        job.metrics.assign(codecs, std::nullopt);
        job.errors.assign(codecs, nullptr);
        job.maps.assign(codecs, std::nullopt);
        job.fractions.assign(codecs, 0.0);
        job.slots.assign(codecs, nullptr);
        job.before = out_.files[job.i].stage;
        try {
            job.work = std::make_shared<GainWorkFile>(open_source(job.file, chain.codecs),
                                                      job.gain_encoded, IterationHooks{});
        } catch (...) {
            job.errors[0] = std::current_exception();
            job.stopped = true;
            finish_check(job, chain);
            return true;
        }
    }
    const SourceAudio& source = job.work->source();
    const std::uintmax_t space = work_space_needed(source, {chain.codecs[c]});
    try {
        if (!pool_.room_for(space, [&] { check_work_space(work_folder_root(), space, source); }))
            return false;
    } catch (...) {
        job.errors[c] = std::current_exception();
        job.stopped = true;
        if (!job.running()) finish_check(job, chain);
        return true;
    }
    IterationHooks hooks;
    hooks.progress = [this, &job, c](double done) {
        pool_.post([&job, c, done] { job.fractions[c] = done; });
    };
    Verification& v = job.v;
    if (c == 0 && req_.loudness)
        hooks.inspect_decoded = [&v](const auto& decoded) {
            v.loudness = measure_loudness(decoded);
        };
    // The chain's first codec is the first searched one only with --verify.
    if (c == 0 && req_.clip_maps && req_.verify)
        hooks.clip_map = [&job](ClipMap m) { job.map = std::move(m); };
    if (req_.clip_maps && req_.codecs_chosen())
        hooks.codec_clip_map = [&job, c](const std::string&, ClipMap m) {
            job.maps[c] = std::move(m);
        };
    auto work = [this, &job, &chain, c, hooks = std::move(hooks)](ProcessSlot& slot) {
        try {
            job.metrics[c] = job.work->measure(chain.codecs[c], 0, chain, &slot,
                                               req_.search_spec.ceiling_db, hooks);
        } catch (...) {
            job.errors[c] = std::current_exception();
        }
    };
    job.slots[c] = &pool_.start(
        std::move(work), [this, &job, &chain, c] { end_piece(job, c, chain); }, space);
    measuring_.check_began(job.i, c);
    if (c == 0) {
        mark(job.i, FileStage::verifying);
        ctx_.events.set_progress_text(
            fmt::format("[{}/{}] verifying  {}", n, count, utf8_text(job.file.filename())));
    }
    ++job.started;
    return true;
}

// A codec's piece of a file's check ended: a failure ends the others and starts no more;
// the check is settled once every piece started has ended and none is left to start.
void Run::end_piece(VerifyJob& job, std::size_t c, const EncodeChain& chain) {
    ++job.ended;
    job.slots[c] = nullptr;
    bool failed = false;
    if (job.errors[c]) {
        try {
            std::rethrow_exception(job.errors[c]);
        } catch (const ToolCancelled&) {
        } catch (...) {
            failed = true;
        }
    }
    measuring_.check_ended(job.i, c, job.metrics[c].has_value());
    if (failed && !job.stopped) {
        job.stopped = true;
        for (ProcessSlot* slot : job.slots) {
            if (slot != nullptr) slot->terminate();
        }
    }
    if (!job.running() && (job.stopped || job.started == chain.codecs.size()))
        finish_check(job, chain);
}

// Every piece of a file's check has ended: its verdict from their figures (the worst of
// them), or the failure of the first codec in the chain's order that failed, or nothing
// when the run was cancelled.
void Run::finish_check(VerifyJob& job, const EncodeChain& chain) {
    if (job.over) return;
    job.over = true;
    std::exception_ptr failure;
    bool ended = false;
    for (const std::exception_ptr& e : job.errors) {
        if (!e) continue;
        try {
            std::rethrow_exception(e);
        } catch (const ToolCancelled&) {
            ended = true;
        } catch (...) {
            if (!failure) failure = e;
        }
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            VANDREL_ERROR_DETAILS_IN(RUN_FN, "verification failed for %s", job.file);
            job.v.error = "verification failed: " + one_line(e.what());
        }
    } else if (ended || cancelled()) {
        VANDREL_INFO_IN(DELIVERY_FN, "verification of %s cancelled", job.file);
        job.cancelled = true;
    } else {
        std::optional<ClipMetrics> worst;
        for (std::size_t c = 0; c < chain.codecs.size(); ++c) {
            const ClipMetrics& m = *job.metrics[c];
            worst = worst ? worst_of(*worst, m) : m;
            job.codecs.push_back({chain.codecs[c], m});
            if (job.maps[c]) job.codec_maps.emplace_back(chain.codecs[c], std::move(*job.maps[c]));
        }
        const bool within = req_.search_spec.passes(*worst);
        const ClipMetrics& m = *worst;
        VANDREL_INFO_IN(DELIVERY_FN,
                        "verified %s at %+.2f dB: SP=%.1f/min (%+.3f dB)  ISP=%.1f/min (%+.3f dB) "
                        "-- %s",
                        job.file, job.gain_encoded, m.sp_per_min, m.sp_max_db, m.isp_per_min,
                        m.isp_max_db, within ? "within the thresholds" : "ABOVE the thresholds");
        job.v.check = DeliveryCheck{m, within};
    }
    job.work.reset();  // its work folder goes
    settle_check(job);
}

// A file's check is over: its row, its verification and its codecs' figures and maps.
void Run::settle_check(VerifyJob& job) {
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
            it = f.codec_clip_maps.insert(f.codec_clip_maps.end(), CodecClipMaps{codec, {}, {}});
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
}

// File i's delivery check is over: the verification (with --verify) takes the worst of
// the searched codecs' figures, and each codec only checked gets its entry. Returns
// whether every codec passed.
bool Run::settle_checks(std::size_t i, double gain, Verification& v,
                        const std::vector<CodecMetrics>& measured) {
    FileOutcome& f = out_.files[i];
    bool passed = v.error.empty();
    std::optional<ClipMetrics> searched;
    for (const CodecMetrics& c : measured) {
        const bool checked_only = req_.codecs.checks(c.codec);
        const bool passes = req_.search_spec.passes(c.metrics);
        passed &= passes;
        if (checked_only) {
            f.codecs.push_back({c.codec, false, gain, c.metrics, passes, {}});
        } else {
            searched = searched ? worst_of(*searched, c.metrics) : c.metrics;
            f.verified_codecs.push_back({c.codec, true, gain, c.metrics, passes, {}});
        }
    }
    if (!v.error.empty()) {
        for (const auto& name : req_.codecs.checked)
            f.codecs.push_back({name, false, gain, std::nullopt, false, v.error});
    }
    if (v.check && searched) *v.check = {*searched, req_.search_spec.passes(*searched)};
    return passed;
}

}  // namespace vandrel::batch
