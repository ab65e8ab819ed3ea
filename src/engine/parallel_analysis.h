#pragma once
// Pass 1 with several encode/decode pipelines at once: across the files, and, when
// fewer files than pipelines remain, on further gains of the same file. Every file's
// answer is the one its search would give measured point by point (see GainSearch);
// work past an answer is ended and its work folder removed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/gain_search.h"
#include "engine/run_events.h"
#include "engine/safe_gain.h"
#include "toolchain/discovery.h"

namespace vandrel {

struct AnalysisPlan {
    std::vector<std::filesystem::path> files;
    double sp_per_min = 0.0;
    double isp_per_min = 0.0;
    double step = 0.1;
    EncoderChoice encoder;
    std::string ffmpeg;
    std::size_t jobs = 1;
    SearchMode search = SearchMode::linear;
    double ceiling_db = 0.0;    // what counts as a clip: a value above this level
    IterationObserver observe;  // each iteration's further hooks, when set
};

struct AnalysisHooks {
    // A file's search begins (its source is about to be read).
    std::function<void(std::size_t file_idx)> started;
    // A file's gain is known.
    std::function<void(std::size_t file_idx, double gain_db, int measurements)> found;
};

// Runs the searches of every file, calling the hooks and reporting every counted
// measurement through ctx (all on the calling thread). Returns when every file has its
// gain, or early when cancel_requested is set or Cancel terminated ctx.current_proc
// (every running tool is ended first). Throws the failure that the one-at-a-time pass
// would have met first: that of the lowest-numbered file that fails.
void analyze_in_parallel(const AnalysisPlan& plan, const AnalysisHooks& hooks,
                         const RunContext& ctx);

}  // namespace vandrel
