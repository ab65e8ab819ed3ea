#pragma once
// The program's entry in the Linux desktop's menus: "<app_name>.desktop" in the user's
// ".local/share/applications" and its icon "<app_name>.png" in ".local/share/icons",
// brought up to date at every start.
//
// The "Exec=" and "Icon=" values are written in the Desktop Entry Specification's
// escapes, so that any path starts exactly that program and shows exactly that icon:
// the string escapes \\ \n \t \r (and \s for a leading blank) on both, and on "Exec=" the
// command-line rules first: a path holding a reserved character (blank, quote,
// backslash, "$", "`", a line break, ...) is put in double quotes, with a backslash
// before each of \" \` \$ \\ inside, and "%" is written "%%". An ordinary path is
// written as it is. A path holding "%" is started through "env", since GLib refuses an
// entry whose program path holds one. The command ends in "%F", so the desktop hands the
// program the WAV files it is opened with ("MimeType=").

#include <filesystem>
#include <optional>
#include <string>

namespace vandrel {

// The user's home folder: $HOME, else the account's home folder; nothing without either.
std::optional<std::filesystem::path> user_home_dir();

// The entry's nine lines, each ending in a line feed. Throws std::runtime_error for a
// text that an entry cannot hold (a control character other than tab and line breaks,
// or bytes that are not UTF-8).
std::string desktop_entry_text(const std::string& app_name, const std::string& exec_path,
                               const std::string& icon_path);

// Installs the entry for the program at `exec_path` (UTF-8 path texts) with a copy of
// the icon at `icon_src` under `home` (nothing: user_home_dir()). Does nothing unless
// `exec_path` names a regular file. Creates both folders, copies the icon (permission
// bits and times kept) unless a file of the same size is there already, and writes the
// entry only when its text changes. A missing icon source leaves the icon out but the
// entry still names it. Throws at the first failure; the caller ignores it.
void install_linux_desktop_entry(const std::string& app_name, const std::string& exec_path,
                                 const std::string& icon_src,
                                 const std::optional<std::filesystem::path>& home = std::nullopt);

}  // namespace vandrel
