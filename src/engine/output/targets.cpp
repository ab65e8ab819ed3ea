#include "engine/output/targets.h"

#include <QString>
#include <system_error>
#include <utility>

#include "engine/output/staged_file.h"
#include "engine/run_error.h"
#include "host/text.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

fs::path normalised(const fs::path& p) {
    return fs::absolute(p).lexically_normal();
}

std::string describe(const std::error_code& ec) {
    return ec.message();
}

}  // namespace

fs::path attenuated_target(const fs::path& src_path, const std::string& output_dir) {
    const fs::path folder =
        output_dir.empty() ? src_path.parent_path() : path_from_utf8(output_dir);
    return folder / "ADM" / src_path.filename();
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b);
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

RunOutputs::RunOutputs(std::vector<fs::path> sources, std::string_view platform, CaseProbe probe)
    : sources_(std::move(sources)), platform_(platform), probe_(std::move(probe)) {}

bool RunOutputs::folds_case_in(const fs::path& folder) const {
    const auto [it, fresh] = folding_.try_emplace(folder, false);
    if (fresh && probe_) it->second = probe_(folder).value_or(false);
    return it->second;
}

std::string RunOutputs::claim_key(const fs::path& target) const {
    const std::string exact = utf8_text(normalised(target));
    const bool platform_folds = platform_ == PLATFORM_WINDOWS || platform_ == PLATFORM_MACOS;
    if (!platform_folds && !folds_case_in(normalised(target).parent_path())) return exact;
    QString name = QString::fromStdString(exact);
    // macOS file systems also take every Unicode form of a name as the same name.
    if (platform_ == PLATFORM_MACOS) name = name.normalized(QString::NormalizationForm_D);
    return name.toCaseFolded().toStdString();
}

void RunOutputs::claim(const fs::path& target, const fs::path& source) {
    if (same_file(source, target))
        throw RunError("the output would overwrite its own source: " + utf8_text(source));
    for (const fs::path& listed : sources_) {
        if (same_file(listed, target) && !same_file(listed, source)) {
            throw RunError("the output would overwrite " + utf8_text(listed) +
                           ", a source of this run: " + utf8_text(target));
        }
    }
    const std::string key = claim_key(target);
    for (const auto& [k, earlier] : claims_) {
        // The same name as the folder's file system compares names, or the same file
        // reached another way (a linked folder).
        if ((k == key || same_file(earlier.target, target)) && !same_file(earlier.source, source)) {
            throw RunError("would overwrite the output of " + utf8_text(earlier.source) +
                           " written earlier in this run: " + utf8_text(earlier.target));
        }
    }
    claims_.insert_or_assign(key, Claim{normalised(target), normalised(source)});
}

void RunOutputs::withdraw(const fs::path& target) {
    claims_.erase(claim_key(target));
}

std::optional<std::string> output_folder_problem(const fs::path& folder) {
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

}  // namespace vandrel
