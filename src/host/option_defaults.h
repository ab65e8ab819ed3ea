#pragma once
// The window's options' defaults, each written once: what a new window shows and what a
// settings file without the option loads. The search's four numbers are SearchSpec's
// defaults too, which the engine and vandrel-cli take.

#include <charconv>
#include <string>

namespace vandrel {

// The search: the highest acceptable sample-peak and inter-sample-peak clip rates (clips
// per minute), the attenuation step (dB), and the level above which a value clips (dB).
inline constexpr double DEFAULT_SP_PER_MIN = 0.0;
inline constexpr double DEFAULT_ISP_PER_MIN = 0.0;
inline constexpr double DEFAULT_STEP_DB = 0.1;
inline constexpr double DEFAULT_CEILING_DB = 0.0;

// The window's run: one gain for the album, analysis and copies, and how copies are made.
inline constexpr bool DEFAULT_ALBUM = true;
inline constexpr bool DEFAULT_DRY_RUN = false;
inline constexpr bool DEFAULT_KEEP_METADATA = false;  // copies hold the audio alone
inline constexpr bool DEFAULT_DITHER = false;         // TPDF dither for 8- and 16-bit copies
inline constexpr bool DEFAULT_VERIFY = false;
inline constexpr bool DEFAULT_ALL_CORES = false;  // pass 1 with one pipeline

// The codec whose decode every gain must pass unless others are chosen: the platform's
// AAC encoder (CODEC_AAC). No codec is only checked by default.
inline constexpr const char* DEFAULT_CODEC = "aac";

// The window's diagnostic log.
inline constexpr bool DEFAULT_LOG_ENABLED = true;

// A default number as its entry shows it and the settings file writes it: the shortest
// text that reads back exactly ("0", "0.1").
inline std::string default_text(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace vandrel
