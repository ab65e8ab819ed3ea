/*
 * Keeps count of a run's encodes and writes, and derives from them the share done and the time
 * left. The search events update one record per file, while verifications and writes go into
 * run-wide counters. Each query works everything out afresh from those, so the expected total can
 * grow or shrink between calls. Nothing here locks, so calls must not overlap.
 */
#include "engine/run_estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/clip_metrics.h"

namespace vandrel {

RunEstimate::RunEstimate(std::size_t files, const SearchSpec& search_spec, bool fast_search,
                         bool verify, bool writes)
    : files_(files), spec_(search_spec), fast_(fast_search), verify_(verify), writes_(writes) {}

void RunEstimate::iteration(std::size_t file, int k, const ClipMetrics& m, bool passes) {
    File& f = files_.at(file);
    f.started = true;
    ++f.done;
    // The iteration now counts whole in done; its share left here would count it twice.
    f.under_way.erase(k);
    if (passes || f.over) {
        f.more = 0;
        return;
    }
    // A peak that is not finite, such as minus infinity for silence, gives no distance, so one
    // more step is expected.
    const double above = std::isfinite(m.isp_max_db) ? m.isp_max_db - spec_.ceiling_db : 0.0;
    // A peak 0.45 dB above the ceiling at a step of 0.1 gives 5 more steps, or 3 in the fast
    // search. A failure with the peak at or below the ceiling still expects one.
    int steps = std::max(1, static_cast<int>(std::ceil(above / spec_.step)));
    if (fast_) steps = std::min(steps, 3);
    f.more = std::min(steps, 200);
}

void RunEstimate::partial(std::size_t file, int k, double fraction) {
    File& f = files_.at(file);
    // Capped below 1 because only iteration() makes an encode whole; reports arriving after the
    // search is over are ignored.
    if (!f.over) f.under_way[k] = std::clamp(fraction, 0.0, 0.99);
}

void RunEstimate::search_over(std::size_t file) {
    File& f = files_.at(file);
    // A file skipped before any measurement must count as started, or remaining() would go on
    // expecting a new file's encodes for it.
    f.started = true;
    f.over = true;
    f.more = 0;
    f.under_way.clear();  // work past the answer was ended
}

void RunEstimate::verify_partial(double fraction) {
    // No upper limit, as this is a sum over several verifications and may pass 1.
    verify_under_way_ = std::max(fraction, 0.0);
}

void RunEstimate::verified() {
    ++verified_;
    verify_under_way_ = 0.0;
}

void RunEstimate::written() {
    ++written_;
}

// Encodes done, counting the shares of those under way.
double RunEstimate::done() const {
    double n = done_whole() + verify_under_way_;
    for (const File& f : files_) {
        for (const auto& [k, share] : f.under_way)
            n += share;
    }
    return n;
}

double RunEstimate::done_whole() const {
    double n = verified_ + written_ * WRITE_COST;
    for (const File& f : files_)
        n += f.done;
    return n;
}

double RunEstimate::remaining() const {
    // What a file not started yet is expected to cost.
    double over_sum = 0, over_n = 0, running_sum = 0, running_n = 0;
    for (const File& f : files_) {
        // Files that ended without a measurement are left out, as they would pull the average
        // down. Finished files of 4 and 6 encodes make 5 for each new one.
        if (f.over && f.done > 0) {
            over_sum += f.done;
            ++over_n;
        } else if (f.started && !f.over) {
            running_sum += f.done + f.more;
            ++running_n;
        }
    }
    const double per_new_file = over_n > 0      ? over_sum / over_n
                                : running_n > 0 ? running_sum / running_n
                                                : ENCODES_PER_FILE_GUESS;
    double left = 0;
    for (const File& f : files_) {
        if (!f.started) {
            left += per_new_file;
        } else if (!f.over) {
            left += f.more;
        }
    }
    const auto files = static_cast<double>(files_.size());
    if (verify_) left += std::max(0.0, files - verified_);
    if (writes_) left += std::max(0.0, files - written_) * WRITE_COST;
    return left;
}

// The shares under way are part of both the work done and the work remaining (an
// encode under way is still counted whole in what a file needs).
double RunEstimate::fraction() const {
    // With 2 encodes done, 3 more expected and one of those half done, this is 2.5 / 5 = 0.5.
    const double d = done();
    const double total = done_whole() + remaining();
    return total > 0 ? std::min(1.0, d / total) : 0.0;
}

std::optional<double> RunEstimate::seconds_left(double elapsed_seconds) const {
    const double d = done();
    if (d <= 0.0) return std::nullopt;
    // Shares under way can exceed what was still expected, hence the floor at zero.
    const double left = std::max(0.0, done_whole() + remaining() - d);
    return elapsed_seconds / d * left;
}

std::optional<double> seconds_left_at(double fraction, double elapsed_seconds) {
    // Written as a negation so that NaN is turned away too.
    if (!(fraction > 0.0)) return std::nullopt;
    return elapsed_seconds * std::max(0.0, 1.0 - fraction) / fraction;
}

std::string clock_text(double seconds) {
    // Rounded before splitting, so 59.6 seconds shows as "1:00" and not "0:60".
    const auto s = static_cast<long>(std::max(0.0, std::round(seconds)));
    if (s >= 3600) return fmt::format("{}:{:02d}:{:02d}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02d}", s / 60, s % 60);
}

}  // namespace vandrel
