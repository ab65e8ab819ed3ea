#pragma once
// `run --gains`: pass 1 done elsewhere. Each file of the run takes its gain from the
// `analyze --json` report made for it, perhaps on another machine.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/run_request.h"

namespace vandrel::cli {

// One gain per file, in the order of `files`, with the hash of the audio it was found
// for, from the reports named in
// `report_paths`, for a run with the search settings and searched codecs of `settings`. A report
// goes to the file at the path it records (as it stands, or from the report's own folder when it
// moved with the files), else to the one file of the run with that file name. A file with no report
// or more than one, a report that is unreadable, has fields of the wrong JSON type, did not end
// "ok", was made for another size, other audio, or other settings (thresholds, step, ceiling), or
// whose gain is above 0 dB, silences the file or is not a point of the step grid, is refused with a
// line on standard error. Nothing when anything was refused.
std::optional<std::vector<RunRequest::KnownGain>> gains_from_reports(
    const std::vector<std::filesystem::path>& files, const std::vector<std::string>& report_paths,
    const RunRequest& settings);

}  // namespace vandrel::cli
