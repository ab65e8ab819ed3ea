#pragma once
// Whole-file writes that never leave a half-written file behind: the new content goes
// into a temporary file beside the target, which is renamed over the target only once it
// is complete (an atomic replace on every platform). A failure leaves the earlier file,
// if any, as it was, and removes the temporary file.

#include <filesystem>
#include <string_view>

namespace vandrel {

// Replaces `file` with `bytes`. An existing file keeps its permission bits. Throws
// std::runtime_error naming the file and the system's reason.
void write_file_replacing(const std::filesystem::path& file, std::string_view bytes);

// Copies `from` over `to` with its content, permission bits and access and modification
// times, replacing any file there. Throws std::runtime_error as above.
void copy_file_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vandrel
