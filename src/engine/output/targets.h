#pragma once
// Where the attenuated copies of a run go: the target of each source, the run's claims
// on targets (compared by identity, as the target's file system compares names), and
// whether a folder can take them.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace vandrel {

// Where the attenuated copy of `src_path` goes: `output_dir`/ADM/<base name>, or
// <source folder>/ADM/<base name> when `output_dir` is empty.
std::filesystem::path attenuated_target(const std::filesystem::path& src_path,
                                        const std::string& output_dir);

// Whether `a` and `b` are one file: as the file system says when both exist, else by
// their absolute and normal spelling.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the file system that holds `folder` (or, while it does not exist yet, its
// nearest existing parent) takes names that differ in letter case as one name: a hidden
// probe file is made there and looked up under its name in capitals. Nothing when no
// probe can be made (a folder that cannot be written).
std::optional<bool> folds_case(const std::filesystem::path& folder);

// The sources of one run and the targets it has written, so that no write replaces a
// source of the run or the deliverable of another source written earlier.
class RunOutputs {
public:
    using CaseProbe = std::function<std::optional<bool>(const std::filesystem::path& folder)>;

    // `platform` says how the target folders' file systems compare names at least:
    // ignoring letter case on Windows, ignoring case and Unicode form on macOS. Any
    // folder whose file system `probe` finds folding case (a FAT card, an SMB share, a
    // case-insensitive volume on Linux) compares names ignoring case too; it is asked
    // once per folder.
    explicit RunOutputs(std::vector<std::filesystem::path> sources = {},
                        std::string_view platform = current_platform(),
                        CaseProbe probe = folds_case);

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
    bool folds_case_in(const std::filesystem::path& folder) const;

    std::vector<std::filesystem::path> sources_;
    std::string platform_;
    CaseProbe probe_;
    mutable std::map<std::filesystem::path, bool> folding_;  // by target folder
    std::map<std::string, Claim> claims_;
};

// Why no deliverable could be written into `folder` (to be created when missing): it
// is a file, or it cannot be created or written. Nothing when it can. Leaves no trace.
std::optional<std::string> output_folder_problem(const std::filesystem::path& folder);

}  // namespace vandrel
