// The readers of text: the number options, the settings file and the reports of
// `run --gains`.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/gain_reports.h"
#include "engine/number.h"
#include "engine/search/search_settings.h"
#include "host/platform.h"
#include "host/settings_store.h"
#include "host/text.h"
#include "targets.h"

namespace vandrel::fuzz {
namespace {

namespace fs = std::filesystem;

std::string_view text_of(Input data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

void number(Input data) {
    const std::string_view text = text_of(data);
    std::string why;
    const auto value = parse_number(text, &why);
    if (!value) {
        if (why.empty()) throw Finding("a number was refused without a reason");
        return;
    }
    if (!std::isfinite(*value)) throw Finding("a number was read as a value that is not finite");
    // Every text it takes is one that strtod reads whole, to the same value; values below
    // double's normal range may differ (parse_number reads an underflow as 0).
    const std::string t = strip(text);
    char* end = nullptr;
    errno = 0;
    const double expected = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) throw Finding("a number was taken that strtod does not read");
    const bool comparable = expected == 0.0 || std::fpclassify(expected) == FP_NORMAL;
    if (comparable && expected != *value) throw Finding("a number was read as another value");
}

void settings(Input data) {
    std::optional<Settings> parsed;
    try {
        parsed = parse_settings(text_of(data));
    } catch (const SettingsError&) {
        return;
    }
    if (!parsed) return;
    // What is read is written back and read again the same, on every platform. Blanks
    // around a value are not kept by design (only the @"..." form keeps them), so
    // values with them are left out of the check.
    for (const std::string* v :
         {&parsed->sp_per_min, &parsed->isp_per_min, &parsed->step, &parsed->output_dir,
          &parsed->qaac_path, &parsed->delivery.ceiling_db}) {
        if (strip(*v) != *v) return;
    }
    for (const std::string_view platform : {PLATFORM_LINUX, PLATFORM_WINDOWS}) {
        if (parse_settings(settings_text(*parsed, platform)) != parsed) {
            throw Finding("settings read from a file do not read back as written");
        }
    }
}

void gain_reports(Input data) {
    // One file of the run, 1000 bytes, beside the report; the seeds' reports are made
    // for it.
    static const fs::path take = [] {
        const fs::path dir = scratch_dir() / "reports";
        fs::create_directories(dir);
        const fs::path file = dir / "take one.wav";
        std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
        return file;
    }();
    const fs::path report = take.parent_path() / "take one.json";
    write_file(report, data);
    const RunRequest settings;
    const auto gains = cli::gains_from_reports({take}, {report.string()}, settings);
    if (!gains) return;
    if (gains->size() != 1) throw Finding("not one gain for the one file of the run");
    const double gain = gains->front().gain;
    if (!std::isfinite(gain) || gain > 0.0) throw Finding("a report's gain above 0 dB was taken");
}

}  // namespace vandrel::fuzz
