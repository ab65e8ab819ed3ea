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

// What the program leaves in a folder while it works: a work folder in the temporary
// folder, "vandrel-<host>-<pid>-XXXXXX" (six letters or digits), or a part file beside a
// target, ".vandrel-<host>-<pid>-xxxxxx.part" (six small letters or digits).
enum class Scratch { work_folder, part_file };

// Removes the entries of `folder` that a process of this machine that no longer exists
// left as `kind`: exactly that name form, and a folder (a work folder) or a regular file
// (a part file), never a link. Failures are ignored: this is tidying, not work.
void remove_stale_scratch(const std::filesystem::path& folder, Scratch kind);

}  // namespace vandrel
