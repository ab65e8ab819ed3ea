#pragma once
// What a source looked like when it was analysed, so that a gain is never applied to a
// file that changed since: its size, its modification time and a hash of all of its
// audio, taken as the search streams the file anyway.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vandrel {

// A 64-bit hash of every sample of a file, in order, each as the double it stands for
// at full scale 1.0: the same whether libsndfile's doubles or its left-aligned integers
// are read, so the search's reader and the copy's writer hash one file alike. Any
// changed sample changes it; it is not meant to withstand a forger.
class AudioHash {
public:
    void add(std::span<const double> samples);
    // libsndfile's left-aligned 32-bit integers, hashed as the doubles they stand for.
    void add(std::span<const int> samples);
    std::uint64_t value() const;

private:
    std::uint64_t state_ = 0x6a09e667f3bcc909ULL;
    std::uint64_t count_ = 0;
};

// A file's hash read whole, block by block. Throws RunError naming the file when it
// cannot be read as audio.
std::uint64_t audio_hash_of(const std::filesystem::path& path);

// 16 lower-case hex digits, as the reports carry hashes.
std::string hash_text(std::uint64_t hash);
// The value of hash_text's form; nothing for any other text.
std::optional<std::uint64_t> hash_from_text(const std::string& text);

struct SourceIdentity {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};

    friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// Reads `path`'s size and modification time. Throws RunError naming the file when it
// cannot.
SourceIdentity identify_source(const std::filesystem::path& path);

// The fingerprint that reports of earlier versions carry as "content_fingerprint": a
// hash of sixteen 64 KiB slices spread over the file, as 16 hex digits. Only to check
// those reports; it misses edits between its slices.
std::string sampled_fingerprint(const std::filesystem::path& path);

// The message for a source that no longer matches what was analysed.
std::string changed_source_message(const std::filesystem::path& path);

}  // namespace vandrel
