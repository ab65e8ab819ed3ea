#pragma once
// The encode and decode command lines of the outside tools.
//
// Each command starts one child, waits for it to end (no time limit) and returns its
// ToolResult; none of them judges the exit status, the caller does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"
#include "toolchain/process.h"

namespace vandrel {

// macOS only: "afconvert" on the PATH, else "/usr/bin/afconvert" (untested for
// existence). Nothing on every other platform. No cache: every call looks again.
std::optional<std::string> find_afconvert(std::string_view platform = current_platform());

// The channel counts and sample rates that every encoder of the chain takes.
inline constexpr int AAC_MAX_CHANNELS = 8;
inline constexpr int AAC_MIN_RATE = 8000;
inline constexpr int AAC_MAX_RATE = 768000;

// Why a source of `channels` channels at `sample_rate` Hz cannot go through the AAC
// encode (one line, e.g. "1024 channels; the AAC encoders take 1 to 8"), or nothing.
std::optional<std::string> aac_input_problem(int channels, int sample_rate);

// Each command records its child in `slot` when one is given, so that it can be ended
// at once (run_tool then throws ToolCancelled).

// Encodes with the afconvert that find_afconvert() gives at the moment of the call.
ToolResult encode_aac_afconvert(const std::string& in_wav, const std::string& out_m4a,
                                std::string_view platform = current_platform(),
                                ProcessSlot* slot = nullptr);
ToolResult encode_aac_qaac(const std::string& qaac_exe, const std::string& in_wav,
                           const std::string& out_m4a, ProcessSlot* slot = nullptr);
ToolResult encode_aac_libfdk(const std::string& ffmpeg_exe, const std::string& in_wav,
                             const std::string& out_m4a, ProcessSlot* slot = nullptr);
ToolResult decode_aac(const std::string& ffmpeg_exe, const std::string& in_m4a,
                      const std::string& out_wav, ProcessSlot* slot = nullptr);

}  // namespace vandrel
