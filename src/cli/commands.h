#pragma once
// The verbs of vandrel-cli. Each returns the process exit status.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/report.h"
#include "engine/codec_plan.h"
#include "engine/search/gain_search.h"
#include "engine/search/search_settings.h"
#include "host/option_defaults.h"
#include "report/table_format.h"
#include "toolchain/codecs.h"

namespace vandrel::cli {

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // a file failed, the run failed or was interrupted
    EXIT_USAGE = 2,
    EXIT_NO_ENCODER = 3,  // the platform's encoder is missing
};

// The search's settings (the window's defaults), plus how the search is run.
struct SearchSettings {
    SearchSpec search_spec;
    std::size_t jobs = 1;  // encode/decode pipelines at once
    SearchMode search = SearchMode::linear;
    // The codecs whose decodes each gain must pass, and those only checked at the gain
    // found (see RunRequest).
    CodecPlan codecs;
};

struct CodecsOptions {
    Format format = Format::table;
};

struct MeasureOptions {
    std::vector<std::string> files;
    Format format = Format::table;
    double ceiling_db = SearchSpec{}.ceiling_db;
    bool loudness = true;      // integrated loudness and loudness range
    bool clips = false;        // clip events, and per-channel figures
    bool per_channel = false;  // per-channel figures in the table
    std::string clip_map;      // write the one input's clip map as SVG here, when not empty
};

struct AnalyzeOptions {
    SearchSettings settings;
    std::string file;
    Format format = Format::table;
    bool quiet = false;  // no iteration lines
};

struct RunOptions {
    SearchSettings settings;
    bool album = true;
    bool dry_run = false;
    bool dither = false;                         // TPDF dither for attenuated 8- and 16-bit copies
    bool keep_metadata = DEFAULT_KEEP_METADATA;  // the copies keep the sources' metadata chunks
    bool verify = false;                         // encode and decode every written copy once more
    bool loudness = true;                        // the sources' (and verified decodes') loudness
    std::string output_dir;
    Format format = Format::table;
    bool quiet = false;                     // no progress on standard error
    std::vector<std::string> paths;         // WAV files and folders (read one level deep)
    std::vector<std::string> gain_reports;  // analyze --json reports: write with their gains
    std::string clip_map_dir;               // an SVG clip map of each file goes here
};

int measure(const MeasureOptions& options);
int analyze(const AnalyzeOptions& options);
int run(const RunOptions& options);
int codecs(const CodecsOptions& options);

// The platform's encoder for a run with `plan` when the plan needs it (an empty choice
// when not), or the exit status after saying why the run cannot start here: EXIT_USAGE
// for a plan that is no plan, EXIT_NO_ENCODER for a tool missing.
std::optional<int> refuse_codec_plan(const CodecPlan& plan, bool searched_codecs_encode,
                                     EncoderChoice& encoder);

}  // namespace vandrel::cli
