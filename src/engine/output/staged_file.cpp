#include "engine/output/staged_file.h"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/scratch_names.h"
#include "host/system_files.h"
#include "host/text.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

std::FILE* open_exclusive(const fs::path& path) {
    return create_new_file(path);
}

}  // namespace

PartFile::PartFile(const fs::path& folder) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
    // Appended, not "." + ...: GCC 12 warns falsely about the operator+ form.
    std::string prefix(1, '.');
    prefix += scratch_prefix();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += ALPHABET[pick(rng)];
        path_ = folder / path_from_utf8(name + ".part");
        // "x": create exclusively, so a name in use is never taken over.
        if (std::FILE* f = open_exclusive(path_)) {
            std::fclose(f);
            return;
        }
        if (errno != EEXIST) break;
    }
    const std::error_code ec(errno, std::generic_category());
    throw fs::filesystem_error("cannot create a file in the folder", folder, ec);
}

PartFile::~PartFile() {
    std::error_code ec;
    if (!kept_) fs::remove(path_, ec);
}

void PartFile::rename_to(const fs::path& target) {
    fs::rename(path_, target);
    kept_ = true;
}

void PartFile::take_from(const fs::path& target) {
    std::error_code ec;
    // Only a file is put aside: a folder in the target's place is no copy to replace.
    if (fs::is_directory(fs::symlink_status(target, ec)))
        throw fs::filesystem_error("cannot replace", target,
                                   std::make_error_code(std::errc::is_a_directory));
    fs::remove(path_, ec);  // the empty file that held the name
    fs::create_hard_link(target, path_, ec);
    if (!ec) return;
    fs::rename(target, path_);
}

std::error_code probe_new_name(const fs::path& path) {
    if (std::FILE* f = open_exclusive(path)) {
        std::fclose(f);
        std::error_code ignored;
        fs::remove(path, ignored);
        return {};
    }
    if (errno == EEXIST) return {};
    return std::error_code(errno, std::generic_category());
}

void write_file_staged(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    remove_stale_scratch(folder, Scratch::part_file);
    try {
        PartFile part(folder);
        FileHandle out = open_for_writing(part.path());
        const bool ok =
            out && std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
        if (!ok || !sync_and_close(std::move(out))) {
            throw fs::filesystem_error("cannot write", target,
                                       std::error_code(errno, std::generic_category()));
        }
        part.rename_to(target);
    } catch (const fs::filesystem_error& e) {
        // Named by the target, not by the hidden part file.
        throw fs::filesystem_error("cannot write", target, e.code());
    }
}

FileHandle open_for_writing(const fs::path& path) {
#if defined(_WIN32)
    return FileHandle(_wfopen(system_path(path).c_str(), L"wb"));
#else
    return FileHandle(std::fopen(path.c_str(), "wb"));
#endif
}

bool sync_and_close(FileHandle file) {
    bool ok = std::fflush(file.get()) == 0;
#if defined(_WIN32)
    ok = ok && _commit(_fileno(file.get())) == 0;
#else
    ok = ok && fsync(fileno(file.get())) == 0;
#endif
    return std::fclose(file.release()) == 0 && ok;
}

std::ifstream open_for_reading(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot read", path,
                                   std::error_code(errno, std::generic_category()));
    }
    return in;
}

void patch_file(const fs::path& path, std::uint64_t at, const std::string& bytes) {
#if defined(_WIN32)
    FileHandle file(_wfopen(system_path(path).c_str(), L"r+b"));
#else
    FileHandle file(std::fopen(path.c_str(), "r+b"));
#endif
    const bool ok = file && std::fseek(file.get(), static_cast<long>(at), SEEK_SET) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!ok || !sync_and_close(std::move(file))) {
        throw fs::filesystem_error("cannot write", path,
                                   std::error_code(errno, std::generic_category()));
    }
}

}  // namespace vandrel
