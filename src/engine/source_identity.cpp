#include "engine/source_identity.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "engine/run_error.h"
#include "engine/samples.h"
#include "host/text.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

// splitmix64's finaliser: a bijection whose every output bit depends on every input bit,
// so that changes in two samples cannot cancel as they could in a plain multiply-xor.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t ODD_MULTIPLIER = 0x9e3779b97f4a7c15ULL;
constexpr double LEFT_ALIGNED_UNIT = 1.0 / 2147483648.0;  // 2^-31
constexpr std::size_t HASH_BLOCK_SAMPLES = 1 << 16;

}  // namespace

void AudioHash::add(std::span<const double> samples) {
    std::uint64_t h = state_;
    for (const double s : samples)
        h = (h ^ mix(std::bit_cast<std::uint64_t>(s))) * ODD_MULTIPLIER;
    state_ = h;
    count_ += samples.size();
}

void AudioHash::add(std::span<const int> samples) {
    std::uint64_t h = state_;
    for (const int s : samples)
        h = (h ^ mix(std::bit_cast<std::uint64_t>(s * LEFT_ALIGNED_UNIT))) * ODD_MULTIPLIER;
    state_ = h;
    count_ += samples.size();
}

std::uint64_t AudioHash::value() const {
    return mix(state_ ^ mix(count_));
}

std::uint64_t audio_hash_of(const fs::path& path) {
    AudioHash hash;
    try {
        SampleReader reader(path);
        std::vector<double> block(HASH_BLOCK_SAMPLES * static_cast<std::size_t>(reader.channels()));
        while (const std::size_t got = reader.read(std::span<double>(block)))
            hash.add(std::span<const double>(block).first(got * reader.channels()));
    } catch (const SndfileError& e) {
        throw RunError(utf8_text(path) + ": cannot be read (" + one_line(e.what()) + ")");
    }
    return hash.value();
}

std::string hash_text(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::optional<std::uint64_t> hash_from_text(const std::string& text) {
    if (text.size() != 16 || !std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        return std::nullopt;
    return std::stoull(text, nullptr, 16);
}

SourceIdentity identify_source(const fs::path& path) {
    std::error_code ec;
    SourceIdentity id;
    id.size = fs::file_size(path, ec);
    if (!ec) id.modified = fs::last_write_time(path, ec);
    if (ec) throw RunError(utf8_text(path) + ": cannot be read (" + one_line(ec.message()) + ")");
    return id;
}

std::string sampled_fingerprint(const fs::path& path) {
    constexpr std::uintmax_t SLICE_BYTES = 64 * 1024;
    constexpr std::uintmax_t SLICES = 16;
    // FNV-1a, 64 bits, over the bytes of the slices.
    constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        throw RunError(utf8_text(path) + ": cannot be read" +
                       (ec ? " (" + one_line(ec.message()) + ")" : std::string()));
    }
    std::uint64_t hash = FNV_OFFSET;
    std::vector<char> slice(SLICE_BYTES);
    // Slice s starts s / (SLICES - 1) of the way to the last slice's start.
    const std::uintmax_t last_start = size > SLICE_BYTES ? size - SLICE_BYTES : 0;
    for (std::uintmax_t s = 0; s < SLICES; ++s) {
        const std::uintmax_t start = last_start * s / (SLICES - 1);
        in.seekg(static_cast<std::streamoff>(start));
        in.read(slice.data(), static_cast<std::streamsize>(slice.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got < std::min<std::uintmax_t>(SLICE_BYTES, size)) {
            throw RunError(utf8_text(path) + ": cannot be read (it ends before its size)");
        }
        for (std::size_t b = 0; b < got; ++b) {
            hash ^= static_cast<unsigned char>(slice[b]);
            hash *= FNV_PRIME;
        }
        in.clear();
        if (last_start == 0) break;  // one slice holds the whole file
    }
    return hash_text(hash);
}

std::string changed_source_message(const fs::path& path) {
    return utf8_text(path.filename()) + " changed since it was analysed; run again";
}

}  // namespace vandrel
