#pragma once
// How the reports show figures: aligned text for people, JSON for scripts.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/search/gain_grid.h"

namespace vandrel {
struct ClipMap;
struct ClipMetrics;
struct Loudness;
}  // namespace vandrel

namespace vandrel::report {

// A sample peak as "+0.41 dBFS", or "-inf dBFS" for silence.
std::string dbfs_text(double db);

// A 4x-oversampled (true) peak as "+0.41 dBTP", or "-inf dBTP" for silence. The clip
// ceiling is shown in dBTP too: it bounds both kinds of peak.
std::string dbtp_text(double db);

// A level in dB for JSON: minus infinity (silence) becomes null.
nlohmann::json level_json(double db);

// The six figures as a JSON object; a peak of minus infinity becomes null.
nlohmann::json metrics_json(const ClipMetrics& m);

// {"integrated_lufs": x or null for silence, "range_lu": y}.
nlohmann::json loudness_json(const Loudness& l);

// Integrated loudness with one decimal, "-inf" for silence.
std::string lufs_text(double lufs);

// One search iteration: "iter   3  gain -0.30 dB  SP      0.0/min (0 clips)  ISP ...
// sample peak -0.12 dBFS  true peak +0.10 dBTP".
std::string iteration_line(int k, double gain_db, const ClipMetrics& m);

// The fields every JSON report starts with: "schema" (1: the layout docs/report.md
// describes) and "tool" (name and version of this program).
nlohmann::json report_head();

using vandrel::grid_value;  // the engine's, for the reports' numbers

// A report as indented JSON text. Never throws: text that is not valid UTF-8 (a file
// name in another encoding) shows U+FFFD in place of each bad byte.
std::string json_text(const nlohmann::json& report);

// Puts a file's name (its bytes, UTF-8 where it is) into `report` under `key`. A name
// that is not valid UTF-8 shows U+FFFD for its bad bytes there, so its exact bytes go
// beside it under `key` + "_bytes", in hex, for a script (and `run --gains`) to find the
// file by.
void put_name(nlohmann::json& report, const std::string& key, const std::string& bytes);

// The bytes of the name put_name() put under `key`; nothing when it is missing or not a
// string.
std::optional<std::string> name_in(const nlohmann::json& report, const std::string& key);

// The points of the step grid above a gain found that its search did not measure: a
// fast search brackets and bisects, so it may pass over gains that a search of every
// step would have measured. Since encoders are not strictly monotone, one of those may
// pass although the gain found is lower.
struct UnmeasuredAbove {
    int points = 0;
    double highest_db = 0.0;
    double lowest_db = 0.0;
};
// Nothing when every point above `gain_db` was measured (always so for a search of
// every step), or when `gain_db` is not a point of the grid of `step`.
std::optional<UnmeasuredAbove> unmeasured_above(const std::vector<double>& measured_db,
                                                double gain_db, double step);
// {"points": 3, "highest_db": -0.1, "lowest_db": -0.3}, or null.
nlohmann::json unmeasured_above_json(const std::optional<UnmeasuredAbove>& gap);
// "3 steps above it, from -0.10 dB to -0.30 dB, were not measured (fast search)".
std::string unmeasured_above_text(const UnmeasuredAbove& gap);

// A clip map (see ClipMap) as JSON: the bins that clip, by channel, then time, and the
// worst passages.
nlohmann::json clip_map_json(const ClipMap& map);

}  // namespace vandrel::report
