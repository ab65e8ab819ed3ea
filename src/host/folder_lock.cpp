#include "host/folder_lock.h"

#include <cstdint>
#include <system_error>
#include <utility>

#include "host/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vandrel {

#if defined(_WIN32)

// Windows locks files, not folders: a hidden file opened without sharing stands for the
// folder, and goes when its handle is closed.
std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder) {
    const std::filesystem::path marker = folder / L".vandrel.lock";
    HANDLE h = CreateFileW(marker.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION) return std::nullopt;
        throw std::system_error(static_cast<int>(err), std::system_category(),
                                "cannot lock " + utf8_text(marker));
    }
    return FolderLock(reinterpret_cast<std::intptr_t>(h));
}

void FolderLock::release() noexcept {
    if (handle_ != NONE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = NONE;
}

#else

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + utf8_text(folder));
    }
    // flock, not fcntl: its lock belongs to this descriptor, so another descriptor of
    // the same process (a second run in one window) also waits its turn.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throw std::system_error(err, std::generic_category(), "cannot lock " + utf8_text(folder));
    }
    return FolderLock(fd);
}

void FolderLock::release() noexcept {
    if (handle_ != NONE) ::close(static_cast<int>(handle_));  // ends the lock
    handle_ = NONE;
}

#endif

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, NONE)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, NONE);
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

}  // namespace vandrel
