#include "engine/source_identity.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "engine/run_error.h"
#include "host/text.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

constexpr std::uintmax_t SLICE_BYTES = 64 * 1024;
constexpr std::uintmax_t SLICES = 16;

// FNV-1a, 64 bits: enough to tell a changed file from the one analysed.
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

std::uint64_t fnv1a(std::uint64_t hash, const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= FNV_PRIME;
    }
    return hash;
}

}  // namespace

SourceIdentity identify_source(const fs::path& path) {
    std::error_code ec;
    SourceIdentity id;
    id.size = fs::file_size(path, ec);
    if (!ec) id.modified = fs::last_write_time(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        throw RunError(utf8_text(path) + ": cannot be read" +
                       (ec ? " (" + ec.message() + ")" : std::string()));
    }
    std::uint64_t hash = FNV_OFFSET;
    std::vector<char> slice(SLICE_BYTES);
    // Slice s starts s / (SLICES - 1) of the way to the last slice's start.
    const std::uintmax_t last_start = id.size > SLICE_BYTES ? id.size - SLICE_BYTES : 0;
    for (std::uintmax_t s = 0; s < SLICES; ++s) {
        const std::uintmax_t start = last_start * s / (SLICES - 1);
        in.seekg(static_cast<std::streamoff>(start));
        in.read(slice.data(), static_cast<std::streamsize>(slice.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got < std::min<std::uintmax_t>(SLICE_BYTES, id.size)) {
            throw RunError(utf8_text(path) + ": cannot be read (it ends before its size)");
        }
        hash = fnv1a(hash, slice.data(), got);
        in.clear();
        if (last_start == 0) break;  // one slice holds the whole file
    }
    id.content = hash;
    return id;
}

std::string content_fingerprint_text(const SourceIdentity& identity) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(identity.content));
    return text;
}

std::string changed_source_message(const fs::path& path) {
    return utf8_text(path.filename()) + " changed since it was analysed; run again";
}

}  // namespace vandrel
