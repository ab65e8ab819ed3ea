#pragma once
// A check of what is delivered: one more encode and decode of a written copy (or of a
// source at the gain it would be written with), measured as the search measures.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/clip_metrics.h"
#include "engine/loudness.h"
#include "engine/run_events.h"
#include "engine/search/iteration.h"
#include "engine/search/search_settings.h"
#include "toolchain/discovery.h"

namespace vandrel {

struct DeliveryCheck {
    ClipMetrics metrics;     // of the decoded encode
    bool within_thresholds;  // both clip rates at or below their thresholds
};

// Encodes `file` scaled by `gain_db` (0 for a copy already written) with each codec of
// `chain`, decodes it and measures it against `search_spec` (its thresholds and
// ceiling): the worst of the codecs' figures, each codec's through the hooks.
// `hooks` follow the encode as they follow a search iteration (to read more from the
// decode, such as its loudness or its clip map). Nothing when the run was cancelled before or
// during the encode; tool failures throw RunError as in the search.
std::optional<DeliveryCheck> check_delivery(const std::filesystem::path& file, double gain_db,
                                            const EncodeChain& chain, const SearchSpec& search_spec,
                                            const RunContext& ctx,
                                            const IterationHooks& hooks = {});

// What the check of one delivered file found, as a run reports it.
struct Verification {
    double gain_encoded = 0.0;  // 0 for a written copy; the applied gain in a dry run
    std::optional<DeliveryCheck> check;
    std::optional<Loudness> loudness;  // of the decoded encode
    std::string error;                 // why the check failed
};

}  // namespace vandrel
