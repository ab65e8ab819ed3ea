#pragma once
// The staged file of a deliverable: a hidden part file beside the target, renamed onto
// the target when it is complete and removed when it is not, and the plain file calls
// around it (writing and syncing, reading, patching bytes in place).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace vandrel {

// A fresh hidden file beside the target, ".vandrel-<host>-<pid>-XXXXXX.part": short
// whatever the target is called, never a ".wav" name, and recognisable as this
// process's own; removed again unless kept. The file is created exclusively, so a name
// in use is never taken over; throws std::filesystem::filesystem_error when `folder`
// takes no new file.
class PartFile {
public:
    explicit PartFile(const std::filesystem::path& folder);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Renames the file onto `target`, replacing what is there, and keeps it.
    void rename_to(const std::filesystem::path& target);
    // Makes this part file hold what `target` holds, for putting it back later: a second
    // name of the same file where the file system links names (the target stays in
    // place), else the target itself moved here. Throws std::filesystem::filesystem_error
    // when it can do neither.
    void take_from(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// Replaces `target` with `bytes` through a PartFile beside it, synced before the rename,
// after removing the part files that killed runs left in that folder. Throws
// std::filesystem::filesystem_error naming the target when it cannot.
void write_file_staged(const std::filesystem::path& target, std::string_view bytes);

// Whether a new file named `path` can be made: it is made and removed again. No error
// when it can, or when a file of that name is there already; else the system's reason
// (a name the volume cannot hold, such as "a: b.wav" on a FAT or exFAT card).
std::error_code probe_new_name(const std::filesystem::path& path);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// `path` opened for writing from the start; empty (errno set) when it cannot be.
FileHandle open_for_writing(const std::filesystem::path& path);

// Flushes the file to disk and closes it; false when either fails.
bool sync_and_close(FileHandle file);

// `path` opened for reading as bytes. Throws std::filesystem::filesystem_error when it
// cannot be.
std::ifstream open_for_reading(const std::filesystem::path& path);

// Writes `bytes` over the file's bytes from `at` and syncs the file. Throws
// std::filesystem::filesystem_error when it cannot.
void patch_file(const std::filesystem::path& path, std::uint64_t at, const std::string& bytes);

}  // namespace vandrel
