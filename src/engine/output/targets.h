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

// How the file system of each folder compares the names of its entries: exactly, or
// ignoring letter case (Unicode case folding: "Ä" is "ä", "Σ", "σ" and "ς" are one), and
// on macOS ignoring the Unicode form too.
class NameRule {
public:
    using CaseProbe = std::function<std::optional<bool>(const std::filesystem::path& folder)>;

    // `platform` says how folders compare names at least: ignoring letter case on
    // Windows, ignoring case and Unicode form on macOS. Any folder whose file system
    // `probe` finds folding case (a FAT or exFAT card, an SMB share, a case-insensitive
    // volume on Linux) compares names ignoring case too; it is asked once per folder,
    // and only about a folder where the answer matters.
    explicit NameRule(std::string_view platform = current_platform(), CaseProbe probe = folds_case);

    // The form in which two paths compare as the file system of `path`'s folder compares
    // names: the absolute, normal path, folded where that folder folds names.
    std::string key(const std::filesystem::path& path) const;

    // Whether `a` and `b` name one file: as the file system says when both exist, or by
    // their absolute and normal spelling, or as the folder of `b` compares names. A
    // case-insensitive volume may number one file differently under each spelling, so
    // that the file system's own answer is not enough there.
    bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b) const;

private:
    bool platform_folds() const;
    bool folds_in(const std::filesystem::path& folder) const;
    std::string folded(const std::string& exact) const;

    std::string platform_;
    CaseProbe probe_;
    mutable std::map<std::filesystem::path, bool> folding_;  // by folder
};

// The sources of one run and the targets it has written, so that no write replaces a
// source of the run or the deliverable of another source written earlier. Targets and
// sources compare as `names` says of their folders.
class RunOutputs {
public:
    explicit RunOutputs(std::vector<std::filesystem::path> sources = {},
                        NameRule names = NameRule());

    // Records that `source` is written to `target`. Throws RunError when `target` is
    // (as the file system resolves links and "..", and as its folder compares names) one
    // of the run's sources, or when another source goes to the same target in this run.
    void claim(const std::filesystem::path& target, const std::filesystem::path& source);
    // Takes back a claim whose write failed, so that the target is free again.
    void withdraw(const std::filesystem::path& target);

private:
    struct Claim {
        std::filesystem::path target;
        std::filesystem::path source;
    };

    std::vector<std::filesystem::path> sources_;
    NameRule names_;
    std::map<std::string, Claim> claims_;  // by the target's key
};

// A name for each file's picture in `folder`: the file's stem, its bytes as they are,
// with `suffix`; a name taken already, as the folder compares names, gets " (2)",
// " (3)" ... until it is free.
std::vector<std::filesystem::path> picture_names(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& folder,
                                                 const std::string& suffix,
                                                 const NameRule& names = NameRule());

// Why no deliverable could be written into `folder` (to be created when missing): it
// is a file, or it cannot be created or written. Nothing when it can. Leaves no trace.
std::optional<std::string> output_folder_problem(const std::filesystem::path& folder);

// Why no copy can be put in place at `target`, found before any work: it is a folder,
// or its name is one that the volume cannot hold. Nothing when it can. Asks the volume
// by making a file of that name in the target's folder (or, while that does not exist
// yet, the nearest folder that does) and removing it again.
std::optional<std::string> target_problem(const std::filesystem::path& target);

}  // namespace vandrel
