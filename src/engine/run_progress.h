#pragma once
// The run's progress: the caller's events passed on, with what a run keeps of them.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_estimate.h"
#include "engine/run_request.h"

namespace vandrel {

// Progress bar: the share of the run's whole work done (RunEstimate: the search's
// encodes, the writes, the verification encodes), only ever forward. Only a run that
// ended as planned shows 1.0, so a cancelled or failed run never looks complete.
inline constexpr double BAR_BEFORE_END = 0.999;

// The caller's events, passed on, with each measurement kept by file and gain (a file's
// figures at its own gain go into its outcome), and the progress bar moved by the work
// done against the work expected (RunEstimate), never backwards.
class MeasuringEvents : public RunEvents {
public:
    MeasuringEvents(RunEvents& inner, const RunRequest& request, RunOutcome& outcome, bool writes)
        : inner_(inner),
          outcome_(outcome),
          measured_(request.files.size()),
          estimate_(request.files.size(), request.search_spec, request.search == SearchMode::fast,
                    request.checks_delivery(), writes, request.jobs),
          spec_(request.search_spec) {
        estimate_.codecs(
            request.codecs.searched.size(),
            (request.verify ? request.codecs.searched.size() : 0) + request.codecs.checked.size());
    }

    // How many codecs file i's search encoded at a gain (with several, a gain the lead
    // codec failed encodes it alone); unset, or saying 0, one.
    void count_codecs_by(std::function<std::size_t(std::size_t, double)> codecs_at) {
        codecs_at_ = std::move(codecs_at);
    }

    void mark_file(std::size_t i, std::optional<std::string> status,
                   std::optional<std::string> gain) override {
        inner_.mark_file(i, std::move(status), std::move(gain));
    }
    void set_progress_text(const std::string& text) override { inner_.set_progress_text(text); }
    void file_stage(std::size_t i, FileStage stage) override { inner_.file_stage(i, stage); }
    void set_progress(double fraction) override {
        bar_ = std::max(bar_, fraction);
        inner_.set_progress(fraction);
    }
    void iteration_measured(std::size_t i, int k, double gain_db, const ClipMetrics& m) override {
        measured_.at(i)[gain_db] = m;
        FileOutcome& f = outcome_.files.at(i);
        if (!f.own_gain) f.measurements = std::max(f.measurements, k + 1);  // so far
        inner_.iteration_measured(i, k, gain_db, m);
        now();
        estimate_.iteration(i, k, m, spec_.passes(m), codecs_at_ ? codecs_at_(i, gain_db) : 1);
        advance();
    }
    void iteration_progress(std::size_t i, int k, double fraction) override {
        inner_.iteration_progress(i, k, fraction);
        now();
        estimate_.partial(i, k, fraction);
        advance();
    }

    void file_verified(std::size_t i) override {
        inner_.file_verified(i);
        now();
        estimate_.verified(i);
        advance();
    }
    // Piece `c` (a codec, by the check's order) of file i's delivery check began.
    void check_began(std::size_t i, std::size_t c) {
        now();
        estimate_.check_began(i, c);
    }
    // The checks' pieces under way have come this far.
    void check_progress(const std::vector<CheckShare>& shares) {
        now();
        estimate_.check_partial(shares);
        advance();
    }
    // Piece `c` of file i's check ended, with its figures (`measured`) or not.
    void check_ended(std::size_t i, std::size_t c, bool measured) {
        now();
        estimate_.check_ended(i, c, measured);
        advance();
    }
    // One copy's write is over, written or not.
    void write_over() {
        now();
        estimate_.written();
        advance();
    }

    // File i holds this many seconds of audio times its channels.
    void weigh(std::size_t i, double audio_seconds) { estimate_.weigh(i, audio_seconds); }

    // File i's search is over.
    void search_over(std::size_t i) {
        now();
        estimate_.search_over(i);
        advance();
    }

    // Every gain file i's search measured, from 0 dB down, with its figures.
    std::vector<std::pair<double, ClipMetrics>> table(std::size_t i) const {
        const auto& measured = measured_.at(i);
        return {measured.rbegin(), measured.rend()};
    }

    std::optional<ClipMetrics> at(std::size_t i, double gain_db) const {
        const auto it = measured_.at(i).find(gain_db);
        if (it == measured_.at(i).end()) return std::nullopt;
        return it->second;
    }

private:
    // The estimate's clock, before each event.
    void now() {
        estimate_.at(std::chrono::duration<double>(Clock::now() - started_).count());
        estimate_.processor_time(processor_seconds());
    }
    void advance() {
        const double f = std::min(BAR_BEFORE_END, estimate_.fraction());
        if (f >= bar_ + 0.001) set_progress(f);
    }

    RunEvents& inner_;
    RunOutcome& outcome_;
    std::vector<std::map<double, ClipMetrics>> measured_;  // by file, by grid gain
    RunEstimate estimate_;
    SearchSpec spec_;
    std::function<std::size_t(std::size_t, double)> codecs_at_;
    double bar_ = 0.0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point started_ = Clock::now();
};

}  // namespace vandrel
