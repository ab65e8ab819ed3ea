#include "engine/search/joint_search.h"

#include <algorithm>
#include <cmath>

#include "engine/search/iteration.h"

namespace vandrel {
namespace {

// How far under the ceiling the lead's peak is expected to have come where it passes:
// decoded peaks fall a little slower than the gain, and a peak just at the ceiling still
// clips between the samples.
constexpr double PASS_MARGIN_DB = 0.1;

}  // namespace

JointSearch::JointSearch(std::size_t codecs, SearchMode mode, const SearchSpec& search_spec,
                         bool each_codec)
    : codecs_(codecs), mode_(mode), spec_(search_spec), each_codec_(each_codec) {
    // Each codec's own search needs nothing of the joint one: it runs beside it.
    if (each_codec_) own_.assign(codecs_, GainSearch(mode_, spec_));
}

void JointSearch::measured(const CodecPiece& p, PieceResult r) {
    running_.erase(p);
    stored_.insert_or_assign(p, std::move(r));
}

PieceResult* JointSearch::result(const CodecPiece& p) {
    const auto it = stored_.find(p);
    return it == stored_.end() ? nullptr : &it->second;
}

std::vector<CodecPiece> JointSearch::joint_needs(const OrderedSearch& search) const {
    const auto at = search.at();
    if (search.over() || !at) return {};
    const int k = *at;
    const CodecPiece lead{k, lead_};
    const auto stored = stored_.find(lead);
    if (stored == stored_.end()) return {lead};
    if (fails(stored->second)) return {};
    std::vector<CodecPiece> out;
    for (std::size_t c = 0; c < codecs_; ++c) {
        if (c != lead_ && !known({k, c})) out.push_back({k, c});
    }
    return out;
}

void JointSearch::advance(OrderedSearch& search,
                          const std::function<void(const SettledGain&)>& settle) {
    while (!search.over() && joint_needs(search).empty()) {
        const auto at = search.at();
        if (!at) break;
        SettledGain g{*at, {}, {}, nullptr};
        const PieceResult& lead = stored_.at({g.k, lead_});
        std::optional<std::size_t> failing;
        if (fails(lead)) {
            g.codecs = {lead_};
            g.error = lead.error;
            if (lead.metrics) g.worst = *lead.metrics;
        } else {
            // Every codec measured: the first failure in the chain's order wins, and the
            // first failing codec leads the next gain.
            for (std::size_t c = 0; c < codecs_; ++c) {
                const PieceResult& r = stored_.at({g.k, c});
                g.codecs.push_back(c);
                if (r.error && !g.error) g.error = r.error;
                if (!r.metrics) continue;
                g.worst = c == 0 ? *r.metrics : worst_of(g.worst, *r.metrics);
                if (!failing && !spec_.passes(*r.metrics)) failing = c;
            }
        }
        if (g.error) {
            search.failed(g.k, g.error);
        } else {
            search.measured(g.k, g.worst);
            if (failing) lead_ = *failing;
        }
        settled_.insert(g.k);
        settle(g);
    }
    advance_own();
}

void JointSearch::advance_own() {
    for (std::size_t c = 0; c < own_.size(); ++c) {
        GainSearch& own = own_[c];
        while (!own.over()) {
            const auto points = own.next(1);
            if (points.empty()) break;
            const auto at = stored_.find({points.front(), c});
            if (at == stored_.end()) break;
            if (at->second.error) {
                own.failed(points.front(), at->second.error);
            } else {
                own.measured(points.front(), *at->second.metrics);
            }
        }
    }
}

std::vector<CodecPiece> JointSearch::needed(const OrderedSearch& search) const {
    std::vector<CodecPiece> out;
    for (const CodecPiece& p : joint_needs(search)) {
        if (!running_.contains(p)) out.push_back(p);
    }
    for (std::size_t c = 0; c < own_.size(); ++c) {
        if (own_[c].over()) continue;
        const auto points = own_[c].next(1);
        if (points.empty()) continue;
        const CodecPiece p{points.front(), c};
        if (!known(p) && !running_.contains(p)) out.push_back(p);
    }
    return out;
}

std::optional<CodecPiece> JointSearch::ahead(const OrderedSearch& search, std::size_t horizon,
                                             const std::vector<std::size_t>& order) const {
    if (!search.over()) {
        const auto p = mode_ == SearchMode::linear ? ahead_linear(search, horizon, order)
                                                   : ahead_fast(search, horizon);
        if (p) return p;
    }
    if (mode_ != SearchMode::linear) return std::nullopt;
    // Each codec passes at the joint answer, and its own search ends there at the latest;
    // before the answer is known, ahead of the joint search's gain no further.
    const int end = search.answer() ? *search.answer() : search.at().value_or(MAX_ITER);
    for (std::size_t c = 0; c < own_.size(); ++c) {
        if (own_[c].over()) continue;
        for (const int k : own_[c].next(horizon)) {
            if (k > end) break;
            if (!known({k, c}) && !running_.contains({k, c})) return CodecPiece{k, c};
        }
    }
    return std::nullopt;
}

std::optional<CodecPiece> JointSearch::decisive(const OrderedSearch& search, std::size_t horizon,
                                                const std::vector<std::size_t>& order) const {
    if (search.over() || mode_ != SearchMode::linear) return std::nullopt;
    const auto points = search.next(horizon);
    if (points.empty()) return std::nullopt;
    const int passed = lead_pass(points.front());
    const int at_bet = bet(search);
    const auto listed = [&points](int k) {
        return std::find(points.begin(), points.end(), k) != points.end();
    };
    const auto free = [this](const CodecPiece& p) { return !known(p) && !running_.contains(p); };
    if (at_bet < passed && listed(at_bet) && free({at_bet, lead_}))
        return CodecPiece{at_bet, lead_};
    for (const int k : {at_bet, passed}) {
        const auto lead = stored_.find({k, lead_});
        if (!listed(k) || (lead != stored_.end() && fails(lead->second))) continue;
        for (const std::size_t c : order) {
            if (free({k, c})) return CodecPiece{k, c};
        }
    }
    return std::nullopt;
}

// The linear search measures the lead at every gain down to where it passes, and the
// others there: the decisive pieces first; then the lead's gains above the bet; then,
// against a bet lost, the lead one gain further. Nothing past that: the lead's gains
// below a pass serve only when another codec fails there.
std::optional<CodecPiece> JointSearch::ahead_linear(const OrderedSearch& search,
                                                    std::size_t horizon,
                                                    const std::vector<std::size_t>& order) const {
    if (const auto p = decisive(search, horizon, order)) return p;
    const auto points = search.next(horizon);
    if (points.empty()) return std::nullopt;
    const int passed = lead_pass(points.front());
    const int last = std::min(bet(search), passed);
    const auto free = [this](const CodecPiece& p) { return !known(p) && !running_.contains(p); };
    for (const int k : points) {
        if (k >= last) break;
        if (free({k, lead_})) return CodecPiece{k, lead_};
    }
    const bool listed = std::find(points.begin(), points.end(), last + 1) != points.end();
    if (last < passed && last + 1 < passed && listed && free({last + 1, lead_}))
        return CodecPiece{last + 1, lead_};
    return std::nullopt;
}

std::optional<CodecPiece> JointSearch::ahead_fast(const OrderedSearch& search,
                                                  std::size_t horizon) const {
    const auto free = [this](const CodecPiece& p) { return !known(p) && !running_.contains(p); };
    const auto points = search.next(horizon);
    // The others are most likely needed at the first gain ahead where the lead passed,
    // or else where its peaks should have come down to the ceiling; then the lead's
    // next gains.
    const int expected = expected_pass();
    for (const int k : points) {
        const auto lead = stored_.find({k, lead_});
        const bool passed = lead != stored_.end() && !fails(lead->second);
        if (!passed && (k < expected || lead != stored_.end())) continue;
        for (std::size_t c = 0; c < codecs_; ++c) {
            if (free({k, c})) return CodecPiece{k, c};
        }
        break;
    }
    for (const int k : points) {
        if (free({k, lead_})) return CodecPiece{k, lead_};
    }
    return std::nullopt;
}

int JointSearch::expected_pass(int below) const {
    int expected = MAX_ITER;
    for (auto it = stored_.rbegin(); it != stored_.rend(); ++it) {
        const auto& [p, r] = *it;
        if (p.k >= below || p.codec != lead_ || !r.metrics || spec_.passes(*r.metrics)) continue;
        // Each step lowers the peaks by about the step, a real encoder's a little less;
        // a search passes on its clip rates, which come down no later than the peaks.
        const double over =
            std::max(r.metrics->sp_max_db, r.metrics->isp_max_db) - spec_.ceiling_db;
        if (!std::isfinite(over)) break;
        const double steps = std::ceil((std::max(over, 0.0) + PASS_MARGIN_DB) / spec_.step - 1e-9);
        expected = p.k + static_cast<int>(std::clamp(steps, 1.0, double{MAX_ITER}));
        break;
    }
    return expected;
}

int JointSearch::lead_pass(int from) const {
    for (auto it = stored_.lower_bound({from, 0}); it != stored_.end(); ++it) {
        if (it->first.codec == lead_ && !fails(it->second)) return it->first.k;
    }
    return MAX_ITER;
}

int JointSearch::bet(const OrderedSearch& search) const {
    const int from = search.at().value_or(MAX_ITER);
    const int passed = lead_pass(from);
    const auto lead_failed = [this](int k) {
        const auto lead = stored_.find({k, lead_});
        return lead != stored_.end() && fails(lead->second);
    };
    // A bet once placed holds until the lead loses it, however the guess moves meanwhile.
    // The own searches measure the others at gains of their own: no bet to go by then.
    int placed = passed;
    if (!each_codec_) {
        for (auto it = stored_.lower_bound({from, 0}); it != stored_.end() && it->first.k < placed;
             ++it) {
            if (it->first.codec != lead_ && !lead_failed(it->first.k)) placed = it->first.k;
        }
        for (const CodecPiece& p : running_) {
            if (p.k >= from && p.k < placed && p.codec != lead_ && !lead_failed(p.k)) placed = p.k;
        }
    }
    if (placed < passed) return placed;
    return std::clamp(expected_pass(passed), from, passed);
}

int JointSearch::all_pass() const {
    for (auto it = stored_.begin(); it != stored_.end();) {
        const int k = it->first.k;
        std::size_t passing = 0;
        for (; it != stored_.end() && it->first.k == k; ++it)
            passing += fails(it->second) ? 0 : 1;
        if (passing == codecs_) return k;
    }
    return MAX_ITER;
}

std::optional<int> JointSearch::expected_left(const OrderedSearch& search) const {
    const auto at = search.at();
    const int target = mode_ == SearchMode::linear && at ? bet(search) : MAX_ITER;
    if (target >= MAX_ITER) return search.expected_left();
    int left = 0;
    for (int k = *at; k <= target; ++k)
        left += known({k, lead_}) ? 0 : 1;
    for (std::size_t c = 0; c < codecs_; ++c)
        left += c == lead_ || known({target, c}) ? 0 : 1;
    return std::max(left, 1);
}

std::vector<CodecPiece> JointSearch::unneeded(const OrderedSearch& search) const {
    std::vector<CodecPiece> out;
    const int passing = all_pass();
    const int passed = lead_pass(search.at().value_or(MAX_ITER));
    for (const CodecPiece& p : running_) {
        bool moot = false;
        // A piece its codec's own search no longer needs (or none was asked for)...
        const bool own_done = !each_codec_ || own_[p.codec].over();
        if (!search.over()) {
            // ...serves the joint search only at a gain it has yet to settle, and there
            // the others only while the lead has not failed it.
            const auto lead = stored_.find({p.k, lead_});
            const bool lost = p.codec != lead_ && lead != stored_.end() && fails(lead->second);
            moot = own_done && (settled_.contains(p.k) || lost);
            // Past a gain that every codec passed, no linear search goes; past one the
            // lead passed, only when another codec fails there.
            const bool linear = mode_ == SearchMode::linear;
            moot = moot || (linear && p.k > passing) || (linear && own_done && p.k > passed);
        } else if (!search.answer() || !each_codec_) {
            moot = true;
        } else {
            // Each codec passed at the joint answer, so its own linear search ends there.
            moot = own_done || (mode_ == SearchMode::linear && p.k > *search.answer());
        }
        if (moot) out.push_back(p);
    }
    return out;
}

bool JointSearch::over(const OrderedSearch& search) const {
    if (!search.over()) return false;
    if (!search.answer() || !each_codec_) return true;
    if (own_.empty()) return false;
    for (const GainSearch& own : own_) {
        if (!own.over()) return false;
    }
    return true;
}

bool JointSearch::in_use(int k, const OrderedSearch& search) const {
    const auto at_k = [k](const CodecPiece& p) { return p.k == k; };
    const auto needs = needed(search);
    return std::any_of(needs.begin(), needs.end(), at_k) ||
           std::any_of(running_.begin(), running_.end(), at_k);
}

void JointSearch::hand_on(const SettledGain& g, const std::vector<std::string>& names,
                          const IterationHooks& seen) {
    std::vector<CodecMetrics> by_codec;
    for (const std::size_t c : g.codecs) {
        PieceResult& r = stored_.at({g.k, c});
        by_codec.push_back({names[c], *r.metrics});
        if (!r.map) continue;
        if (c == 0 && seen.clip_map) seen.clip_map(*r.map);
        if (seen.codec_clip_map) seen.codec_clip_map(names[c], std::move(*r.map));
        r.map.reset();
    }
    if (seen.codec_metrics) seen.codec_metrics(by_codec);
}

std::vector<std::optional<int>> JointSearch::own_answers() const {
    std::vector<std::optional<int>> out(codecs_);
    for (std::size_t c = 0; c < own_.size(); ++c)
        out[c] = own_[c].answer();
    return out;
}

}  // namespace vandrel
