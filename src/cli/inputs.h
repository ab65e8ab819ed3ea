#pragma once
// Checks of the files named on the command line, for one-line reasons before any work.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::cli {

// Why `path` cannot be taken as a WAV source ("no such file", "not a WAV file (...)",
// "unreadable: ...", "empty audio (no frames)"), or nothing when it can.
std::optional<std::string> wav_input_problem(const std::filesystem::path& path);

// Expands the command line's paths: a file stays itself, a folder gives its WAV files
// one level deep, sorted by name; the order of the arguments is kept.
std::vector<std::filesystem::path> expand_inputs(const std::vector<std::string>& args);

}  // namespace vandrel::cli
