#pragma once
// A batch run's report, the same for every front end: one record per file and the run's
// settings and end, as an aligned table for people, JSON for scripts (docs/report.md),
// or CSV and TSV for spreadsheets.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch_run.h"
#include "report/file_report.h"
#include "report/table_format.h"

namespace vandrel::report {

// The status a file ended with: its stage's row text, named for a run that stopped
// before the file was through ("not started", "cancelled", "error").
std::string final_status(const FileOutcome& file, RunOutcome::End end);

// The records of every file of the run, in the request's order. They point into
// `outcome`, which must outlive them.
std::vector<FileReport> file_reports(const RunRequest& request, const RunOutcome& outcome);

// "completed", "dry_run", "cancelled" or "failed".
const char* end_name(RunOutcome::End end);

// The run's report as JSON (see docs/report.md). Asks the encoder for its version.
nlohmann::json run_report_json(const RunRequest& request, const RunOutcome& outcome);

// The run's report as text in `format`, ending in a line break; `reader` shapes CSV and
// TSV.
std::string run_report_text(const RunRequest& request, const RunOutcome& outcome, Format format,
                            Reader reader = Reader::script);

// The run's settings as one tab-separated line: "settings", then a cell per setting
// ("mode: album", "step: 0.1 dB", "SP/min: 0", "ISP/min: 0", "ceiling: +0.00 dBTP",
// "codec: libfdk", and "dry run" for one).
std::string settings_line(const RunRequest& request);

// The report a spreadsheet takes from the clipboard: settings_line(), then the TSV report
// for a spreadsheet.
std::string clipboard_report_text(const RunRequest& request, const RunOutcome& outcome);

// A run ended as planned, every file "done" (in a dry run: "ok").
bool run_all_good(const RunRequest& request, const RunOutcome& outcome);

}  // namespace vandrel::report
