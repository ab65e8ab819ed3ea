// One file's search against several codecs, driven round by round the way the pool runs
// it: the pipelines are filled with what the search needs, then with what it offers to
// measure ahead; the pieces under way then end in a shuffled order, and what the search
// finds moot is ended. Each codec is a model whose decoded peak falls from its own peak
// at 0 dB by the gain, or by a share of it.

#include "engine/search/joint_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/model_metrics.h"

namespace vandrel {
namespace {

constexpr double STEP = 0.25;

ClipMetrics model(double peak_db) {
    return test::model_metrics(peak_db);
}

struct Settled {
    int k;
    std::vector<std::size_t> codecs;
    friend bool operator==(const Settled&, const Settled&) = default;
};

struct Driven {
    std::vector<Settled> settled;
    std::optional<int> answer;
    int started = 0;
    int rounds = 0;
    // Pieces started above a gain where the lead was known to have passed.
    int past_a_pass = 0;
    // Pieces of the other codecs still running, after the moot ones were ended, at a gain
    // where the lead failed.
    int kept_after_a_failure = 0;
};

// Drives the search of codecs peaking `over` dB above full scale at 0 dB, and falling by
// `fall` dB a dB of gain, with `pipelines`.
Driven drive(const std::vector<double>& over, std::size_t pipelines, unsigned seed,
             double fall = 1.0) {
    const SearchSpec search_spec{.step = STEP};
    OrderedSearch search(SearchMode::linear, search_spec);
    JointSearch joint(over.size(), SearchMode::linear, search_spec, false);
    std::vector<std::size_t> order(over.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937 rng(seed);
    std::vector<CodecPiece> running;
    Driven out;
    const auto peak = [&](const CodecPiece& p) { return over[p.codec] + fall * search.gain(p.k); };
    std::size_t lead = 0;
    // Whether the lead is known to have passed a gain below k.
    const auto passed_below = [&](int k) {
        for (int j = 0; j < k; ++j) {
            const PieceResult* r = joint.result({j, lead});
            if (r && r->metrics && r->metrics->sp_count == 0) return true;
        }
        return false;
    };
    while (!joint.over(search)) {
        while (running.size() < pipelines) {
            auto p = joint.needed(search);
            std::optional<CodecPiece> next;
            if (!p.empty()) next = p.front();
            if (!next) next = joint.ahead(search, pipelines, order);
            if (!next) break;
            if (passed_below(next->k)) ++out.past_a_pass;
            joint.started(*next);
            running.push_back(*next);
            ++out.started;
        }
        if (running.empty()) throw std::logic_error("stalled");
        ++out.rounds;
        std::shuffle(running.begin(), running.end(), rng);
        while (!running.empty() && !joint.over(search)) {
            const CodecPiece p = running.back();
            running.pop_back();
            joint.measured(p, {model(peak(p)), nullptr, std::nullopt});
            joint.advance(search, [&](const SettledGain& g) {
                out.settled.push_back({g.k, g.codecs});
                // The first codec failing a gain measured by all leads the next.
                for (const std::size_t c : g.codecs) {
                    if (g.codecs.size() > 1 && peak({g.k, c}) > 0.0) {
                        lead = c;
                        break;
                    }
                }
            });
            for (const CodecPiece& moot : joint.unneeded(search)) {
                joint.ended(moot);
                std::erase(running, moot);
            }
            for (const CodecPiece& r : running) {
                const PieceResult* led = joint.result({r.k, lead});
                if (r.codec != lead && led && led->metrics && led->metrics->sp_count > 0)
                    ++out.kept_after_a_failure;
            }
        }
    }
    out.answer = search.answer();
    return out;
}

// Whatever the pipelines and the order the pieces end in, the gains settle in the order
// and with the codecs measured that one pipeline gives, and so does the answer; spare
// pipelines never measure past a gain the lead passed, nor keep the others where it failed.
TEST(JointSearch, SettlesAsOnePipelineWithoutMeasuringPastTheLeadsPass) {
    struct Case {
        const char* name;
        std::vector<double> over;
        double fall = 1.0;
    };
    const Case cases[] = {
        {"the first codec strictest", {0.9, 0.4, 0.6}},
        {"a later codec strictest, leading once the first passes", {0.4, 0.3, 1.3}},
        {"passing at 0 dB", {-0.2, -0.5}},
        {"every codec alike", {2.1, 2.1, 2.1, 2.1}},
        {"the lead a hair over where its peak comes down", {0.52, 0.2, 0.1}},
        // It should pass at -1.25 dB and passes at -1.5: the bet there is lost.
        {"the lead's peak falling slower than the gain", {1.0, 0.2, 0.6}, 0.7},
    };
    for (const Case& c : cases) {
        const Driven alone = drive(c.over, 1, 0, c.fall);
        ASSERT_TRUE(alone.answer.has_value());
        for (const std::size_t pipelines : {2u, 3u, 4u, 15u}) {
            for (unsigned seed = 0; seed < 4; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << ", " << pipelines << " pipelines, seed " << seed);
                const Driven many = drive(c.over, pipelines, seed, c.fall);
                EXPECT_EQ(many.answer, alone.answer);
                EXPECT_EQ(many.settled, alone.settled);
                EXPECT_EQ(many.past_a_pass, 0);
                EXPECT_EQ(many.kept_after_a_failure, 0);
            }
        }
    }
}

// Once the lead's first failures say where it should pass, the others are measured there
// at once, beside the lead's gains above: with pipelines enough the file takes three
// rounds (the first gains, the bet with the gains above it, what is left), and measures
// nothing that one pipeline does not beside the first round's blind guesses.
TEST(JointSearch, MeasuresTheOthersWhereTheLeadShouldPass) {
    // 0.9 dB over: the lead fails down to -0.75 dB and passes at -1 dB (point 4).
    const std::vector<double> over = {0.9, 0.4, 0.6};
    const Driven alone = drive(over, 1, 0);
    ASSERT_EQ(alone.answer, 4);
    EXPECT_EQ(alone.started, 5 + 2);
    for (unsigned seed = 0; seed < 4; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const Driven many = drive(over, 3, seed);
        EXPECT_EQ(many.answer, 4);
        EXPECT_LE(many.rounds, 3);
        EXPECT_EQ(many.started, alone.started);
    }
}

// A bet once placed holds while the lead has not lost it, however later failures move
// the guess; lost, the others there are moot and the next guess starts from the loss.
TEST(JointSearch, KeepsItsBetUntilTheLeadLosesIt) {
    const SearchSpec search_spec{.step = STEP};
    OrderedSearch search(SearchMode::linear, search_spec);
    JointSearch joint(2, SearchMode::linear, search_spec, false);
    const std::vector<std::size_t> order = {1, 0};
    const auto measure = [&](CodecPiece p, double peak) {
        joint.started(p);
        joint.measured(p, {model(peak), nullptr, std::nullopt});
        joint.advance(search, [](const SettledGain&) {});
    };
    // Nothing measured: the lead's gains from 0 dB, nothing of the other.
    EXPECT_EQ(joint.ahead(search, 4, order), (CodecPiece{0, 0}));
    measure({0, 0}, 0.6);  // 0.6 dB over: should pass 3 steps down, by 0.15 dB
    EXPECT_EQ(joint.decisive(search, 8, order), (CodecPiece{3, 0}));
    joint.started({3, 0});
    EXPECT_EQ(joint.decisive(search, 8, order), (CodecPiece{3, 1}));
    joint.started({3, 1});
    EXPECT_EQ(joint.decisive(search, 8, order), std::nullopt);
    // Then the lead's gains above the bet, and one past it against a loss.
    EXPECT_EQ(joint.ahead(search, 8, order), (CodecPiece{1, 0}));
    joint.started({1, 0});
    EXPECT_EQ(joint.ahead(search, 8, order), (CodecPiece{2, 0}));
    joint.started({2, 0});
    EXPECT_EQ(joint.ahead(search, 8, order), (CodecPiece{4, 0}));
    joint.started({4, 0});
    EXPECT_EQ(joint.ahead(search, 8, order), std::nullopt);
    // The peak falls slower than guessed: the guess moves to 5, the bet stays at 3.
    joint.measured({2, 0}, {model(0.45), nullptr, std::nullopt});
    EXPECT_EQ(joint.decisive(search, 8, order), std::nullopt);
    EXPECT_TRUE(joint.unneeded(search).empty());
    // The lead fails at 3: the other's piece there is moot, and the next bet is 4.
    joint.measured({3, 0}, {model(0.05), nullptr, std::nullopt});
    EXPECT_EQ(joint.unneeded(search), (std::vector<CodecPiece>{{3, 1}}));
    joint.ended({3, 1});
    EXPECT_EQ(joint.decisive(search, 8, order), (CodecPiece{4, 1}));
}

}  // namespace
}  // namespace vandrel
