#include "toolchain/discovery.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>

#include "host/text.h"
#include "toolchain/commands.h"
#include "toolchain/process.h"

namespace vandrel {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds PROBE_TIME_LIMIT{5};
constexpr std::string_view LIBFDK_ENCODER_NAME = "libfdk_aac";

// In a folder the 64-bit build is preferred; on the PATH the plain name is asked first.
constexpr std::array<std::string_view, 2> QAAC_FOLDER_NAMES = {"qaac64.exe", "qaac.exe"};
constexpr std::array<std::string_view, 2> QAAC_PATH_NAMES = {"qaac", "qaac64"};

const std::string BARE_FFMPEG = "ffmpeg";
const std::string LINUX_ENCODER_MISSING =
    "ffmpeg with libfdk_aac required. Install via your distro's non-free repo "
    "(Ubuntu/Debian: deb-multimedia, Fedora: RPM Fusion nonfree, Arch: AUR ffmpeg-full).";
const std::string WINDOWS_ENCODER_MISSING =
    "qaac required on Windows. Install qaac then click Setup.";
const std::string OTHER_ENCODER_MISSING = "afconvert not found";

// Path texts are UTF-8 throughout; these keep non-ASCII names intact on Windows too.
fs::path to_path(const std::string& text) {
    return path_from_utf8(text);
}

std::string to_text(const fs::path& path) {
    return utf8_text(path);
}

// Errors while looking (no permission, a broken link) count as "not there".
bool entry_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

bool is_plain_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// The PATH's folders as the system holds them. Qt's own lookup reads PATH through the
// ANSI code page on Windows, which turns a folder named with other letters (a user folder
// in Cyrillic on a Western system) into question marks, and so never finds what it holds.
QStringList path_folders() {
    return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

std::optional<std::string> find_on_path(std::string_view name) {
    const QStringList folders = path_folders();
    if (folders.isEmpty()) {
        return std::nullopt;
    }
    const QString found = QStandardPaths::findExecutable(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), folders);
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return found.toStdString();
}

std::optional<std::string> qaac_in_folder(const fs::path& folder) {
    for (const auto name : QAAC_FOLDER_NAMES) {
        const fs::path candidate = folder / name;
        if (is_plain_file(candidate)) {
            return to_text(candidate);
        }
    }
    return std::nullopt;
}

// The probe's answers, keyed by the exact path text; entries are never changed.
struct ProbeCache {
    std::mutex mutex;
    std::map<std::string, bool, std::less<>> answers;
};

ProbeCache& probe_cache() {
    static ProbeCache cache;
    return cache;
}

bool lists_libfdk_aac(const std::string& ffmpeg_exe) {
    ToolRunOptions options;
    options.time_limit = PROBE_TIME_LIMIT;
    options.no_window = true;
    try {
        const ToolResult result = run_tool(ffmpeg_exe, {"-hide_banner", "-encoders"}, options);
        // The exit status is not judged: a listing that names the encoder is enough.
        return result.stdout_text.find(LIBFDK_ENCODER_NAME) != std::string::npos ||
               result.stderr_text.find(LIBFDK_ENCODER_NAME) != std::string::npos;
    } catch (const ToolStartError&) {
        return false;
    } catch (const ToolTimeout&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> bundled_path(const std::string& name,
                                        const std::optional<std::filesystem::path>& resources) {
    if (!resources) {
        return std::nullopt;
    }
    const fs::path candidate = *resources / to_path(name);
    if (!entry_exists(candidate)) {
        return std::nullopt;
    }
    return to_text(candidate);
}

std::string find_ffmpeg(std::string_view platform,
                        const std::optional<std::filesystem::path>& resources) {
    const auto bundled =
        bundled_path(platform == PLATFORM_WINDOWS ? "ffmpeg.exe" : "ffmpeg", resources);
    // Looked up even when a resource ffmpeg exists: on Linux a PATH one with libfdk_aac wins.
    const auto on_path = find_on_path("ffmpeg");
    if (platform == PLATFORM_LINUX && on_path && ffmpeg_has_libfdk_aac(*on_path)) {
        return *on_path;
    }
    if (bundled) {
        return *bundled;
    }
    if (on_path) {
        return *on_path;
    }
    return BARE_FFMPEG;
}

bool ffmpeg_has_libfdk_aac(const std::string& ffmpeg_exe) {
    if (ffmpeg_exe.empty()) {
        return false;
    }
    ProbeCache& cache = probe_cache();
    {
        const std::lock_guard lock(cache.mutex);
        if (const auto found = cache.answers.find(ffmpeg_exe); found != cache.answers.end()) {
            return found->second;
        }
    }
    // The probe can take seconds; two threads probing one path at once store the same answer.
    const bool answer = lists_libfdk_aac(ffmpeg_exe);
    const std::lock_guard lock(cache.mutex);
    return cache.answers.emplace(ffmpeg_exe, answer).first->second;
}

std::optional<std::string> find_qaac(const std::optional<std::string>& custom_path,
                                     std::string_view platform,
                                     const std::filesystem::path& app_dir) {
    if (platform != PLATFORM_WINDOWS) {
        return std::nullopt;
    }
    if (custom_path) {
        const std::string custom = strip(*custom_path);
        if (!custom.empty()) {
            const fs::path given = to_path(custom);
            if (is_plain_file(given)) {
                return custom;
            }
            if (is_folder(given)) {
                if (auto found = qaac_in_folder(given)) {
                    return found;
                }
            }
        }
    }
    if (auto found = qaac_in_folder(app_dir / "qaac")) {
        return found;
    }
    for (const auto name : QAAC_PATH_NAMES) {
        if (auto found = find_on_path(name)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<EncoderChoice> select_encoder(const std::string& qaac_path_text,
                                            std::string_view platform,
                                            const std::optional<std::filesystem::path>& resources,
                                            const std::filesystem::path& app_dir) {
    if (platform == PLATFORM_MACOS) {
        const auto afconvert = find_afconvert(platform);
        // The fixed fallback path comes back untested; only an existing one is usable.
        if (afconvert && entry_exists(to_path(*afconvert))) {
            return EncoderChoice{ENCODER_AFCONVERT, *afconvert};
        }
        return std::nullopt;
    }
    if (platform == PLATFORM_WINDOWS) {
        if (auto qaac = find_qaac(qaac_path_text, platform, app_dir)) {
            return EncoderChoice{ENCODER_QAAC, std::move(*qaac)};
        }
        return std::nullopt;
    }
    std::string ffmpeg = find_ffmpeg(platform, resources);
    if (ffmpeg_has_libfdk_aac(ffmpeg)) {
        return EncoderChoice{ENCODER_LIBFDK, std::move(ffmpeg)};
    }
    return std::nullopt;
}

std::string encoder_missing_message(std::string_view platform) {
    if (platform == PLATFORM_LINUX) {
        return LINUX_ENCODER_MISSING;
    }
    if (platform == PLATFORM_WINDOWS) {
        return WINDOWS_ENCODER_MISSING;
    }
    return OTHER_ENCODER_MISSING;
}

}  // namespace vandrel
