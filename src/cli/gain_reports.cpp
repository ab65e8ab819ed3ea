#include "cli/gain_reports.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli/report.h"
#include "host/text.h"

namespace vandrel::cli {
namespace {

struct Report {
    std::string source;  // the report file, for messages
    nlohmann::json json;
};

std::string file_name_of(const std::string& path_text) {
    return utf8_text(path_from_utf8(path_text).filename());
}

// Why `report` cannot give `file` its gain under `settings`, or nothing.
std::optional<std::string> mismatch(const nlohmann::json& report, const std::filesystem::path& file,
                                    const SearchSettings& settings) {
    if (report.value("status", "") != "ok") return "its analysis did not end \"ok\"";
    if (!report.contains("gain_db") || !report["gain_db"].is_number()) return "it holds no gain";
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || !report.contains("size_bytes") || report["size_bytes"] != size)
        return "it was made for a file of another size";
    const auto& s = report.value("settings", nlohmann::json::object());
    if (s.value("sp_per_min", -1.0) != settings.sp_per_min ||
        s.value("isp_per_min", -1.0) != settings.isp_per_min ||
        s.value("step_db", -1.0) != settings.step)
        return "it was made with other thresholds or another step";
    if (s.value("ceiling_db", 0.0) != settings.ceiling_db)
        return "it was made with another clip ceiling";
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<double>> gains_from_reports(
    const std::vector<std::filesystem::path>& files, const std::vector<std::string>& report_paths,
    const SearchSettings& settings) {
    bool refused = false;
    std::multimap<std::string, Report> by_name;
    for (const auto& path : report_paths) {
        std::ifstream in(path_from_utf8(path));
        try {
            if (!in) throw std::runtime_error("cannot be opened");
            Report r{path, nlohmann::json::parse(in)};
            by_name.emplace(file_name_of(r.json.at("file").get<std::string>()), std::move(r));
        } catch (const std::exception& e) {
            print_error(path, std::string("not a usable analyze report: ") + e.what());
            refused = true;
        }
    }
    std::vector<double> gains;
    for (const auto& file : files) {
        const std::string name = utf8_text(file.filename());
        const auto [first, last] = by_name.equal_range(name);
        if (first == last) {
            print_error(utf8_text(file), "no report given for this file name");
            refused = true;
        } else if (std::next(first) != last) {
            print_error(utf8_text(file), "more than one report for this file name");
            refused = true;
        } else if (auto why = mismatch(first->second.json, file, settings)) {
            print_error(utf8_text(file), "report " + first->second.source + " refused: " + *why);
            refused = true;
        } else {
            gains.push_back(first->second.json["gain_db"].get<double>());
        }
    }
    if (refused) return std::nullopt;
    return gains;
}

}  // namespace vandrel::cli
