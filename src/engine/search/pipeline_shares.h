#pragma once
// How a search's spare pipelines are shared out among the files whose searches are open.

#include <cstddef>
#include <optional>
#include <vector>

namespace vandrel {

// `pipelines` shared out by `weights`: each its whole part, then one more to the largest
// remainders until none is left over.
std::vector<std::size_t> shares_of(const std::vector<double>& weights, std::size_t pipelines);

// A linear search of one codec that may take a spare pipeline.
struct LinearCandidate {
    bool can_start = false;  // its search offers a point to start
    int running = 0;         // its points under way
    double expected = 0.0;   // the points it is expected to measure still
    double audio = 0.0;      // what one of its encodes takes (its samples)
};

// The candidate to give a spare pipeline. First the points a search expects to need,
// the longest file's first: its long encodes start early and the short ones fill the
// end, as the longest-first rule of scheduling has it. Past every file's predicted
// answer, the file running the fewest points past its own first (its next point the
// likeliest to be needed), the longest on a tie; the first listed on a full tie.
std::optional<std::size_t> linear_pick(const std::vector<LinearCandidate>& candidates);

}  // namespace vandrel
