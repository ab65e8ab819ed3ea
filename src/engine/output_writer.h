#pragma once
// The deliverable: a copy of a source WAV turned down by its gain, in its own sample
// format, in a folder "ADM" (inside the output folder, or beside the source).

#include <filesystem>
#include <map>
#include <string>

namespace vandrel {

// Where the attenuated copy of `src_path` goes: `output_dir`/ADM/<base name>, or
// <source folder>/ADM/<base name> when `output_dir` is empty.
std::filesystem::path attenuated_target(const std::filesystem::path& src_path,
                                        const std::string& output_dir);

// The targets one run has written, so that a later source of the same base name cannot
// silently replace an earlier source's deliverable.
class RunOutputs {
public:
    // Records that `source` is written to `target`; throws RunError naming the earlier
    // source when another source already went to the same target in this run.
    void claim(const std::filesystem::path& target, const std::filesystem::path& source);

private:
    std::map<std::filesystem::path, std::filesystem::path> sources_by_target_;
};

// Writes the attenuated copy and returns its path. Throws (RunError, SndfileError,
// std::filesystem::filesystem_error) on failure, leaving any earlier file at the target
// untouched and no partial file behind. `outputs`, when given, guards against one run
// overwriting its own output.
std::filesystem::path write_attenuated(const std::filesystem::path& src_path, double gain_db,
                                       const std::string& output_dir,
                                       RunOutputs* outputs = nullptr);

}  // namespace vandrel
