#pragma once
// One file's search taken in its own order, with the spare pipelines' speculation.
//
// The search (a GainSearch) takes in one result at a time: the one it asks for next, as
// it would with one pipeline. Further points are measured ahead, on speculation, and
// their results wait until the search asks for them. So the answer, the measurements
// counted and the order they are taken in are those of a one-at-a-time search at any
// number of pipelines; speculation only makes results ready earlier.
//
// linear: the speculation is the next points of the grid.
// fast:   the speculation follows the search forward: where a result is not in yet, it
//         assumes the decoded peak falls by exactly the gain (as from the nearest point
//         measured), and then the other outcome, so that the points the next rounds may
//         need (the prediction, the point above it, the points below it, ...) are
//         measured at once, the likeliest first. Before the first measurement it can
//         follow a guess of that measurement's peak (expect_at_zero: the source's own
//         true peak plus what encodes add to it, SourceGuess), so that pipelines to
//         spare measure the likeliest points while the 0 dB encode runs.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/clip_metrics.h"
#include "engine/search/gain_search.h"

namespace vandrel {

// A result the search took in: its grid point and figures.
struct TakenPoint {
    int k = 0;
    ClipMetrics metrics;
};

class OrderedSearch {
public:
    OrderedSearch(SearchMode mode, const SearchSpec& search_spec);

    // The search itself, as far as it has taken results in.
    const GainSearch& search() const { return search_; }
    const GainGrid& grid() const { return search_.grid(); }
    double gain(int k) const { return search_.gain(k); }

    // The point the search takes in next; nothing once it is over.
    std::optional<int> at() const;
    // That point, when it is neither under way nor measured: the search waits for it.
    std::optional<int> wanted() const;
    // Up to `slots` points worth starting now: the one the search waits for, then the
    // speculation, the likeliest first; none under way or measured.
    std::vector<int> next(std::size_t slots) const;

    // The overshoot above the ceiling that the 0 dB point is expected to show, while it is
    // not in: the fast speculation follows it as if measured.
    void expect_at_zero(double overshoot_db) { expected_at_zero_ = overshoot_db; }
    // Whether the fast speculation would follow such a guess: the 0 dB point is not in.
    bool guesses() const;

    void started(int k);
    // A point under way was ended before its result came.
    void abandoned(int k);
    // A point's result. Returns the measurements the search took in because of it, in
    // its order: none when it waits for another point first.
    std::vector<TakenPoint> measured(int k, const ClipMetrics& m);
    std::vector<TakenPoint> failed(int k, std::exception_ptr error);

    bool over() const { return search_.over(); }
    std::optional<int> answer() const { return search_.answer(); }
    std::exception_ptr error() const { return search_.error(); }
    // The measurements the search took in.
    int measurements() const { return search_.measurements(); }
    // Points under way that the search will never ask for.
    std::vector<int> unneeded() const;
    // How many points a linear search is expected to measure still: those under way or
    // not yet begun, up to the answer that its first measurement or its two furthest
    // ones (the nearer of their two) predict, each step lowering the peak by the step,
    // whichever lies further, and not past a point known to pass; one at least. Nothing
    // when it cannot say: before the first measurement, and for the fast search.
    std::optional<int> expected_left() const;

private:
    struct Result {
        std::optional<ClipMetrics> metrics;
        std::exception_ptr error;
    };

    std::vector<TakenPoint> take_in();
    bool free(int k) const;
    std::vector<int> speculate_linear(std::size_t slots) const;
    std::vector<int> speculate_fast(std::size_t slots) const;

    GainSearch search_;
    std::set<int> running_;
    std::map<int, Result> ready_;  // results the search has not asked for yet
    // The first point a speculative result found silent for this file.
    int silent_from_ = MAX_ITER;
    std::optional<double> expected_at_zero_;
};

// The decoded peak at 0 dB guessed from the source's true peak: that peak plus what the
// encodes add to it, a few tenths of a dB before any 0 dB decode came, then the mean of
// that first margin and of what each file's 0 dB decode added (files differ by as much
// again, so one file alone does not set it).
class SourceGuess {
public:
    static constexpr double FIRST_MARGIN_DB = 0.5;

    // A file whose source showed `source_true_peak_db` measured `at_zero` at 0 dB; a peak
    // that is not finite (not looked at, silent) teaches nothing.
    void measured(double source_true_peak_db, const ClipMetrics& at_zero) {
        const double margin = std::max(at_zero.sp_max_db, at_zero.isp_max_db) - source_true_peak_db;
        if (!std::isfinite(margin)) return;
        margins_db_ += margin;
        ++files_;
    }
    double decoded_peak_db(double source_true_peak_db) const {
        return source_true_peak_db + (FIRST_MARGIN_DB + margins_db_) / (files_ + 1);
    }

private:
    double margins_db_ = 0.0;
    int files_ = 0;
};

}  // namespace vandrel
