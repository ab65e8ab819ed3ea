#include "cli/inputs.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "engine/samples.h"

namespace vandrel::cli {
namespace {

bool has_wav_extension(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav";
}

}  // namespace

std::optional<std::string> wav_input_problem(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "no such file";
    if (std::filesystem::is_directory(path, ec)) return "is a folder, not a WAV file";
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

std::vector<std::filesystem::path> expand_inputs(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> out;
    auto add = [&out](const std::filesystem::path& p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    for (const std::string& arg : args) {
        const std::filesystem::path p(arg);
        std::error_code ec;
        if (!std::filesystem::is_directory(p, ec)) {
            add(p);
            continue;
        }
        // A folder is read one level deep, its names in plain character order, taken by
        // their ".wav" extension alone, as the window does for a dropped folder.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(p, ec)) {
            if (has_wav_extension(entry.path())) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            add(p / name);
    }
    return out;
}

}  // namespace vandrel::cli
