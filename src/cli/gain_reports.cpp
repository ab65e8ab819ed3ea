#include "cli/gain_reports.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "cli/report.h"
#include "engine/gain.h"
#include "engine/search/gain_search.h"
#include "engine/search/search_engine.h"
#include "engine/source_identity.h"
#include "host/text.h"
#include "report/settings_json.h"
#include "toolchain/codecs.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Report {
    std::string source;  // the report file, for messages
    json doc;
};

// Why the fields this run reads are not of their JSON types, or nothing: a report that
// a script or a hand edited must be refused with a reason, never read half.
std::optional<std::string> field_problem(const json& report) {
    if (!report.is_object()) return std::string("it is ") + report.type_name() + ", not an object";
    auto wrong = [](const json& in, const char* key, bool (json::*is)() const noexcept,
                    const char* type, bool required) -> std::optional<std::string> {
        if (!in.contains(key)) {
            if (!required) return std::nullopt;
            return fmt::format("\"{}\" is missing", key);
        }
        if ((in[key].*is)()) return std::nullopt;
        return fmt::format("\"{}\" is {}, not {}", key, in[key].type_name(), type);
    };
    for (const auto& problem : {
             wrong(report, "file", &json::is_string, "a string", true),
             wrong(report, "status", &json::is_string, "a string", true),
             wrong(report, "file_bytes", &json::is_string, "a string", false),
             wrong(report, "gain_db", &json::is_number, "a number", false),
             wrong(report, "size_bytes", &json::is_number_integer, "an integer", false),
             report.contains("content_fingerprint") && report["content_fingerprint"].is_null()
                 ? std::nullopt
                 : wrong(report, "content_fingerprint", &json::is_string, "a string", false),
             report.contains("audio_hash") && report["audio_hash"].is_null()
                 ? std::nullopt
                 : wrong(report, "audio_hash", &json::is_string, "a string", false),
         }) {
        if (problem) return problem;
    }
    if (!report.contains("settings")) return std::nullopt;
    return report::settings_json_problem(report["settings"]);
}

// The gain `report` gives `file` under `settings`: the point of the run's step grid it
// names. Why it cannot give one, when it cannot.
struct Fit {
    std::optional<double> gain;
    std::optional<std::uint64_t> audio_hash;  // what the file's audio hashes to now
    std::string why;
};

constexpr const char* CHANGED = "the file changed since it was analysed; run again";

Fit fit(const json& report, const fs::path& file, const RunRequest& settings) {
    if (report["status"] != "ok")
        return {std::nullopt, std::nullopt, "its analysis did not end \"ok\""};
    if (!report.contains("gain_db")) return {std::nullopt, std::nullopt, "it holds no gain"};
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || !report.contains("size_bytes") || report["size_bytes"] != size)
        return {std::nullopt, std::nullopt, "it was made for a file of another size"};
    // The audio analysed: the whole of it (audio_hash), or in reports of earlier
    // versions a sample of the file's bytes (content_fingerprint); the oldest carry
    // neither.
    std::optional<std::uint64_t> audio_hash;
    try {
        if (report.contains("audio_hash") && report["audio_hash"].is_string()) {
            const auto recorded = hash_from_text(report["audio_hash"].get<std::string>());
            if (!recorded) return {std::nullopt, std::nullopt, "its \"audio_hash\" is not a hash"};
            audio_hash = audio_hash_of(file);
            if (*recorded != *audio_hash) return {std::nullopt, std::nullopt, CHANGED};
        } else if (report.contains("content_fingerprint") &&
                   report["content_fingerprint"].is_string()) {
            if (report["content_fingerprint"] != sampled_fingerprint(file))
                return {std::nullopt, std::nullopt, CHANGED};
        }
    } catch (const RunError& e) {
        return {std::nullopt, std::nullopt, e.what()};
    }
    const json& recorded = report.value("settings", json::object());
    const RunRequest made = report::request_from_settings_json(recorded);
    const SearchSpec& spec = made.search_spec;
    const bool thresholds_given = recorded.contains("sp_per_min") &&
                                  recorded.contains("isp_per_min") && recorded.contains("step_db");
    if (!thresholds_given || spec.sp_per_min != settings.search_spec.sp_per_min ||
        spec.isp_per_min != settings.search_spec.isp_per_min ||
        spec.step != settings.search_spec.step)
        return {std::nullopt, std::nullopt, "it was made with other thresholds or another step"};
    if (spec.ceiling_db != settings.search_spec.ceiling_db)
        return {std::nullopt, std::nullopt, "it was made with another clip ceiling"};
    // The codecs its search satisfied (the platform's AAC alone when it names none), in
    // any order.
    auto searched = made.codecs.searched;
    auto asked = settings.codecs.searched;
    std::sort(searched.begin(), searched.end());
    std::sort(asked.begin(), asked.end());
    if (searched != asked) {
        return {std::nullopt, std::nullopt,
                "it was made for the codecs " + codec_list_text(searched) + ", not " +
                    codec_list_text(asked)};
    }

    // The gain itself: never above 0 dB, never silence, and a point of the grid the
    // search walks, g(0) = 0, g(k + 1) = g(k) - step, k < MAX_ITER.
    const double gain = report["gain_db"].get<double>();
    if (gain > 0.0) {
        return {std::nullopt, std::nullopt,
                fmt::format("its gain of {:+g} dB is above 0 dB; a safe gain attenuates", gain)};
    }
    if (silences(gain)) {
        return {std::nullopt, std::nullopt,
                fmt::format("its gain of {:g} dB would silence the file", gain)};
    }
    const GainGrid grid(settings.search_spec.step);
    if (const auto k = grid.point_of(gain)) return {grid.gain(*k), audio_hash, ""};
    return {std::nullopt, std::nullopt,
            fmt::format("its gain of {:g} dB is not one of the {} steps of {:g} dB from 0 dB", gain,
                        MAX_ITER, settings.search_spec.step)};
}

// The files of the run, found by the path a report records.
class RunFiles {
public:
    explicit RunFiles(const std::vector<fs::path>& files) : files_(files) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::error_code ec;
            by_size_.emplace(fs::file_size(files[i], ec), i);
        }
    }

    // The files of the run that `path` names, compared as the file system does (the
    // same file under another spelling, a link to it).
    std::set<std::size_t> named_by(const fs::path& path) const {
        std::set<std::size_t> found;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) return found;
        const auto [first, last] = by_size_.equal_range(size);
        for (auto it = first; it != last; ++it) {
            if (fs::equivalent(path, files_[it->second], ec)) found.insert(it->second);
        }
        return found;
    }

    // The files of the run with the file name `name`.
    std::set<std::size_t> called(const fs::path& name) const {
        std::set<std::size_t> found;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].filename() == name) found.insert(i);
        }
        return found;
    }

private:
    const std::vector<fs::path>& files_;
    std::multimap<std::uintmax_t, std::size_t> by_size_;
};

}  // namespace

std::optional<std::vector<RunRequest::KnownGain>> gains_from_reports(
    const std::vector<fs::path>& files, const std::vector<std::string>& report_paths,
    const RunRequest& settings) {
    bool refused = false;
    std::vector<Report> reports;
    for (const auto& path : report_paths) {
        try {
            // A FIFO or a device would block the read, or never end it.
            std::error_code ec;
            const auto status = fs::status(path_from_utf8(path), ec);
            if (fs::exists(status) && !fs::is_regular_file(status))
                throw std::runtime_error("not a regular file");
            std::ifstream in(path_from_utf8(path));
            if (!in) throw std::runtime_error("cannot be opened");
            Report r{path, json::parse(in)};
            if (auto problem = field_problem(r.doc)) throw std::runtime_error(*problem);
            reports.push_back(std::move(r));
        } catch (const std::exception& e) {
            print_error(path, std::string("not a usable analyze report: ") + e.what());
            refused = true;
        }
    }

    // Each report goes to the file of the run at the path it records: as it stands (from
    // the current folder), or from the report's own folder, where it is when the
    // report moved together with the files. Only when it names none of them does the
    // file name decide, and then only when exactly one file of the run has that name.
    const RunFiles run_files(files);
    std::vector<std::vector<const Report*>> for_file(files.size());
    std::vector<std::vector<const Report*>> ambiguous(files.size());  // by name only
    for (const Report& r : reports) {
        // The exact bytes of a name that is not UTF-8, else the name as it shows.
        const fs::path recorded = path_from_utf8(*name_in(r.doc, "file"));
        std::set<std::size_t> named = run_files.named_by(recorded);
        if (recorded.is_relative()) {
            const auto beside =
                run_files.named_by(path_from_utf8(r.source).parent_path() / recorded);
            named.insert(beside.begin(), beside.end());
        }
        if (named.size() > 1) {
            std::string which;
            for (const std::size_t i : named)
                which += (which.empty() ? "" : " and ") + utf8_text(files[i]);
            print_error(r.source, "refused: the file it records, " + utf8_text(recorded) +
                                      ", could be " + which);
            refused = true;
            continue;
        }
        if (named.empty()) {
            named = run_files.called(recorded.filename());
            if (named.size() > 1) {
                for (const std::size_t i : named)
                    ambiguous[i].push_back(&r);
                continue;
            }
        }
        for (const std::size_t i : named)
            for_file[i].push_back(&r);
    }

    std::vector<RunRequest::KnownGain> gains;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = utf8_text(files[i]);
        const auto& matched = for_file[i];
        if (matched.empty() && !ambiguous[i].empty()) {
            print_error(name, "no report records this file's path, and report " +
                                  ambiguous[i].front()->source +
                                  ", which names a file of its name, could be meant for "
                                  "more than one file of this run");
            refused = true;
        } else if (matched.empty()) {
            print_error(name, "no report given for this file");
            refused = true;
        } else if (matched.size() > 1) {
            print_error(name, "more than one report for this file (" + matched[0]->source + ", " +
                                  matched[1]->source + ")");
            refused = true;
        } else {
            const Fit f = fit(matched.front()->doc, files[i], settings);
            if (f.gain) {
                gains.push_back({*f.gain, f.audio_hash});
            } else {
                print_error(name, "report " + matched.front()->source + " refused: " + f.why);
                refused = true;
            }
        }
    }
    if (refused) return std::nullopt;
    return gains;
}

}  // namespace vandrel::cli
