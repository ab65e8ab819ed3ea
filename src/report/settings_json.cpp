#include "report/settings_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vandrel::report {
namespace {

using nlohmann::json;

// A key's value as the type it must have: a number, a whole number of at least 1, a
// boolean, one of a few names, or a list of names.
enum class Kind { number, count, boolean, text, names };

struct Key {
    const char* name;
    Kind kind;
    std::vector<std::string> choices;  // for a text with fixed values
};

const std::vector<Key>& keys() {
    static const std::vector<Key> all = {
        {"sp_per_min", Kind::number, {}},
        {"isp_per_min", Kind::number, {}},
        {"step_db", Kind::number, {}},
        {"ceiling_db", Kind::number, {}},
        {"mode", Kind::text, {"album", "track"}},
        {"dry_run", Kind::boolean, {}},
        {"verify", Kind::boolean, {}},
        {"loudness", Kind::boolean, {}},
        {"search", Kind::text, {"linear", "fast"}},
        {"jobs", Kind::count, {}},
        {"dither", Kind::text, {"off", "tpdf"}},
        {"keep_metadata", Kind::boolean, {}},
        {"gains_from_reports", Kind::boolean, {}},
        {"output_dir", Kind::text, {}},
        {"codecs", Kind::names, {}},
        {"also_check", Kind::names, {}},
        {"each_codec", Kind::boolean, {}},
    };
    return all;
}

std::optional<std::string> value_problem(const Key& key, const json& v) {
    const auto wrong = [&](const char* what) {
        return fmt::format("in \"settings\", \"{}\" is {}, not {}", key.name, v.type_name(), what);
    };
    switch (key.kind) {
        case Kind::number:
            if (!v.is_number()) return wrong("a number");
            break;
        case Kind::count:
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() < 1)
                return wrong("a whole number of at least 1");
            break;
        case Kind::boolean:
            if (!v.is_boolean()) return wrong("true or false");
            break;
        case Kind::text:
            if (!v.is_string()) return wrong("a string");
            if (!key.choices.empty() && std::find(key.choices.begin(), key.choices.end(),
                                                  v.get<std::string>()) == key.choices.end())
                return fmt::format("in \"settings\", \"{}\" is \"{}\", not one of \"{}\"", key.name,
                                   v.get<std::string>(), fmt::join(key.choices, "\", \""));
            break;
        case Kind::names:
            if (!v.is_array() || (key.name == std::string("codecs") && v.empty()) ||
                !std::all_of(v.begin(), v.end(), [](const json& n) { return n.is_string(); }))
                return fmt::format("in \"settings\", \"{}\" is not a list of codec names",
                                   key.name);
            break;
    }
    return std::nullopt;
}

}  // namespace

json settings_json(const RunRequest& request) {
    json s = {{"sp_per_min", request.search_spec.sp_per_min},
              {"isp_per_min", request.search_spec.isp_per_min},
              {"step_db", request.search_spec.step},
              {"mode", request.album ? "album" : "track"},
              {"dry_run", request.dry_run},
              {"verify", request.verify},
              {"loudness", request.loudness},
              {"search", search_mode_name(request.search)},
              {"jobs", request.jobs},
              {"ceiling_db", request.search_spec.ceiling_db},
              {"dither", request.dither == Dither::tpdf ? "tpdf" : "off"},
              {"keep_metadata", request.keep_metadata},
              {"gains_from_reports", request.known_gains.has_value()},
              {"output_dir", request.output_dir}};
    if (request.codecs_chosen()) {
        s["codecs"] = request.codecs.searched;
        s["also_check"] = request.codecs.checked;
        s["each_codec"] = request.each_codec;
    }
    return s;
}

std::optional<std::string> settings_json_problem(const json& settings) {
    if (!settings.is_object())
        return std::string("\"settings\" is ") + settings.type_name() + ", not an object";
    for (const Key& key : keys()) {
        if (!settings.contains(key.name)) continue;
        if (auto problem = value_problem(key, settings[key.name])) return problem;
    }
    return std::nullopt;
}

RunRequest request_from_settings_json(const json& s) {
    if (auto problem = settings_json_problem(s)) throw std::invalid_argument(*problem);
    RunRequest r;
    SearchSpec& search_spec = r.search_spec;
    search_spec.sp_per_min = s.value("sp_per_min", search_spec.sp_per_min);
    search_spec.isp_per_min = s.value("isp_per_min", search_spec.isp_per_min);
    search_spec.step = s.value("step_db", search_spec.step);
    search_spec.ceiling_db = s.value("ceiling_db", search_spec.ceiling_db);
    r.album = s.value("mode", "album") == "album";
    r.dry_run = s.value("dry_run", r.dry_run);
    r.verify = s.value("verify", r.verify);
    r.loudness = s.value("loudness", r.loudness);
    r.search = s.value("search", "linear") == "fast" ? SearchMode::fast : SearchMode::linear;
    r.jobs = s.value("jobs", r.jobs);
    r.dither = s.value("dither", "off") == "tpdf" ? Dither::tpdf : Dither::off;
    r.keep_metadata = s.value("keep_metadata", r.keep_metadata);
    r.output_dir = s.value("output_dir", r.output_dir);
    r.codecs.searched = s.value("codecs", r.codecs.searched);
    r.codecs.checked = s.value("also_check", r.codecs.checked);
    r.each_codec = s.value("each_codec", r.each_codec);
    return r;
}

}  // namespace vandrel::report
