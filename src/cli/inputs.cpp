#include "cli/inputs.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "engine/output/targets.h"
#include "engine/samples.h"
#include "host/text.h"
#include "host/windows_names.h"
#include "toolchain/commands.h"

namespace vandrel::cli {
namespace {

bool has_wav_extension(const std::filesystem::path& p) {
    std::string ext = utf8_text(p.extension());
    // Lower-cased, so ".WAV" counts too; the unsigned char keeps bytes above 127 from reaching
    // tolower() as negative values, which is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav";
}

}  // namespace

std::optional<std::string> wav_input_problem(const std::filesystem::path& path) {
    if (auto problem = name_problem_here(path)) return problem;  // before anything opens it
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return "no such file";
    if (std::filesystem::is_directory(status)) return "is a folder, not a WAV file";
    // A FIFO or a device would block the read, or never end.
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    try {
        SampleReader reader(path);
        const int container = reader.format() & SF_FORMAT_TYPEMASK;
        if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX &&
            container != SF_FORMAT_RF64) {
            return "not a WAV file";
        }
        if (reader.frames() == 0) return "empty audio (no frames)";
    } catch (const SndfileError& e) {
        return std::string("unreadable: ") + e.what();
    }
    return std::nullopt;
}

std::optional<std::string> encode_input_problem(const std::filesystem::path& path) {
    if (auto problem = wav_input_problem(path)) return problem;
    try {
        // Opened a second time, since the first check keeps no reader; this open can fail as well,
        // hence its own catch.
        const SampleReader reader(path);
        if (auto problem = lossy_coding_problem(reader.format())) return problem;
        return aac_input_problem(reader.channels(), reader.sample_rate());
    } catch (const SndfileError& e) {
        return std::string("unreadable: ") + e.what();
    }
}

ExpandedInputs expand_inputs(const std::vector<std::string>& args) {
    ExpandedInputs out;
    // One file named twice, also in two letter cases where its folder takes them as one
    // name (a card numbers the two spellings as two files).
    const NameRule name_rule;
    auto add = [&out, &name_rule](const std::filesystem::path& p) {
        const auto same = std::find_if(out.files.begin(), out.files.end(), [&](const auto& f) {
            return f == p || name_rule.same_entry(f, p);
        });
        if (same == out.files.end()) {
            out.files.push_back(p);
        } else if (*same != p) {
            out.duplicates.emplace_back(p, *same);
        }
    };
    for (const std::string& arg : args) {
        const std::filesystem::path p = path_from_utf8(arg);
        std::error_code ec;
        if (!std::filesystem::is_directory(p, ec)) {
            add(p);
            continue;
        }
        // A folder is read one level deep, its names in plain character order, taken by
        // their ".wav" extension alone, as the window does for a dropped folder.
        std::vector<std::filesystem::path> names;
        std::filesystem::directory_iterator it(p, ec);
        for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (has_wav_extension(it->path())) names.push_back(it->path().filename());
        }
        if (ec) {
            out.problems.emplace_back(arg, "cannot read the folder: " + one_line(ec.message()));
            continue;
        }
        if (names.empty()) {
            out.problems.emplace_back(arg, "no WAV files in this folder");
            continue;
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names)
            add(p / name);
    }
    return out;
}

}  // namespace vandrel::cli
