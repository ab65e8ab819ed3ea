// How spare pipelines are shared out among the open searches of a run.

#include "engine/search/pipeline_shares.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vandrel {
namespace {

TEST(PipelineShares, SharesOutEveryPipelineByWeight) {
    struct Case {
        std::vector<double> weights;
        std::size_t pipelines;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {{1, 1, 1}, 4, {2, 1, 1}},  // the largest remainders, the first on a tie
        {{3, 1}, 12, {9, 3}},      {{5, 0}, 3, {3, 0}}, {{0, 0}, 4, {0, 0}}, {{}, 4, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shares_of(c.weights, c.pipelines), c.expected);
}

// Which linear search gets a spare pipeline: points a search expects to need before any
// point past a prediction, the longest file's first; past the predictions, the search
// running the fewest points past its own.
TEST(PipelineShares, GivesALinearSearchsExpectedPointsFirstTheLongestFileFirst) {
    struct Case {
        const char* name;
        std::vector<LinearCandidate> candidates;  // can start, running, expected, audio
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"both expect more: the longer file", {{true, 1, 5, 3}, {true, 0, 2, 5}}, 1},
        {"one expected point before a longer file past its prediction",
         {{true, 1, 5, 3}, {true, 3, 2, 5}},
         0},
        {"an average for a search that cannot say yet counts as expected",
         {{true, 1, 1.5, 1}, {true, 2, 2, 9}},
         0},
        {"past the predictions: the fewest past first", {{true, 4, 2, 9}, {true, 3, 2, 1}}, 1},
        {"past the predictions alike: the longer file", {{true, 3, 2, 1}, {true, 3, 2, 2}}, 1},
        {"a search with nothing to start is passed over", {{false, 0, 9, 9}, {true, 5, 1, 1}}, 1},
        {"nothing to start anywhere", {{false, 0, 9, 9}, {}}, std::nullopt},
        {"a full tie: the first listed", {{true, 0, 3, 2}, {true, 0, 3, 2}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linear_pick(c.candidates), c.expected);
    }
}

}  // namespace
}  // namespace vandrel
