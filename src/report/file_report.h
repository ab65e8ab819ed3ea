#pragma once
// One file's record in a run's report, and what the report's writers share: the codecs
// a report names, the figures a row shows and at which gain, and the run's summary of
// what failed. Front ends call run_report.h.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch_run.h"
#include "report/report_format.h"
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
    // The outcome's: by gain of that table, the codecs measured there.
    const std::map<double, std::vector<std::string>>* codecs_measured = nullptr;
    std::optional<Loudness> source_loudness;
    std::optional<std::filesystem::path> output;
    CopyMetadata metadata;  // what its copy kept of its metadata, when one was written
    std::string error;
    std::optional<Verification> verification;
    std::vector<CodecCheck> verified_codecs;    // each searched codec's, of what is delivered
    const ClipMap* clip_map_at_zero = nullptr;  // the outcome's, while it lives
    const ClipMap* clip_map_delivered = nullptr;
    std::optional<std::filesystem::path> clip_map_file;  // its picture, when saved
    std::vector<CodecCheck> codecs;  // each codec's figures, when codecs were chosen
    const std::vector<CodecClipMaps>* codec_clip_maps = nullptr;  // the outcome's
    std::vector<std::string> gain_set_by;  // the searched codecs that set its own gain
    // The grid points above its own gain that its search did not measure (fast search).
    std::optional<UnmeasuredAbove> unmeasured_above;
};

// Who reads a CSV or TSV report: a script, which gets every figure at full precision
// (as the JSON has it) under short column names, or a person in a spreadsheet, who gets
// dB to 2 decimals, LU to 1, the folder and the file name apart, columns named in words
// with their units, and in CSV a UTF-8 byte order mark first, so that a spreadsheet's
// default import reads the names right.
enum class Reader { script, spreadsheet };

// The codecs whose figures the reports give: none unless codecs were chosen, else the
// searched ones, then those only checked.
std::vector<std::string> every_codec(const RunRequest& request);

// The file's last path component, control characters escaped, for a table.
std::string file_name(const FileReport& f);

// The decode figures a row of the table shows, and the gain (relative to the source)
// they were measured at: the delivered decode (--verify) at the gain applied, else the
// search's at the file's own gain, which is the gain applied unless an album's lower
// gain replaced it.
struct ShownFigures {
    std::optional<ClipMetrics> metrics;
    std::optional<double> at_db;
    bool at_applied_gain = false;
};
ShownFigures shown_figures(const FileReport& f);

// Whether the file's report says it failed (an error, a verify that failed).
bool report_failed(const FileReport& f);

// Why a file failed, in a few words: "verify failed: opus above the thresholds",
// "error: the output would overwrite ...".
std::string failure_text(const FileReport& f);

// The run's summary line: "result: 6 of 6 file(s) done", "result: 2 of 6 file(s)
// failed", "result: cancelled, 3 of 6 file(s) written", "result: the run failed: ...".
std::string result_text(const RunRequest& request, const RunOutcome& outcome,
                        const std::vector<FileReport>& files);

// The codecs that set each file's gain, and the album's: those of the files that set it.
std::vector<std::string> codecs_setting_album_gain(const std::vector<FileReport>& files);

std::string table_text(const RunRequest& request, const RunOutcome& outcome,
                       const std::vector<FileReport>& files);
std::string delimited_text(const RunRequest& request, const std::vector<FileReport>& files,
                           Format format, Reader reader);

}  // namespace vandrel::report
