#pragma once
// The deliverable: a copy of a source WAV turned down by its gain, in its own sample
// format, in a folder "ADM" (inside the output folder, or beside the source).

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace vandrel {

// How an attenuated copy in an integer encoding is rounded to the encoding's steps.
enum class Dither {
    off,   // to the nearest step
    tpdf,  // triangular dither added first (8- and 16-bit PCM only; see write_attenuated)
};

// How an attenuated copy is written, beyond its gain.
struct CopyOptions {
    Dither dither = Dither::off;
    // Carry the source's chunks other than its samples and their format (bext, LIST,
    // iXML, cue, ...) into the copy, byte for byte; see write_attenuated.
    bool keep_metadata = false;
};

// Where the attenuated copy of `src_path` goes: `output_dir`/ADM/<base name>, or
// <source folder>/ADM/<base name> when `output_dir` is empty.
std::filesystem::path attenuated_target(const std::filesystem::path& src_path,
                                        const std::string& output_dir);

// The sources of one run and the targets it has written, so that no write replaces a
// source of the run or the deliverable of another source written earlier.
class RunOutputs {
public:
    // `platform` says how the target folders' file systems compare names: exactly on
    // Linux, ignoring letter case on Windows, ignoring case and Unicode form on macOS.
    explicit RunOutputs(std::vector<std::filesystem::path> sources = {},
                        std::string_view platform = current_platform());

    // Records that `source` is written to `target`. Throws RunError when `target` is
    // (as the file system resolves links and "..") one of the run's sources, or when
    // another source already went to the same target in this run.
    void claim(const std::filesystem::path& target, const std::filesystem::path& source);
    // Takes back a claim whose write failed, so that the target is free again.
    void withdraw(const std::filesystem::path& target);

    // The form in which two target names compare as the file system will.
    std::string claim_key(const std::filesystem::path& target) const;

private:
    struct Claim {
        std::filesystem::path target;
        std::filesystem::path source;
    };
    std::vector<std::filesystem::path> sources_;
    std::string platform_;
    std::map<std::string, Claim> claims_;
};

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
// The copy keeps the source's channel layout (the speaker mask of an extensible WAV).
// Without keep_metadata it holds nothing else of the source: only its samples and their
// format. With keep_metadata, every chunk of a RIFF/WAVE source other than `fmt `,
// `fact`, `PEAK` and `data` is copied unchanged and in the source's order, the copy's
// own `fmt `, `fact` and `PEAK` taking the place of the source's `fmt ` and its `data`
// that of the source's `data`. A source that is not plain RIFF/WAVE (RF64, AIFF, W64),
// or a copy that would not fit RIFF's 4 GiB with the metadata, is written without it
// and a warning is logged; so is a chunk cut off by the end of a truncated source.
std::filesystem::path write_attenuated(const std::filesystem::path& src_path, double gain_db,
                                       const std::string& output_dir, RunOutputs* outputs,
                                       const std::atomic<bool>* abandon,
                                       const CopyOptions& options);

// The same with only a choice of dither.
std::filesystem::path write_attenuated(const std::filesystem::path& src_path, double gain_db,
                                       const std::string& output_dir, RunOutputs* outputs = nullptr,
                                       const std::atomic<bool>* abandon = nullptr,
                                       Dither dither = Dither::off);

// Why no deliverable could be written into `folder` (to be created when missing): it
// is a file, or it cannot be created or written. Nothing when it can. Leaves no trace.
std::optional<std::string> output_folder_problem(const std::filesystem::path& folder);

}  // namespace vandrel
