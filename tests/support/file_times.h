#pragma once
// Reading and setting a file's access and modification times in whole seconds, and
// writing small files, for tests of copies that keep them.

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <sys/utime.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vandrel::test {

struct FileTimes {
    long accessed = 0;  // seconds since the epoch
    long modified = 0;

    friend bool operator==(const FileTimes&, const FileTimes&) = default;
};

// The wide calls on Windows, so that any name works.
inline FileTimes file_times(const std::filesystem::path& file) {
#if defined(_WIN32)
    struct _stat64 st {};
    if (_wstat64(file.c_str(), &st) != 0) throw std::runtime_error("stat failed");
    return {static_cast<long>(st.st_atime), static_cast<long>(st.st_mtime)};
#else
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + file.string());
    return {static_cast<long>(st.st_atim.tv_sec), static_cast<long>(st.st_mtim.tv_sec)};
#endif
}

inline void set_file_times(const std::filesystem::path& file, FileTimes times) {
#if defined(_WIN32)
    struct __utimbuf64 both {
        times.accessed, times.modified
    };
    if (_wutime64(file.c_str(), &both) != 0) throw std::runtime_error("utime failed");
#else
    const timespec both[2] = {{times.accessed, 0}, {times.modified, 0}};
    if (utimensat(AT_FDCWD, file.c_str(), both, 0) != 0)
        throw std::runtime_error("utimensat failed: " + file.string());
#endif
}

inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace vandrel::test
