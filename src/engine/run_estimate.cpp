#include "engine/run_estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/clip_metrics.h"

namespace vandrel {

RunEstimate::RunEstimate(std::size_t files, const SearchSpec& search_spec, bool fast_search,
                         bool verify, bool writes, std::size_t pipelines)
    : files_(files),
      spec_(search_spec),
      fast_(fast_search),
      verify_(verify),
      writes_(writes),
      pipelines_(static_cast<double>(std::max<std::size_t>(1, pipelines))) {}

void RunEstimate::weigh(std::size_t file, double audio_seconds) {
    files_.at(file).size = std::max(0.0, audio_seconds);
}

double RunEstimate::weight(const File& f) const {
    double sum = 0.0, n = 0.0;
    for (const File& g : files_) {
        if (g.size > 0.0) {
            sum += g.size;
            ++n;
        }
    }
    return f.size > 0.0 && sum > 0.0 ? f.size / (sum / n) : 1.0;
}

double RunEstimate::search_lanes() const {
    const double per_new_file = expected_per_file();
    double wanted = 0.0;
    for (const File& f : files_) {
        if (!f.over) wanted += std::ceil(still_needed(f, per_new_file));
    }
    return std::clamp(wanted, 1.0, pipelines_);
}

double RunEstimate::verify_lanes() const {
    const auto left = static_cast<double>(files_.size()) - verified_;
    return std::clamp(left, 1.0, pipelines_);
}

void RunEstimate::iteration(std::size_t file, int k, const ClipMetrics& m, bool passes) {
    File& f = files_.at(file);
    // With the pipelines that were busy when it began.
    const auto lanes = f.lanes_at_start.find(k);
    lane_time_ += weight(f) / (lanes != f.lanes_at_start.end() ? lanes->second : search_lanes());
    f.under_way.erase(k);
    f.lanes_at_start.erase(k);
    f.started = true;
    ++f.done;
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
    if (f.over) return;
    f.under_way[k] = std::clamp(fraction, 0.0, 0.99);
    f.lanes_at_start.try_emplace(k, search_lanes());
}

void RunEstimate::search_over(std::size_t file) {
    File& f = files_.at(file);
    f.started = true;
    f.over = true;
    f.more = 0;
    f.under_way.clear();  // work past the answer was ended
    f.lanes_at_start.clear();
}

void RunEstimate::verify_partial(double fraction) {
    verify_under_way_ = std::max(fraction, 0.0);
}

void RunEstimate::verified(std::size_t file) {
    File& f = files_.at(file);
    lane_time_ += weight(f) / verify_lanes();
    f.verified = true;
    ++verified_;
    verify_under_way_ = 0.0;
}

void RunEstimate::written() {
    lane_time_ += WRITE_COST;  // one copy after the other
    ++written_;
}

// The run's time so far in lane time: each piece of work done divided by the pipelines
// that were busy beside it, so that a time left in the same measure holds when fewer
// pipelines are busy towards the end; with the shares of the work under way that a
// file is expected to need: with many pipelines a search runs gains ahead on
// speculation, and those past its answer will be ended, so they count as nothing.
double RunEstimate::done() const {
    const double per_new_file = expected_per_file();
    double shares_weighed = 0.0;
    for (const File& f : files_) {
        if (f.over) continue;
        const double needed = still_needed(f, per_new_file);
        double shares = 0.0;
        std::size_t counted = 0;
        for (const auto& [k, share] : f.under_way) {
            if (static_cast<double>(counted++) >= needed) break;  // lowest gains first
            shares += share;
        }
        shares_weighed += std::min(shares, needed * 0.99) * weight(f);
    }
    return lane_time_ + shares_weighed / search_lanes() + verify_under_way_ / verify_lanes();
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

// The lane time of the work left, each stage's in as many pipelines as it can keep
// busy: the searches as many as their next encodes, the writes one, the checks one per
// file left.
double RunEstimate::remaining() const {
    const double per_new_file = expected_per_file();
    double search = 0.0, verify = 0.0;
    for (const File& f : files_) {
        if (!f.over) search += still_needed(f, per_new_file) * weight(f);
        if (verify_ && !f.verified) verify += weight(f);
    }
    double left = search / search_lanes() + verify / verify_lanes();
    if (writes_) left += std::max(0.0, static_cast<double>(files_.size()) - written_) * WRITE_COST;
    return left;
}

// The shares under way are part of both the work done and the work remaining (an
// encode under way is still counted whole in what a file needs).
double RunEstimate::fraction() const {
    const double d = done();
    const double total = lane_time_ + remaining();
    return total > 0 ? std::min(1.0, d / total) : 0.0;
}

std::optional<double> RunEstimate::seconds_left(double elapsed_seconds) const {
    const double d = done();
    if (d <= 0.0) return std::nullopt;
    const double left = std::max(0.0, lane_time_ + remaining() - d);
    return elapsed_seconds / d * left;
}

std::optional<double> seconds_left_at(double fraction, double elapsed_seconds) {
    if (!(fraction > 0.0)) return std::nullopt;
    if (fraction >= 1.0) return 0.0;
    // While work remains the clock never reads "0:00 left".
    return std::max(MIN_SECONDS_LEFT, elapsed_seconds * (1.0 - fraction) / fraction);
}

std::string clock_text(double seconds) {
    const auto s = static_cast<long>(std::max(0.0, std::round(seconds)));
    if (s >= 3600) return fmt::format("{}:{:02d}:{:02d}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02d}", s / 60, s % 60);
}

}  // namespace vandrel
