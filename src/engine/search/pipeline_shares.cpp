/*
 * Splits pipelines in proportion to weights by largest remainder, and picks the one candidate for
 * the next pipeline in a single pass; neither function keeps state between calls.
 */
#include "engine/search/pipeline_shares.h"

#include <algorithm>
#include <utility>

namespace vandrel {

std::vector<std::size_t> shares_of(const std::vector<double>& weights, std::size_t pipelines) {
    double total = 0.0;
    for (const double w : weights)
        total += w;
    std::vector<std::size_t> shares(weights.size(), 0);
    // With no weights or all zero, every share stays 0 and the division by total below is never
    // reached.
    if (total <= 0.0) return shares;
    std::vector<std::pair<double, std::size_t>> remainders;
    std::size_t given = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const double part = static_cast<double>(pipelines) * weights[i] / total;
        // Weights 3, 2, 2 over 4 pipelines give parts 1.71, 1.14, 1.14: one each, and the fourth
        // goes to the first.
        shares[i] = static_cast<std::size_t>(part);
        given += shares[i];
        remainders.emplace_back(part - static_cast<double>(shares[i]), i);
    }
    // Stable, so equal remainders favour the lower index.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t r = 0; given < pipelines && r < remainders.size(); ++r, ++given)
        ++shares[remainders[r].second];
    return shares;
}

std::optional<std::size_t> linear_pick(const std::vector<LinearCandidate>& candidates) {
    std::optional<std::size_t> pick;
    double pick_past = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const LinearCandidate& c = candidates[i];
        if (!c.can_start) continue;
        // Every search with a point it expects to need counts alike; past them, each
        // point running past its prediction counts one more.
        const double past = c.running < c.expected ? -1.0 : c.running - c.expected;
        // Running 1 of 3 expected scores -1 and beats 3 of 2.5, which scores 0.5, whatever their
        // audio.
        if (pick && (past > pick_past || (past == pick_past && c.audio <= candidates[*pick].audio)))
            continue;
        pick = i;
        pick_past = past;
    }
    return pick;
}

}  // namespace vandrel
