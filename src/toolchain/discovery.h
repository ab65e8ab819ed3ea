#pragma once
// Finding the outside tools and choosing the run's encoder. The platform, the resource
// directory and the application directory are parameters (defaulting to this program's
// own) so that every platform's rules run in tests with fake tools.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_paths.h"
#include "host/platform.h"

namespace vandrel {

// The encoder kinds, and the command each one runs.
inline constexpr const char* ENCODER_AFCONVERT = "afconvert";  // encode_aac_afconvert
inline constexpr const char* ENCODER_QAAC = "qaac";            // encode_aac_qaac
inline constexpr const char* ENCODER_LIBFDK = "libfdk";        // encode_aac_libfdk

// The encoder chosen for one run: one of the kinds above, and the program it runs.
struct EncoderChoice {
    std::string kind;
    std::string executable;

    friend bool operator==(const EncoderChoice&, const EncoderChoice&) = default;
};

// `name` in the resource directory when the program runs packaged and an entry of that
// name exists there; nothing otherwise.
std::optional<std::string> bundled_path(
    const std::string& name,
    const std::optional<std::filesystem::path>& resources = resource_dir());

// The ffmpeg to run: on "linux" a PATH ffmpeg with libfdk_aac, else the resource one,
// else the PATH one; elsewhere the resource one, else the PATH one. The bare name
// "ffmpeg" when there is none. Never probes the resource ffmpeg.
std::string find_ffmpeg(std::string_view platform = current_platform(),
                        const std::optional<std::filesystem::path>& resources = resource_dir());

// Whether `ffmpeg_exe` lists the libfdk_aac encoder. Asks each path once per process
// (a 5 s limit; a missing or hanging program answers no); an empty path is no, uncached.
bool ffmpeg_has_libfdk_aac(const std::string& ffmpeg_exe);

// qaac on "win32" (nothing elsewhere): the user's path (a file, or a folder holding
// qaac64.exe or qaac.exe), then the "qaac" folder of the application directory, then
// "qaac" and "qaac64" on the PATH.
std::optional<std::string> find_qaac(const std::optional<std::string>& custom_path = std::nullopt,
                                     std::string_view platform = current_platform(),
                                     const std::filesystem::path& app_dir = application_dir());

// The platform's encoder, or nothing when it is missing. `qaac_path_text` is the
// user's qaac path (Windows only).
std::optional<EncoderChoice> select_encoder(
    const std::string& qaac_path_text, std::string_view platform = current_platform(),
    const std::optional<std::filesystem::path>& resources = resource_dir(),
    const std::filesystem::path& app_dir = application_dir());

// What the user is told when select_encoder() finds nothing.
std::string encoder_missing_message(std::string_view platform = current_platform());

}  // namespace vandrel
