#include "engine/search/ordered_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/search/gain_grid.h"

namespace vandrel {
namespace {

// Figures standing for an assumed outcome: a peak `overshoot_db` above the ceiling,
// passing or failing every threshold.
ClipMetrics assumed(const SearchSpec& search_spec, double overshoot_db, bool pass) {
    ClipMetrics m;
    m.sp_max_db = m.isp_max_db = search_spec.ceiling_db + overshoot_db;
    const double rate = pass ? 0.0 : std::numeric_limits<double>::infinity();
    m.sp_per_min = m.isp_per_min = rate;
    m.sp_count = m.isp_count = pass ? 0 : 1;
    return m;
}

// The overshoot expected at point k when the peak falls by exactly the gain from the
// nearest point measured, or from the overshoot guessed at 0 dB (`at_zero`) before any
// is; nothing when neither has a finite peak.
std::optional<double> expected_overshoot(const GainSearch& s, int k,
                                         const std::optional<double>& at_zero) {
    std::optional<int> nearest;
    for (int j = 0; j < MAX_ITER; ++j) {
        const auto o = s.overshoot_db(j);
        if (!o || !std::isfinite(*o)) continue;
        if (!nearest || std::abs(j - k) < std::abs(*nearest - k)) nearest = j;
    }
    if (nearest) return *s.overshoot_db(*nearest) + s.gain(k) - s.gain(*nearest);
    if (at_zero && std::isfinite(*at_zero) && !s.overshoot_db(0)) return *at_zero + s.gain(k);
    return std::nullopt;
}

// One way the search may go on: the search with the outcomes assumed so far.
struct Branch {
    GainSearch search;
    // How unlikely the outcomes assumed against the expectation make it (see doubt_of).
    double doubt = 0.0;
};

// How far a real encoder's decoded peak may stray from what the gain alone expects: a
// few tenths of a dB, so that at fine steps the points on either side of the prediction
// are about as likely.
constexpr double STRAY_DB = 0.25;

// What an outcome against the expectation of a peak `expected_db` from the ceiling adds
// to a branch's doubt: one within STRAY_DB of it, more the further it lies.
double doubt_of(double expected_db) {
    return std::max(1.0, std::abs(expected_db) / STRAY_DB);
}

// How many branches the fast speculation follows at most per point it offers or passes
// over: enough for every likely point, few enough to cost nothing beside an encode.
constexpr std::size_t BRANCHES_PER_POINT = 6;

}  // namespace

OrderedSearch::OrderedSearch(SearchMode mode, const SearchSpec& search_spec)
    : search_(mode, search_spec) {}

std::optional<int> OrderedSearch::at() const {
    const auto points = search_.next(1);
    if (points.empty()) return std::nullopt;
    return points.front();
}

std::optional<int> OrderedSearch::wanted() const {
    const auto k = at();
    if (!k || !free(*k)) return std::nullopt;
    return k;
}

bool OrderedSearch::free(int k) const {
    return !running_.contains(k) && !ready_.contains(k);
}

bool OrderedSearch::guesses() const {
    return search_.mode() == SearchMode::fast && !over() && !search_.overshoot_db(0);
}

void OrderedSearch::started(int k) {
    running_.insert(k);
}

void OrderedSearch::abandoned(int k) {
    running_.erase(k);
}

std::vector<TakenPoint> OrderedSearch::measured(int k, const ClipMetrics& m) {
    running_.erase(k);
    ready_[k] = Result{m, nullptr};
    return take_in();
}

std::vector<TakenPoint> OrderedSearch::failed(int k, std::exception_ptr error) {
    running_.erase(k);
    try {
        std::rethrow_exception(error);
    } catch (const GainWouldSilence&) {
        silent_from_ = std::min(silent_from_, k);
    } catch (...) {
    }
    ready_[k] = Result{std::nullopt, std::move(error)};
    return take_in();
}

// Hands the search every result it asks for that is in, in its order.
std::vector<TakenPoint> OrderedSearch::take_in() {
    std::vector<TakenPoint> taken;
    while (const auto k = at()) {
        const auto it = ready_.find(*k);
        if (it == ready_.end()) break;
        const Result result = std::move(it->second);
        ready_.erase(it);
        if (result.metrics) {
            search_.measured(*k, *result.metrics);
            taken.push_back({*k, *result.metrics});
        } else {
            search_.failed(*k, result.error);
        }
    }
    if (over()) ready_.clear();
    return taken;
}

std::vector<int> OrderedSearch::next(std::size_t slots) const {
    if (over() || slots == 0) return {};
    return search_.mode() == SearchMode::linear ? speculate_linear(slots) : speculate_fast(slots);
}

// The lowest points not yet measured, above any point already known to pass (the answer
// is that point or one before it) and above any found silent.
std::vector<int> OrderedSearch::speculate_linear(std::size_t slots) const {
    int end = silent_from_;
    for (const auto& [k, result] : ready_) {
        if (result.metrics && search_.spec().passes(*result.metrics)) end = std::min(end, k + 1);
    }
    std::vector<int> out;
    for (const int k : search_.next(slots + running_.size() + ready_.size())) {
        if (out.size() == slots) break;
        if (k < end && free(k)) out.push_back(k);
    }
    return out;
}

// Follows the search forward over the outcomes it may meet: first every outcome as the
// peaks falling with the gain expect it, then the branches with outcomes the other way,
// the least doubtful first (an outcome near the ceiling goes either way); each branch's
// next point is offered in that order.
std::vector<int> OrderedSearch::speculate_fast(std::size_t slots) const {
    const SearchSpec& search_spec = search_.spec();
    std::vector<int> out;
    std::vector<Branch> open{{search_, 0.0}};
    // The points under way or measured are passed over on the way.
    const std::size_t budget = BRANCHES_PER_POINT * (slots + running_.size() + ready_.size());
    std::size_t followed = 0;
    while (out.size() < slots && !open.empty() && followed++ < budget) {
        // The least doubtful branch, the oldest first.
        const auto pick = std::min_element(open.begin(), open.end(),
                                           [](auto& a, auto& b) { return a.doubt < b.doubt; });
        Branch branch = std::move(*pick);
        open.erase(pick);
        const auto points = branch.search.next(1);
        if (points.empty()) continue;
        const int k = points.front();
        if (k < silent_from_ && free(k) && std::find(out.begin(), out.end(), k) == out.end())
            out.push_back(k);
        if (const auto it = ready_.find(k); it != ready_.end()) {
            if (it->second.metrics)
                branch.search.measured(k, *it->second.metrics);
            else
                branch.search.failed(k, it->second.error);
            open.push_back(std::move(branch));
            continue;
        }
        const auto expected = expected_overshoot(branch.search, k, expected_at_zero_);
        if (!expected) continue;  // nothing to go by before the first measurement
        const bool pass = *expected <= 0.0;
        Branch other{branch.search, branch.doubt + doubt_of(*expected)};
        branch.search.measured(k, assumed(search_spec, *expected, pass));
        // The other way: failing just over the ceiling, or passing just under it.
        other.search.measured(k, assumed(search_spec, pass ? search_spec.step / 2 : 0.0, !pass));
        open.push_back(std::move(branch));
        open.push_back(std::move(other));
    }
    return out;
}

std::optional<int> OrderedSearch::expected_left() const {
    const auto from = at();
    if (search_.mode() != SearchMode::linear || !search_.overshoot_db(0)) return std::nullopt;
    if (!from) return 1;
    // The answer a point's peak predicts, as if each step lowered it by the step; nothing
    // for a peak that is not finite.
    const auto predict = [&](int k, double overshoot) -> std::optional<int> {
        if (!std::isfinite(overshoot)) return std::nullopt;
        const double steps = std::ceil(std::max(0.0, overshoot) / search_.spec().step - 1e-9);
        return static_cast<int>(std::min(k + steps, double{MAX_ITER - 1}));
    };
    // The points measured, in grid order: those taken in and those waiting ahead.
    std::vector<std::pair<int, double>> points;
    int end = MAX_ITER - 1;  // none past a point known to pass
    for (int k = 0; k < *from; ++k) {
        if (const auto o = search_.overshoot_db(k)) points.emplace_back(k, *o);
    }
    for (const auto& [k, result] : ready_) {
        if (!result.metrics) continue;
        const ClipMetrics& m = *result.metrics;
        points.emplace_back(k, std::max(m.sp_max_db, m.isp_max_db) - search_.spec().ceiling_db);
        if (search_.spec().passes(m)) end = std::min(end, k);
    }
    // A real encoder's decoded peak falls by less than the gain, most near the answer, so
    // the furthest points measured predict better than the first; the nearer of the two
    // furthest ones' predictions counts (one stray peak does not move it), unless the
    // first point's lies further.
    std::optional<int> predicted = predict(0, points.front().second);
    if (points.size() > 1) {
        const auto a = predict(points.rbegin()[0].first, points.rbegin()[0].second);
        const auto b = predict(points.rbegin()[1].first, points.rbegin()[1].second);
        const std::optional<int> furthest = a && b ? std::min(*a, *b) : a ? a : b;
        if (furthest) predicted = std::max(predicted.value_or(*furthest), *furthest);
    }
    if (!predicted) return 1;
    int left = 0;
    for (int k = *from; k <= std::min(*predicted, end); ++k) {
        if (!ready_.contains(k)) ++left;
    }
    return std::max(left, 1);
}

std::vector<int> OrderedSearch::unneeded() const {
    std::vector<int> out;
    if (over()) return {running_.begin(), running_.end()};
    const auto [lo, hi] = search_.bracket();
    const int top = hi ? *hi : search_.measurable_end();
    int first_pass = MAX_ITER;
    for (const auto& [k, result] : ready_) {
        if (result.metrics && search_.spec().passes(*result.metrics))
            first_pass = std::min(first_pass, k);
    }
    for (const int k : running_) {
        // The fast search asks only for points between its highest failure and its first
        // pass; the linear one for none past a point known to pass.
        const bool moot = search_.mode() == SearchMode::fast ? k <= lo || k >= top : k > first_pass;
        if (moot) out.push_back(k);
    }
    return out;
}

}  // namespace vandrel
