#include "engine/output/targets.h"

#include <QString>
#include <set>
#include <system_error>
#include <utility>

#include "engine/output/staged_file.h"
#include "engine/run_error.h"
#include "host/text.h"
#include "host/windows_names.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

fs::path normalised(const fs::path& p) {
    return fs::absolute(p).lexically_normal();
}

std::string describe(const std::error_code& ec) {
    return one_line(ec.message());
}

}  // namespace

fs::path attenuated_target(const fs::path& src_path, const std::string& output_dir) {
    const fs::path folder =
        output_dir.empty() ? src_path.parent_path() : path_from_utf8(output_dir);
    return folder / "ADM" / src_path.filename();
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec) return true;
    return normalised(a) == normalised(b);
}

std::optional<bool> folds_case(const fs::path& folder) {
    std::error_code ec;
    fs::path existing = normalised(folder);
    while (!fs::is_directory(existing, ec) && existing.has_relative_path())
        existing = existing.parent_path();
    try {
        const PartFile probe(existing);  // a hidden name with small letters, removed again
        const std::string name = utf8_text(probe.path().filename());
        const std::string upper = QString::fromStdString(name).toUpper().toStdString();
        if (upper == name) return std::nullopt;
        return fs::exists(probe.path().parent_path() / path_from_utf8(upper), ec);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

NameRule::NameRule(std::string_view platform, CaseProbe probe)
    : platform_(platform), probe_(std::move(probe)) {}

bool NameRule::platform_folds() const {
    return platform_ == PLATFORM_WINDOWS || platform_ == PLATFORM_MACOS;
}

bool NameRule::folds_in(const fs::path& folder) const {
    const auto [it, fresh] = folding_.try_emplace(folder, false);
    if (fresh && probe_) it->second = probe_(folder).value_or(false);
    return it->second;
}

std::string NameRule::folded(const std::string& exact) const {
    QString name = QString::fromStdString(exact);
    // A name that is not UTF-8 (bytes of another code page) is compared as its bytes:
    // its letters are unknown, and the stand-ins for them would all fold alike.
    if (name.toStdString() != exact) return exact;
    // macOS file systems also take every Unicode form of a name as the same name.
    if (platform_ == PLATFORM_MACOS) name = name.normalized(QString::NormalizationForm_D);
    return name.toCaseFolded().toStdString();
}

std::string NameRule::key(const fs::path& path) const {
    const fs::path normal = normalised(path);
    const std::string exact = utf8_text(normal);
    if (!platform_folds() && !folds_in(normal.parent_path())) return exact;
    return folded(exact);
}

bool NameRule::same_entry(const fs::path& a, const fs::path& b) const {
    if (same_file(a, b)) return true;
    const fs::path normal_b = normalised(b);
    // Only names that fold alike need the folder's answer.
    if (folded(utf8_text(normalised(a))) != folded(utf8_text(normal_b))) return false;
    return platform_folds() || folds_in(normal_b.parent_path());
}

RunOutputs::RunOutputs(std::vector<fs::path> sources, NameRule names)
    : sources_(std::move(sources)), names_(std::move(names)) {}

void RunOutputs::claim(const fs::path& target, const fs::path& source) {
    if (names_.same_entry(source, target))
        throw RunError("the output would overwrite its own source: " + utf8_text(source));
    for (const fs::path& listed : sources_) {
        if (names_.same_entry(listed, target) && !names_.same_entry(listed, source)) {
            throw RunError("the output would overwrite " + utf8_text(listed) +
                           ", a source of this run: " + utf8_text(target));
        }
    }
    const std::string key = names_.key(target);
    for (const auto& [k, earlier] : claims_) {
        // The same name as the folder's file system compares names, or the same file
        // reached another way (a linked folder).
        if ((k == key || same_file(earlier.target, target)) &&
            !names_.same_entry(earlier.source, source)) {
            throw RunError(utf8_text(earlier.source) + " and " + utf8_text(source) +
                           " would both be written to " + utf8_text(target));
        }
    }
    claims_.insert_or_assign(key, Claim{normalised(target), normalised(source)});
}

void RunOutputs::withdraw(const fs::path& target) {
    claims_.erase(names_.key(target));
}

std::vector<fs::path> picture_names(const std::vector<fs::path>& files, const fs::path& folder,
                                    const std::string& suffix, const NameRule& names) {
    std::set<std::string> taken;
    std::vector<fs::path> out;
    for (const auto& file : files) {
        fs::path name = file.stem();
        name += suffix;
        for (int n = 2; taken.count(names.key(folder / name)) > 0; ++n) {
            name = file.stem();
            name += " (" + std::to_string(n) + ")" + suffix;
        }
        taken.insert(names.key(folder / name));
        out.push_back(std::move(name));
    }
    return out;
}

std::optional<std::string> output_folder_problem(const fs::path& folder) {
    if (auto problem = name_problem_here(folder)) return utf8_text(folder) + ": " + *problem;
    std::error_code ec;
    // The folder itself, or the nearest folder above it that exists: the one that must
    // take a new entry.
    fs::path existing = normalised(folder);
    while (!fs::exists(existing, ec) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const bool missing = existing != normalised(folder);
    if (!fs::is_directory(existing, ec)) {
        return utf8_text(existing) + " is not a folder";
    }
    try {
        const PartFile probe(existing);
    } catch (const fs::filesystem_error& e) {
        const std::string why = describe(e.code());
        if (missing) return "cannot create " + utf8_text(folder) + ": " + why;
        return "cannot write into " + utf8_text(folder) + ": " + why;
    }
    return std::nullopt;
}

std::optional<std::string> target_problem(const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (fs::is_directory(status)) return utf8_text(target) + " is a folder; no copy can replace it";
    if (fs::exists(status)) return std::nullopt;  // the volume holds that name
    fs::path folder = normalised(target).parent_path();
    while (!fs::is_directory(folder, ec) && folder.has_relative_path())
        folder = folder.parent_path();
    if (const std::error_code why = probe_new_name(folder / target.filename())) {
        return "the volume of " + utf8_text(folder) + " cannot hold the name " +
               utf8_text(target.filename()) + " (" + why.message() + ")";
    }
    return std::nullopt;
}

}  // namespace vandrel
