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
#include "report/table_format.h"

namespace vandrel::report {

// One file's line of the report, whatever its format.
struct FileReport {
    std::string file;  // UTF-8
    std::string status;
    std::optional<double> own_gain;  // its own safe gain
    std::optional<double> gain;      // the gain applied (the album gain in album mode)
    bool sets_album_gain = false;    // its own gain is the album gain
    int encodes = 0;
    std::optional<ClipMetrics> search_metrics;  // measured by its search at its own gain
    std::optional<ClipMetrics> source_metrics;  // the master's own, at 0 dB
    const std::vector<std::pair<double, ClipMetrics>>* search_table = nullptr;  // the outcome's
    std::optional<Loudness> source_loudness;
    std::optional<std::filesystem::path> output;
    CopyMetadata metadata;  // what its copy kept of its metadata, when one was written
    std::string error;
    std::optional<Verification> verification;
    const ClipMap* clip_map_at_zero = nullptr;  // the outcome's, while it lives
    const ClipMap* clip_map_delivered = nullptr;
    std::optional<std::filesystem::path> clip_map_file;  // its picture, when saved
    std::vector<CodecCheck> codecs;  // each codec's figures, when codecs were chosen
    const std::vector<CodecClipMaps>* codec_clip_maps = nullptr;  // the outcome's
};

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

// The run's report as text in `format`, ending in a line break.
std::string run_report_text(const RunRequest& request, const RunOutcome& outcome, Format format);

// The run's settings as one tab-separated line: "settings", then a cell per setting
// ("mode: album", "step: 0.1 dB", "SP/min: 0", "ISP/min: 0", "ceiling: +0.00 dBTP",
// "codec: libfdk", and "dry run" for one).
std::string settings_line(const RunRequest& request);

// The report a spreadsheet takes from the clipboard: settings_line(), then the TSV report.
std::string clipboard_report_text(const RunRequest& request, const RunOutcome& outcome);

// A run ended as planned, every file "done" (in a dry run: "ok").
bool run_all_good(const RunRequest& request, const RunOutcome& outcome);

}  // namespace vandrel::report
