#pragma once
// Where the program lives: its application and resource directories.

#include <filesystem>
#include <optional>

namespace vandrel {

// The running executable's own path.
std::filesystem::path executable_path();

// The folder of the executable: home of "vandrel.log" and "vandrel.ini" when files can be
// created there (else see user_config_dir and user_state_dir) and, on Windows, of the
// optional "qaac" folder.
std::filesystem::path application_dir();

// Whether a file can be created in `dir` right now: a probe file is created there and
// removed again, so the answer holds for root, read-only mounts and network shares alike.
bool can_create_files_in(const std::filesystem::path& dir);

// The per-user folders that hold the settings and the log when the application directory
// takes no files (an installed copy in a system prefix): on Linux
// "$XDG_CONFIG_HOME/vandrel" and "$XDG_STATE_HOME/vandrel" (defaults "~/.config" and
// "~/.local/state"), elsewhere the platform's configuration and application data
// folders. Created when missing (errors are left to the first write).
std::filesystem::path user_config_dir();
std::filesystem::path user_state_dir();

// `app_dir` when files can be created in it, else the folder `per_user` gives.
std::filesystem::path writable_home(const std::filesystem::path& app_dir,
                                    std::filesystem::path (*per_user)());

// "resources/" beside the executable when it exists, that is when the program runs as
// a packaged application; nothing otherwise.
std::optional<std::filesystem::path> resource_dir();

}  // namespace vandrel
