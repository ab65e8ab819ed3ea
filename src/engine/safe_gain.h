#pragma once
// The safe-gain search: lower a file's gain step by step until its AAC encode, decoded
// again, clips no more often per minute than the two thresholds allow.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/run_error.h"
#include "engine/run_events.h"
#include "toolchain/discovery.h"
#include "toolchain/process.h"

namespace vandrel {

inline constexpr int MAX_ITER = 200;

// The system's temporary location, where work folders are made. Throws RunError naming
// it when it does not exist.
std::filesystem::path work_folder_root();

// Makes and removes one work folder, so that a run fails at once, naming the folder,
// when none can be made.
void check_work_folder_root();

// Removes the work folders that runs of this program left behind when they were killed
// (their process is gone). Those of running processes stay.
void remove_stale_work_folders();

// One encode with the command of `kind`; "afconvert" finds its program by itself.
// Throws RunError "unknown encoder: {kind}" for any other kind.
ToolResult encode(const std::string& kind, const std::string& exe, const std::string& in_wav,
                  const std::string& out_m4a, ProcessSlot* slot = nullptr);

// The gain found (0.0, or the negative gain of the first iteration that passed), or
// nothing when cancel_requested was seen or Cancel ended a running tool. Every iteration works in a
// fresh temporary folder that is gone again on every way out of it. Failures throw: RunError with
// the encoder's or decoder's message or the iteration cap, SndfileError, ToolStartError.
std::optional<double> find_safe_gain(const std::filesystem::path& wav_path, double max_sp_per_min,
                                     double max_isp_per_min, double step,
                                     const std::string& encoder_kind,
                                     const std::string& encoder_exe, const std::string& ffmpeg_exe,
                                     std::size_t file_idx, const RunContext& ctx);

}  // namespace vandrel
