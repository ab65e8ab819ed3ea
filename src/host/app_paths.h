#pragma once
// Where the program lives: its application and resource directories.

#include <filesystem>
#include <optional>

namespace vandrel {

// The running executable's own path.
std::filesystem::path executable_path();

// The folder of the executable: home of "vandrel.log", "vandrel.ini" and, on Windows,
// the optional "qaac" folder.
std::filesystem::path application_dir();

// "resources/" beside the executable when it exists, that is when the program runs as
// a packaged application; nothing otherwise.
std::optional<std::filesystem::path> resource_dir();

}  // namespace vandrel
