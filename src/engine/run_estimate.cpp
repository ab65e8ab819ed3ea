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
    f.under_way.erase(k);
    if (passes || f.over) {
        f.more = 0;
        return;
    }
    const double above = std::isfinite(m.isp_max_db) ? m.isp_max_db - spec_.ceiling_db : 0.0;
    int steps = std::max(1, static_cast<int>(std::ceil(above / spec_.step)));
    if (fast_) steps = std::min(steps, 3);
    f.more = std::min(steps, 200);
}

void RunEstimate::partial(std::size_t file, int k, double fraction) {
    File& f = files_.at(file);
    if (!f.over) f.under_way[k] = std::clamp(fraction, 0.0, 0.99);
}

void RunEstimate::search_over(std::size_t file) {
    File& f = files_.at(file);
    f.started = true;
    f.over = true;
    f.more = 0;
    f.under_way.clear();  // work past the answer was ended
}

void RunEstimate::verify_partial(double fraction) {
    verify_under_way_ = std::max(fraction, 0.0);
}

void RunEstimate::verified() {
    ++verified_;
    verify_under_way_ = 0.0;
}

void RunEstimate::written() {
    ++written_;
}

// Encodes done, counting the shares of those under way that the file is expected to
// need: with many pipelines a search runs gains ahead on speculation, and those past its
// answer will be ended, so they count as nothing.
double RunEstimate::done() const {
    const double per_new_file = expected_per_file();
    double n = done_whole() + verify_under_way_;
    for (const File& f : files_) {
        if (f.over) continue;
        const double needed = still_needed(f, per_new_file);
        double shares = 0.0;
        std::size_t counted = 0;
        for (const auto& [k, share] : f.under_way) {
            if (static_cast<double>(counted++) >= needed) break;  // lowest gains first
            shares += share;
        }
        n += std::min(shares, needed * 0.99);
    }
    return n;
}

double RunEstimate::done_whole() const {
    double n = verified_ + written_ * WRITE_COST;
    for (const File& f : files_)
        n += f.done;
    return n;
}

// What a file not started yet is expected to cost: as much as the files finished took
// on average, else as the open ones are expected to take, else a guess.
double RunEstimate::expected_per_file() const {
    double over_sum = 0, over_n = 0, running_sum = 0, running_n = 0;
    for (const File& f : files_) {
        if (f.over && f.done > 0) {
            over_sum += f.done;
            ++over_n;
        } else if (f.started && !f.over) {
            running_sum += f.done + f.more;
            ++running_n;
        }
    }
    return over_n > 0      ? over_sum / over_n
           : running_n > 0 ? running_sum / running_n
                           : ENCODES_PER_FILE_GUESS;
}

// The encodes a file whose search is open still needs, whole: at least the next one, and
// for a file with nothing measured yet as many as a new file.
double RunEstimate::still_needed(const File& f, double per_new_file) {
    if (f.done == 0) return std::max(1.0, per_new_file);
    return std::max(1, f.more);
}

double RunEstimate::remaining() const {
    const double per_new_file = expected_per_file();
    double left = 0;
    for (const File& f : files_) {
        if (!f.over) left += still_needed(f, per_new_file);
    }
    const auto files = static_cast<double>(files_.size());
    if (verify_) left += std::max(0.0, files - verified_);
    if (writes_) left += std::max(0.0, files - written_) * WRITE_COST;
    return left;
}

// The shares under way are part of both the work done and the work remaining (an
// encode under way is still counted whole in what a file needs).
double RunEstimate::fraction() const {
    const double d = done();
    const double total = done_whole() + remaining();
    return total > 0 ? std::min(1.0, d / total) : 0.0;
}

std::optional<double> RunEstimate::seconds_left(double elapsed_seconds) const {
    const double d = done();
    if (d <= 0.0) return std::nullopt;
    const double left = std::max(0.0, done_whole() + remaining() - d);
    return elapsed_seconds / d * left;
}

std::optional<double> seconds_left_at(double fraction, double elapsed_seconds) {
    if (!(fraction > 0.0)) return std::nullopt;
    return elapsed_seconds * std::max(0.0, 1.0 - fraction) / fraction;
}

std::string clock_text(double seconds) {
    const auto s = static_cast<long>(std::max(0.0, std::round(seconds)));
    if (s >= 3600) return fmt::format("{}:{:02d}:{:02d}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02d}", s / 60, s % 60);
}

}  // namespace vandrel
