#pragma once
// Names for the program's scratch files and folders (work folders, part files) that
// tell which process made them, so that a later run can remove what a killed run left
// behind without touching the files of a run that is still going.
//
//   vandrel-<host>-<pid>-XXXXXX     <host>: 8 hex digits of the machine's name

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vandrel {

// "vandrel-<host>-<pid>-" for this process: the start of each of its scratch names.
std::string scratch_prefix();

// Whether process `pid` exists on this machine (a process we may not signal counts as
// existing).
bool process_alive(std::int64_t pid);

// Removes the entries of `folder` whose name starts with "<lead>vandrel-<host>-<pid>-"
// (host this machine, pid a process that no longer exists), optionally only those
// ending in `suffix`. Failures are ignored: this is tidying, not work.
void remove_stale_scratch(const std::filesystem::path& folder, std::string_view lead = "",
                          std::string_view suffix = "");

}  // namespace vandrel
