#include "toolchain/commands.h"

#include <QStandardPaths>
#include <QString>

#include "host/text.h"

namespace vandrel {

namespace {

// The argument vectors after the program path, exactly as the tools are called.
// clang-format off

std::vector<std::string> afconvert_encode_args(const std::string& in_wav,
                                               const std::string& out_m4a) {
    return {"-d", "aac@44100",
            "-f", "m4af",
            "-u", "pgcm", "2",
            "-b", "256000",
            "-q", "127",
            "-s", "2",
            in_wav, out_m4a};
}

std::vector<std::string> qaac_encode_args(const std::string& in_wav,
                                          const std::string& out_m4a) {
    return {"--tvbr", "127",
            "--rate", "44100",
            "--no-delay",
            "-o", out_m4a,
            in_wav};
}

std::vector<std::string> libfdk_encode_args(const std::string& in_wav,
                                            const std::string& out_m4a) {
    return {"-y", "-hide_banner", "-loglevel", "error",
            "-i", in_wav,
            "-ar", "44100",
            "-c:a", "libfdk_aac",
            "-vbr", "5",
            out_m4a};
}

std::vector<std::string> ffmpeg_decode_args(const std::string& in_m4a,
                                            const std::string& out_wav) {
    return {"-y", "-hide_banner", "-loglevel", "error",
            "-i", in_m4a,
            "-c:a", "pcm_f32le",
            "-rf64", "auto",  // RF64 past 4 GiB, where a plain WAV's sizes would wrap
            out_wav};
}

// clang-format on

// Encodes and decodes run to their end, however long the tool takes.
ToolRunOptions untimed(bool no_window, ProcessSlot* slot) {
    ToolRunOptions options;
    options.no_window = no_window;
    options.slot = slot;
    return options;
}

}  // namespace

std::optional<std::string> aac_input_problem(int channels, int sample_rate) {
    if (channels < 1 || channels > AAC_MAX_CHANNELS) {
        return std::to_string(channels) + " channels; the AAC encoders take 1 to " +
               std::to_string(AAC_MAX_CHANNELS);
    }
    if (sample_rate < AAC_MIN_RATE || sample_rate > AAC_MAX_RATE) {
        return "a sample rate of " + std::to_string(sample_rate) + " Hz; the AAC encode takes " +
               std::to_string(AAC_MIN_RATE) + " to " + std::to_string(AAC_MAX_RATE) + " Hz";
    }
    return std::nullopt;
}

std::optional<std::string> find_afconvert(std::string_view platform) {
    if (platform != PLATFORM_MACOS) {
        return std::nullopt;
    }
    const QString found = QStandardPaths::findExecutable(QStringLiteral("afconvert"));
    if (!found.isEmpty()) {
        return found.toStdString();
    }
    return std::string("/usr/bin/afconvert");
}

ToolResult encode_aac_afconvert(const std::string& in_wav, const std::string& out_m4a,
                                std::string_view platform, ProcessSlot* slot) {
    const auto afconvert = find_afconvert(platform);
    if (!afconvert) {
        throw ToolStartError("cannot start afconvert: it exists only on macOS");
    }
    // afconvert only runs on macOS, where there is no console window to suppress.
    return run_tool(*afconvert, afconvert_encode_args(in_wav, out_m4a), untimed(false, slot));
}

ToolResult encode_aac_qaac(const std::string& qaac_exe, const std::string& in_wav,
                           const std::string& out_m4a, ProcessSlot* slot) {
    return run_tool(qaac_exe, qaac_encode_args(native_path_text(in_wav), native_path_text(out_m4a)),
                    untimed(true, slot));
}

ToolResult encode_aac_libfdk(const std::string& ffmpeg_exe, const std::string& in_wav,
                             const std::string& out_m4a, ProcessSlot* slot) {
    return run_tool(ffmpeg_exe,
                    libfdk_encode_args(native_path_text(in_wav), native_path_text(out_m4a)),
                    untimed(true, slot));
}

ToolResult decode_aac(const std::string& ffmpeg_exe, const std::string& in_m4a,
                      const std::string& out_wav, ProcessSlot* slot) {
    return run_tool(ffmpeg_exe,
                    ffmpeg_decode_args(native_path_text(in_m4a), native_path_text(out_wav)),
                    untimed(true, slot));
}

}  // namespace vandrel
