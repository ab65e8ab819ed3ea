#pragma once
// `run --gains`: pass 1 done elsewhere. Each file of the run takes its gain from the
// `analyze --json` report made for it, perhaps on another machine.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace vandrel::cli {

// One gain per file, in the order of `files`, from the reports named in
// `report_paths`. A file is matched to the report of the same file name; a report that
// is missing, ambiguous, unreadable, not "ok", or whose size in bytes or settings (the
// two thresholds and the step) differ from the file and this run, is refused with a
// line on standard error. Nothing when anything was refused.
std::optional<std::vector<double>> gains_from_reports(
    const std::vector<std::filesystem::path>& files, const std::vector<std::string>& report_paths,
    const SearchSettings& settings);

}  // namespace vandrel::cli
