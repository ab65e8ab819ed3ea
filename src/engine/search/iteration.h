#pragma once
// One iteration of a search: a source scaled by a gain into a fresh work folder, encoded,
// decoded and measured; and the work folders' housekeeping.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "engine/clip_map.h"
#include "engine/clip_metrics.h"
#include "engine/run_error.h"
#include "engine/run_events.h"
#include "engine/samples.h"
#include "toolchain/codecs.h"
#include "toolchain/discovery.h"
#include "toolchain/process.h"

class QTemporaryDir;

namespace vandrel {

// The system's temporary location, where work folders are made. Throws RunError naming
// it when it does not exist.
std::filesystem::path work_folder_root();

// A fresh work folder in `root`, named as this process's own, removed with the result.
// Throws RunError naming `root` when none can be made.
std::unique_ptr<QTemporaryDir> make_work_folder(const std::filesystem::path& root);

// Makes and removes one work folder, so that a run fails at once, naming the folder,
// when none can be made.
void check_work_folder_root();

// Removes the work folders that runs of this program left behind when they were killed
// (their process is gone). Those of running processes stay.
void remove_stale_work_folders();

// A source as a search reads it: its place and format, without its samples. Every
// iteration streams the file again, block by block, so memory stays flat at any length.
struct SourceAudio {
    std::filesystem::path path;
    std::size_t frames = 0;
    int channels = 0;
    int sample_rate = 0;

    double seconds() const { return static_cast<double>(frames) / sample_rate; }
};

// The tools and codecs of an iteration's encodes: each codec in `codecs` encodes the
// same work file and its decode is measured. "aac" encodes with `encoder`; the other
// codecs encode, and every codec decodes, with `ffmpeg`.
struct EncodeChain {
    EncoderChoice encoder;
    std::string ffmpeg;
    std::vector<std::string> codecs{CODEC_AAC};

    friend bool operator==(const EncodeChain&, const EncodeChain&) = default;
};

// What one codec's decode showed in an iteration.
struct CodecMetrics {
    std::string codec;
    ClipMetrics metrics;

    friend bool operator==(const CodecMetrics&, const CodecMetrics&) = default;
};

// Opens a source, refusing it (RunError naming the file) when the AAC chain, or one of
// `codecs`, cannot take it. Its samples are checked as each iteration reads them: NaN or
// infinite ones end the search with a RunError naming the file.
SourceAudio open_source(const std::filesystem::path& wav_path,
                        const std::vector<std::string>& codecs = {});

// The source's own peaks (the sample peak and the 4x-oversampled true peak, as a
// ClipMeter against a 0 dB ceiling finds them), read block by block without writing
// anything: a cheap look that a search can guess from before its first decode. Nothing
// when the file cannot be read as it was opened, or when `slot` is ended first.
std::optional<ClipMetrics> look_at_source(const SourceAudio& source, ProcessSlot* slot = nullptr);
// Whether a source is worth such a look: a short one's first decode comes almost at
// once, so a guess before it gains nothing.
inline bool worth_a_look(const SourceAudio& source) {
    return source.seconds() >= 10.0;
}

// The disk space one iteration of `source` takes at most: the scaled work file, and
// for each of `codecs` the encode and its decode.
std::uintmax_t work_space_needed(const SourceAudio& source,
                                 const std::vector<std::string>& codecs = {CODEC_AAC});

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
    // Called with the AudioHash of the whole source once it has been read (see
    // source_identity.h), before it is encoded.
    std::function<void(std::uint64_t)> audio_hash;
    // When set, the decode's clip map is collected as it is measured and handed over
    // here (see ClipMap): the decode of the chain's first codec.
    std::function<void(ClipMap)> clip_map;
    // When set, the clip map of every codec's decode, by codec.
    std::function<void(const std::string& codec, ClipMap)> codec_clip_map;
    // Called with each codec's figures, in the chain's order, once all are measured.
    std::function<void(const std::vector<CodecMetrics>&)> codec_metrics;
};

// Gives the hooks of one iteration of a file's search, by file, grid index and gain;
// the progress hook is the search's own. The hooks may be called on another thread.
using IterationObserver = std::function<IterationHooks(std::size_t file_idx, int k, double gain)>;

// One iteration's disk work: `source` scaled by `gain` into a fresh work folder, then
// encoded, decoded and measured by each codec of `chain` (one after the other when there
// are several), counting values above `ceiling_db` as clips; the folder is gone again on
// every way out. Returns the worst of the codecs' figures (see worst_of): it passes the thresholds
// only when each codec's does. Throws RunError for a failed tool (its message), for a source that
// no longer has the frames it had when opened, and for a decode whose length is not the source's
// (DECODE_LENGTH_TOLERANCE_S); ToolCancelled when `slot` was terminated.
ClipMetrics encode_decode_measure(const SourceAudio& source, double gain, int k,
                                  const EncodeChain& chain, ProcessSlot* slot,
                                  double ceiling_db = 0.0, const IterationHooks& hooks = {});

// The work file of one gain, shared by the codecs measured at that gain, each on a
// pipeline of its own: written by the first measurement that comes (the others wait for
// it), removed with the last holder. The source hooks (inspect_source, audio_hash) see
// the source as it is written.
class GainWorkFile {
public:
    GainWorkFile(SourceAudio source, double gain, IterationHooks source_hooks);
    ~GainWorkFile();
    GainWorkFile(const GainWorkFile&) = delete;
    GainWorkFile& operator=(const GainWorkFile&) = delete;

    // Encodes, decodes and measures the work file with `codec`, by the tools of `chain`,
    // as encode_decode_measure does one codec (`hooks`: the progress, the decode's
    // hooks). A failure to write the work file is every measurement's.
    ClipMetrics measure(const std::string& codec, int k, const EncodeChain& chain,
                        ProcessSlot* slot, double ceiling_db, const IterationHooks& hooks);
    const SourceAudio& source() const { return source_; }

private:
    const SourceAudio source_;
    const double gain_;
    const IterationHooks source_hooks_;
    std::mutex mutex_;
    bool tried_ = false;
    std::exception_ptr error_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::string in_wav_;
};

// Each figure the larger of the two (the rates, counts and peaks), and non-finite if
// either is: a threshold that both pass, and only such a one, passes it.
ClipMetrics worst_of(const ClipMetrics& a, const ClipMetrics& b);

// One encode with the command of `kind`; "afconvert" finds its program by itself.
// Throws RunError "unknown encoder: {kind}" for any other kind.
ToolResult encode(const std::string& kind, const std::string& exe, const std::string& in_wav,
                  const std::string& out_m4a, ProcessSlot* slot = nullptr);

}  // namespace vandrel
