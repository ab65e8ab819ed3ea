#pragma once
// The deliverable: a copy of a source WAV turned down by its gain, in its own sample
// format, in a folder "ADM" (inside the output folder, or beside the source).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/output/metadata.h"
#include "engine/output/scaling.h"
#include "engine/output/staged_file.h"
#include "engine/run_error.h"
#include "host/option_defaults.h"

namespace vandrel {

class RunOutputs;

// How an attenuated copy is written, beyond its gain.
struct CopyOptions {
    Dither dither = Dither::off;
    // Carry the source's chunks other than its samples and their format (bext, LIST,
    // iXML, cue, ...) into the copy; see write_attenuated. False: only the audio.
    bool keep_metadata = DEFAULT_KEEP_METADATA;
    // The AudioHash the source's audio must have (see source_identity.h): the audio the
    // gain was found for. Hashed as the copy is written; when it differs, the copy is
    // discarded with RunError changed_source_message().
    std::optional<std::uint64_t> audio_hash{};
};

// A copy written, and what it kept of its source's metadata.
struct WrittenCopy {
    std::filesystem::path path;
    CopyMetadata metadata;
};

// A copy written in full and synced to its hidden part file beside its target, not yet
// in place. land() puts it there; a StagedCopy that is destroyed unlanded removes its
// part file and leaves the target as it was.
class StagedCopy {
public:
    StagedCopy(std::unique_ptr<PartFile> part, WrittenCopy copy, RunOutputs* outputs)
        : part_(std::move(part)), copy_(std::move(copy)), outputs_(outputs) {}
    ~StagedCopy();
    StagedCopy(StagedCopy&&) noexcept = default;
    StagedCopy& operator=(StagedCopy&&) = delete;
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;

    const std::filesystem::path& target() const { return copy_.path; }

    // Renames the part file onto the target, replacing what is there. Throws RunError
    // naming the target when it cannot.
    WrittenCopy land();

private:
    friend std::vector<WrittenCopy> land_together(const std::vector<StagedCopy*>& copies);

    std::unique_ptr<PartFile> part_;
    WrittenCopy copy_;
    RunOutputs* outputs_;
};

// A copy of an album that could not be put in place; `index` is its place among the
// copies given to land_together.
class LandingFailed : public RunError {
public:
    LandingFailed(std::size_t at, const std::string& message) : RunError(message), index(at) {}
    std::size_t index;
};

// Puts every copy in place, or none: each target it replaces is kept aside (as a second
// name of the file where the volume links names) until every rename has succeeded, and
// put back when one fails, the copies landed before it taken away again. Throws
// LandingFailed for the copy that could not be put in place; the targets are then as
// they were.
std::vector<WrittenCopy> land_together(const std::vector<StagedCopy*>& copies);

// Writes the attenuated copy to its part file, as write_attenuated does, and returns it
// unlanded: the copies of an album land together (see StagedCopy).
StagedCopy stage_attenuated(const std::filesystem::path& src_path, double gain_db,
                            const std::string& output_dir, RunOutputs* outputs,
                            const std::atomic<bool>* abandon, const CopyOptions& options);

// Writes the attenuated copy and returns its path. Throws (RunError, SndfileError,
// std::filesystem::filesystem_error) on failure, leaving any earlier file at the target
// untouched and no partial file behind. `outputs`, when given, guards against one run
// overwriting its own sources or outputs. When `abandon` turns true the write stops
// between two blocks and is rolled back (RunError "write stopped").
//
// The copy is written through a hidden part file beside the target,
// ".vandrel-<host>-<pid>-XXXXXX.part", short whatever the target's name; part files
// that a killed run left behind in that folder are removed first.
//
// With Dither::tpdf, a copy in 8- or 16-bit PCM whose gain is below 0 dB has, before
// each sample is rounded, the sum of two independent uniform values in [-0.5, 0.5)
// steps added to it: triangular dither of one step either way, which leaves a rounding
// error whose mean and variance (1/4 step squared) do not depend on the signal. The
// values come from a splitmix64 generator seeded with a constant, so a copy is the same
// on every run. A 0 dB copy, 24- and 32-bit integer and float copies are never dithered.
//
// The copy keeps the source's channel layout: its `fmt ` is extensible when the
// source's is, with the source's channel mask (dwChannelMask) as it is, also a mask of 0
// or one that names fewer speakers than there are channels, which libsndfile would
// replace by its default (the copy's `fmt ` is mended after libsndfile wrote it).
//
// Without keep_metadata the copy holds nothing else of the source. With keep_metadata, every chunk
// of a RIFF/WAVE source other than `fmt `, `fact`, `PEAK` and `data` is copied in the source's
// order, the copy's own `fmt `, `fact` and `PEAK` taking the place of the source's `fmt ` and its
// `data` that of the source's `data`. Chunks are copied byte for byte, with these exceptions: a
// `bext` of version 2 or later gets its loudness and peak figures (LoudnessValue, MaxTruePeakLevel,
// MaxMomentaryLoudness, MaxShortTermLoudness; not LoudnessRange, which a gain leaves as
// it is) moved by the gain, so that they describe the copy; and a `levl` peak envelope,
// which would describe the master's levels, is dropped. A missing pad byte after an
// odd-sized chunk of the source is tolerated (see read_riff_chunks); the copy is padded.
// Chunks not kept are listed in the result's `dropped` with why, and logged as warnings:
// all of them when the source is not plain RIFF/WAVE (RF64, AIFF, W64) or the copy
// would not fit RIFF's 4 GiB with them, and a chunk cut off by the end of a truncated
// source.
WrittenCopy write_attenuated(const std::filesystem::path& src_path, double gain_db,
                             const std::string& output_dir, RunOutputs* outputs,
                             const std::atomic<bool>* abandon, const CopyOptions& options);

// The same with only a choice of dither (and the metadata kept), returning the path.
std::filesystem::path write_attenuated(const std::filesystem::path& src_path, double gain_db,
                                       const std::string& output_dir, RunOutputs* outputs = nullptr,
                                       const std::atomic<bool>* abandon = nullptr,
                                       Dither dither = Dither::off);

}  // namespace vandrel
