#pragma once
// Checks of the files named on the command line, for one-line reasons before any work.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::cli {

// Why `path` cannot be taken as a WAV source ("no such file", "not a regular file",
// "not a WAV file", "unreadable: ...", "empty audio (no frames)"), or nothing when it
// can.
std::optional<std::string> wav_input_problem(const std::filesystem::path& path);

// As wav_input_problem(), plus what the AAC encode cannot take (channels, sample rate),
// for the verbs that encode.
std::optional<std::string> encode_input_problem(const std::filesystem::path& path);

struct ExpandedInputs {
    std::vector<std::filesystem::path> files;
    // (path as given, reason): a folder that cannot be read or holds no WAV file.
    std::vector<std::pair<std::string, std::string>> problems;
    // (path dropped, the spelling kept): one existing file reached a second time under
    // another spelling (a relative and an absolute path, a link, a folder and a file in
    // it), as the file system tells.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> duplicates;
};

// Expands the command line's paths: a file stays itself, a folder gives its WAV files
// one level deep, sorted by name; the order of the arguments is kept, and each file is
// taken once.
ExpandedInputs expand_inputs(const std::vector<std::string>& args);

}  // namespace vandrel::cli
