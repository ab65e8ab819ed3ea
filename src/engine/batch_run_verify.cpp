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

// One delivered file's check, on a pipeline of the run's pool. What its thread writes
// is read only once the pool has handed back its end.
struct VerifyJob {
    std::size_t i = 0;
    std::filesystem::path file;
    double gain_encoded = 0.0;
    FileStage before = FileStage::queued;
    bool running = false;
    double fraction = 0.0;  // how far it has come, as posted by its thread
    Verification v;
    std::vector<CodecMetrics> codecs;  // each codec's figures, in the check's order
    std::optional<ClipMap> map;
    std::mutex codec_maps_mutex;  // the codecs' threads of one check add to the list at once
    std::vector<std::pair<std::string, ClipMap>> codec_maps;
    bool cancelled = false;
};

// Encodes, decodes and measures each delivered file once more, in the run's pipelines,
// beside each other as far as the temporary folder holds their work files: the written
// copy, or in a dry run the source at its applied gain; with --verify by the searched
// codecs, and by each codec only checked. Each row shows its own check ("verifying",
// then its verdict) as it runs; a failed check fails that file only.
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
               start_check(*jobs[next], next + 1, count, chain))
            ++next;
        if (pool_.running() == 0) break;
        pool_.wait();
        double under_way = 0.0;
        for (const auto& job : jobs) {
            if (job->running) under_way += job->fraction;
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

// Starts the check of one file, the n-th of the `count`, when the temporary folder has
// room for its work files beside the checks under way. Returns whether it started.
bool Run::start_check(VerifyJob& job, std::size_t n, std::size_t count, const EncodeChain& chain) {
    std::uintmax_t space = 0;
    try {
        space = work_space_needed(open_source(job.file, chain.codecs), chain.codecs);
    } catch (const std::exception&) {
        // Unreadable now: the check itself fails and says why.
    }
    if (!pool_.room_for(space)) return false;
    IterationHooks hooks;
    hooks.progress = [this, &job](double done) {
        pool_.post([&job, done] { job.fraction = std::min(done, 0.99); });
    };
    Verification& v = job.v;
    if (req_.loudness)
        hooks.inspect_decoded = [&v](const auto& decoded) {
            v.loudness = measure_loudness(decoded);
        };
    // The chain's first codec is the first searched one only with --verify.
    if (req_.clip_maps && req_.verify)
        hooks.clip_map = [&job](ClipMap m) { job.map = std::move(m); };
    if (req_.clip_maps && req_.codecs_chosen()) {
        hooks.codec_clip_map = [&job](const std::string& codec, ClipMap m) {
            const std::lock_guard lock(job.codec_maps_mutex);
            job.codec_maps.emplace_back(codec, std::move(m));
        };
    }
    hooks.codec_metrics = [&job](const std::vector<CodecMetrics>& c) { job.codecs = c; };
    job.before = out_.files[job.i].stage;
    auto work = [this, &job, &chain, hooks = std::move(hooks)](ProcessSlot& slot) {
        const RunContext own{ctx_.events, ctx_.cancel_requested, &slot, ctx_.abandon};
        try {
            job.v.check =
                check_delivery(job.file, job.gain_encoded, chain, req_.search_spec, own, hooks);
        } catch (const std::exception& e) {
            VANDREL_ERROR_DETAILS_IN(RUN_FN, "verification failed for %s", job.file);
            job.v.error = "verification failed: " + one_line(e.what());
        }
        job.cancelled = !job.v.check && job.v.error.empty();
    };
    pool_.start(
        std::move(work),
        [this, &job] {
            job.running = false;
            settle_check(job);
        },
        space);
    job.running = true;
    mark(job.i, FileStage::verifying);
    ctx_.events.set_progress_text(
        fmt::format("[{}/{}] verifying  {}", n, count, utf8_text(job.file.filename())));
    return true;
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
