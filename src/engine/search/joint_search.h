#pragma once
// The bookkeeping of one file's search against several codecs, each codec's encode of a
// gain a piece of work of its own. The answer and the records are those of the codecs
// measured one after the other: at each gain the lead codec first (the one that failed
// the gain measured before, the first codec before any); when it fails, the gain fails
// on its figures alone; when it passes, every other codec is measured there and the
// gain passes only when each does. Pieces measured ahead of that order (on pipelines to
// spare) are kept and used once the order reaches them, so what the search decides
// never depends on how many pipelines there were.
//
// On request, each codec's own search runs beside it: the search of that codec alone,
// in the same mode, from the pieces measured for either and the pieces it still needs.

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/clip_map.h"
#include "engine/clip_metrics.h"
#include "engine/search/gain_search.h"
#include "engine/search/ordered_search.h"
#include "engine/search/search_settings.h"

namespace vandrel {

struct IterationHooks;

// One codec's encode, decode and measurement at grid point k.
struct CodecPiece {
    int k = 0;
    std::size_t codec = 0;  // by the chain's order

    friend auto operator<=>(const CodecPiece&, const CodecPiece&) = default;
};

// What a piece gave: its figures, or the failure that ended it, and its decode's clip
// map when maps were asked for.
struct PieceResult {
    std::optional<ClipMetrics> metrics;
    std::exception_ptr error;
    std::optional<ClipMap> map;
};

// A gain the joint search settled: the codecs measured there in the chain's order, and
// the worst of their figures (or the failure that settled it).
struct SettledGain {
    int k = 0;
    std::vector<std::size_t> codecs;
    ClipMetrics worst;
    std::exception_ptr error;
};

class JointSearch {
public:
    // `codecs` codecs, searched in `mode`; with `each_codec`, each codec's own search too.
    // The joint search's gains are kept by the caller's OrderedSearch, fed by advance()
    // in its own order.
    JointSearch(std::size_t codecs, SearchMode mode, const SearchSpec& search_spec,
                bool each_codec);

    void started(const CodecPiece& p) { running_.insert(p); }
    // A piece ended on purpose (its result is moot): nothing is kept of it.
    void ended(const CodecPiece& p) { running_.erase(p); }
    void measured(const CodecPiece& p, PieceResult r);

    // Settles, in order, every gain the stored pieces decide, handing each to `settle`
    // after `search` has taken it in; then moves each codec's own search as far as the
    // stored pieces go.
    void advance(OrderedSearch& search, const std::function<void(const SettledGain&)>& settle);

    // The pieces the searches need next and that are not under way, the joint one's first.
    std::vector<CodecPiece> needed(const OrderedSearch& search) const;
    // A piece worth measuring ahead on a spare pipeline (linear: see ahead_linear; fast:
    // the others where the lead passed or should pass, then the lead at the search's next
    // `horizon` points), then (linear) the own searches' next gains.
    std::optional<CodecPiece> ahead(const OrderedSearch& search, std::size_t horizon,
                                    const std::vector<std::size_t>& order) const;
    // Linear: the pieces the answer most likely waits on longest, which go before any
    // other speculation: the lead where it should pass (which settles the bet), the
    // others there, and the others where the lead passed; the codecs in `order` (the
    // slowest first).
    std::optional<CodecPiece> decisive(const OrderedSearch& search, std::size_t horizon,
                                       const std::vector<std::size_t>& order) const;
    // The pieces the joint search is expected to measure still, under way or not begun:
    // linear, the lead up to where it should pass and the others there, one at least;
    // else (or before any guess) what the search expects of its own points.
    std::optional<int> expected_left(const OrderedSearch& search) const;
    // Pieces under way whose results can no longer be used.
    std::vector<CodecPiece> unneeded(const OrderedSearch& search) const;

    // The joint search and every own search asked for are over.
    bool over(const OrderedSearch& search) const;
    // Each codec's own safe grid point, once over(); nothing for a codec whose own search
    // failed or was not asked for.
    std::vector<std::optional<int>> own_answers() const;
    // Hands the caller's hooks of settled gain g (`seen`) what one iteration measuring
    // its codecs (named `names` by the chain's order) would have: each codec's figures,
    // and the maps of its pieces, which are taken.
    void hand_on(const SettledGain& g, const std::vector<std::string>& names,
                 const IterationHooks& seen);
    // A stored piece's result (its map may be taken), or nothing.
    PieceResult* result(const CodecPiece& p);
    std::size_t running() const { return running_.size(); }
    // Whether a piece of gain k is under way or needed now (its work file is wanted).
    bool in_use(int k, const OrderedSearch& search) const;

private:
    bool known(const CodecPiece& p) const { return stored_.contains(p); }
    bool fails(const PieceResult& r) const { return r.error || !spec_.passes(*r.metrics); }
    // The pieces the joint search needs at its next gain; empty when they are all stored.
    std::vector<CodecPiece> joint_needs(const OrderedSearch& search) const;
    void advance_own();
    std::optional<CodecPiece> ahead_linear(const OrderedSearch& search, std::size_t horizon,
                                           const std::vector<std::size_t>& order) const;
    std::optional<CodecPiece> ahead_fast(const OrderedSearch& search, std::size_t horizon) const;
    // Where the lead should pass, judged from its highest failure below `below` (its
    // peaks above the ceiling); MAX_ITER before any.
    int expected_pass(int below = MAX_ITER) const;
    // The lowest gain from `from` on where the lead passed; MAX_ITER when none.
    int lead_pass(int from) const;
    // Linear: the gain the others are measured at ahead of the lead's verdict there: the
    // lowest where they are under way or in and the lead has not failed, else where the
    // lead should pass; never past the lowest gain where the lead passed. MAX_ITER when
    // there is nothing to go by yet.
    int bet(const OrderedSearch& search) const;
    // The lowest gain where every codec passed; MAX_ITER when none.
    int all_pass() const;

    std::size_t codecs_;
    SearchMode mode_;
    SearchSpec spec_;
    bool each_codec_;
    std::size_t lead_ = 0;
    std::map<CodecPiece, PieceResult> stored_;
    std::set<CodecPiece> running_;
    std::set<int> settled_;        // the gains the joint search has settled
    std::vector<GainSearch> own_;  // with each_codec: one per codec
};

}  // namespace vandrel
