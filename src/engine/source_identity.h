#pragma once
// What a source looked like when it was analysed, so that a gain is never applied to a
// file that changed since: its size, its modification time and a fingerprint of its
// content.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vandrel {

struct SourceIdentity {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    // A hash of evenly spread slices of the file (the first and last among them), so a
    // re-bounce of the same length and size differs even when its time was kept.
    std::uint64_t content = 0;

    friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// Reads `path`'s identity: a few fixed-size slices, however long the file. Throws
// RunError naming the file when it cannot be read.
SourceIdentity identify_source(const std::filesystem::path& path);

// The content fingerprint as the reports carry it: 16 lower-case hex digits.
std::string content_fingerprint_text(const SourceIdentity& identity);

// The message for a source that no longer matches what was analysed.
std::string changed_source_message(const std::filesystem::path& path);

}  // namespace vandrel
