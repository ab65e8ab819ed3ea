#pragma once
// The file list's rules on names and folders, apart from any widget: which paths qualify,
// what a row shows, how a dropped folder is read and how paths join on each platform.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string_view>

#include "host/platform.h"

namespace vandrel {

// The accepted extensions, lower case.
inline const QStringList AUDIO_EXTENSIONS = {QStringLiteral(".wav")};

// The open dialog's file-type filter: a label and its pattern.
struct FileTypeFilter {
    const char* label;
    const char* pattern;
};
inline constexpr FileTypeFilter SUPPORTED_FORMATS[] = {{"WAV", "*.wav"}};

// The filter text a Qt file dialog takes: "WAV (*.wav)".
QString file_dialog_filter();

// The last component of `path`: what follows the platform's last separator.
QString base_name(const QString& path, std::string_view platform = current_platform());

// The extension of the last component, lower-cased: its last dot and what follows,
// where dots at the very start of the component begin none (".wav" has none,
// "a.take2.wav" has ".wav").
QString extension_of(const QString& path, std::string_view platform = current_platform());

// Whether the name alone makes `path` a file the list takes.
bool has_audio_extension(const QString& path, std::string_view platform = current_platform());

// `folder` and `name` joined by the platform's separator, with no doubled separator after
// a folder that already ends in one ("\\" on "win32", "/" elsewhere).
QString join_path(const QString& folder, const QString& name,
                  std::string_view platform = current_platform());

// The entries of `folder`, one level, each as the folder joined with its name, in plain
// character order of the names (code point by code point, case-sensitive). Nothing when
// the folder cannot be read.
std::optional<QStringList> folder_entries(const QString& folder,
                                          std::string_view platform = current_platform());

// A path text as the file system names it, and back.
std::filesystem::path to_fs_path(const QString& path);
QString from_fs_path(const std::filesystem::path& path);

}  // namespace vandrel
