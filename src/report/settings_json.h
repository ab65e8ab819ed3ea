#pragma once
// A run's settings in JSON: the "settings" object of the `run` and `analyze` reports,
// and the request read back from one (as `run --gains` reads an analysis). The one
// place where the request meets JSON.
//
//   {"sp_per_min": 0.0, "isp_per_min": 0.0, "step_db": 0.1, "mode": "album",
//    "dry_run": false, "verify": false, "loudness": true, "search": "linear", "jobs": 2,
//    "ceiling_db": 0.0, "dither": "off", "keep_metadata": false,
//    "gains_from_reports": false, "output_dir": "",
//    "codecs": ["aac", "mp3"], "also_check": ["opus"]}     the last two only with
//                                                           codecs chosen

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/run_request.h"

namespace vandrel::report {

nlohmann::json settings_json(const RunRequest& request);

// Why `settings` cannot be read as a run's settings (it is no object, or a key holds a
// value of the wrong JSON type or one no setting takes), naming the key, or nothing.
// Every key may be missing: reports of earlier versions hold fewer.
std::optional<std::string> settings_json_problem(const nlohmann::json& settings);

// The request that `settings` records, each key it lacks at a request's default; the
// files, the encoder, the gains taken from reports and the clip maps are recorded
// elsewhere in a report, and stay at their defaults. Throws std::invalid_argument with
// the problem above.
RunRequest request_from_settings_json(const nlohmann::json& settings);

}  // namespace vandrel::report
