#pragma once
// Names Windows cannot take for a file or folder: the names it keeps for devices
// ("CON", "nul.wav", "COM1.txt": opening one opens the device, which may never answer)
// and names that end in a dot or a blank (Windows drops those, so the file would get
// another name than the one asked for).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// Why Windows cannot take `name`, one component of a path, as UTF-8: "CON is a name
// Windows keeps for a device", or that it ends in a dot or a blank. Nothing for a name
// it takes, and for "." and "..".
std::optional<std::string> windows_name_problem(std::string_view name);

// The first such problem of the components of `path` below its root, on every platform.
std::optional<std::string> windows_path_problem(const std::filesystem::path& path);

// windows_path_problem on Windows; nothing elsewhere, where these names are ordinary.
std::optional<std::string> name_problem_here(const std::filesystem::path& path);

}  // namespace vandrel
