#pragma once
// The safe-gain search: lower a file's gain step by step until its AAC encode, decoded
// again, clips no more often per minute than the two thresholds allow.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/clip_map.h"
#include "engine/clip_metrics.h"
#include "engine/run_error.h"
#include "engine/run_events.h"
#include "engine/samples.h"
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

// The building blocks of a search, shared by the one-at-a-time search below and the
// parallel one.

// A source as a search reads it: its place and format, without its samples. Every
// iteration streams the file again, block by block, so memory stays flat at any length.
struct SourceAudio {
    std::filesystem::path path;
    std::size_t frames = 0;
    int channels = 0;
    int sample_rate = 0;

    double seconds() const { return static_cast<double>(frames) / sample_rate; }
};

// Opens a source, refusing it (RunError naming the file) when the AAC chain cannot take
// it. Its samples are checked as each iteration reads them: NaN or infinite ones end the
// search with a RunError naming the file.
SourceAudio open_source(const std::filesystem::path& wav_path);

// Throws RunError when `gain` would turn the samples into silence (its factor rounds
// to zero), which would always pass.
void check_audible(double gain, int k);

// The disk space one iteration of `source` takes at most: the scaled work file, the
// encode and its decode at the encoders' 44.1 kHz.
std::uintmax_t work_space_needed(const SourceAudio& source);

// Throws RunError when `root` has less free space than `needed` bytes, saying how much
// each is and how to give the search more room.
void check_work_space(const std::filesystem::path& root, std::uintmax_t needed,
                      const SourceAudio& source);

// How far the decode's length may stray from the source's: the encoders' priming and
// padding, a few AAC frames. A decode shorter or longer by more did not take the whole
// work file.
inline constexpr double DECODE_LENGTH_TOLERANCE_S = 0.5;

// What a caller may follow of one iteration.
struct IterationHooks {
    // Called with the decoded WAV after it is measured, before the work folder goes.
    std::function<void(const std::filesystem::path&)> inspect_decoded;
    // Called with how far the iteration has come, 0 to 1, rising by a percent or more at
    // a time: on the calling thread while the samples are written and measured, on a
    // watching thread of its own while a tool runs (the caller's thread waits then).
    std::function<void(double)> progress;
    // Called with every block of the source as it is read, before it is scaled: the
    // whole file, in order, once per iteration (a pass over the source that costs no
    // read of its own).
    std::function<void(const SourceAudio&, std::span<const float>)> inspect_source;
    // When set, the decode's clip map is collected as it is measured and handed over
    // here (see ClipMap).
    std::function<void(ClipMap)> clip_map;
};

// Gives the hooks of one iteration of a file's search, by file, grid index and gain;
// the progress hook is the search's own. The hooks may be called on another thread.
using IterationObserver = std::function<IterationHooks(std::size_t file_idx, int k, double gain)>;

// One iteration's disk work: `source` scaled by `gain` into a fresh work folder,
// encoded, decoded and measured, counting values above `ceiling_db` as clips; the
// folder is gone again on every way out. Throws RunError for a failed tool (its
// message), for a source that no longer has the frames it had when opened, and for a
// decode whose length is not the source's (DECODE_LENGTH_TOLERANCE_S); ToolCancelled
// when `slot` was terminated.
ClipMetrics encode_decode_measure(const SourceAudio& source, double gain, int k,
                                  const std::string& encoder_kind, const std::string& encoder_exe,
                                  const std::string& ffmpeg_exe, ProcessSlot* slot,
                                  double ceiling_db = 0.0, const IterationHooks& hooks = {});

// The DEBUG record of one measured iteration: k, gain, then SP rate, peak, count and
// ISP rate, peak, count. Written by the search function itself, so the record names it.
inline constexpr const char* ITERATION_RECORD =
    "iter %3d gain=%+.2f  SP=%6.1f/min (%+.3f dB, %d cl)  ISP=%6.1f/min (%+.3f dB, %d cl)";

// The iteration's figures event and its row mark.
void report_iteration(std::size_t file_idx, int k, double gain, const ClipMetrics& m,
                      const RunContext& ctx);

// One encode with the command of `kind`; "afconvert" finds its program by itself.
// Throws RunError "unknown encoder: {kind}" for any other kind.
ToolResult encode(const std::string& kind, const std::string& exe, const std::string& in_wav,
                  const std::string& out_m4a, ProcessSlot* slot = nullptr);

// The gain found (0.0, or the negative gain of the first iteration that passed), or
// nothing when cancel_requested was seen or Cancel ended a running tool. Every iteration works in a
// fresh temporary folder that is gone again on every way out of it. Failures throw: RunError with
// the encoder's or decoder's message or the iteration cap, SndfileError, ToolStartError.
// A clip is a value above `ceiling_db` (0: full scale). `observe` gives each iteration's
// further hooks.
std::optional<double> find_safe_gain(const std::filesystem::path& wav_path, double max_sp_per_min,
                                     double max_isp_per_min, double step,
                                     const std::string& encoder_kind,
                                     const std::string& encoder_exe, const std::string& ffmpeg_exe,
                                     std::size_t file_idx, const RunContext& ctx,
                                     int* measurements = nullptr, double ceiling_db = 0.0,
                                     const IterationObserver& observe = {});

}  // namespace vandrel
