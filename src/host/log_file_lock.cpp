#include "host/log_file_lock.h"

#include <utility>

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

// Windows locks are mandatory for the bytes they cover, so the lock covers one byte far
// past any log's end: the file's own writes, from any handle, are never in its way.
LogFileLock::Outcome LogFileLock::try_lock(const std::filesystem::path& file,
                                           std::optional<LogFileLock>& lock) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Outcome::refused;
    OVERLAPPED far_byte{};
    far_byte.OffsetHigh = 0x40000000;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? Outcome::held
                                                                      : Outcome::refused;
    }
    lock.emplace(LogFileLock(reinterpret_cast<std::intptr_t>(h)));
    return Outcome::locked;
}

void LogFileLock::release() noexcept {
    if (handle_ != NONE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = NONE;
}

#else

LogFileLock::Outcome LogFileLock::try_lock(const std::filesystem::path& file,
                                           std::optional<LogFileLock>& lock) {
    // Not inherited by the tools the program starts: the lock ends with this process.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Outcome::refused;
    // flock belongs to this descriptor, so even another open of the same process waits.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        return err == EWOULDBLOCK ? Outcome::held : Outcome::refused;
    }
    lock.emplace(LogFileLock(fd));
    return Outcome::locked;
}

void LogFileLock::release() noexcept {
    if (handle_ != NONE) ::close(static_cast<int>(handle_));  // ends the lock
    handle_ = NONE;
}

#endif

LogFileLock::LogFileLock(LogFileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, NONE)) {}

LogFileLock& LogFileLock::operator=(LogFileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, NONE);
    }
    return *this;
}

LogFileLock::~LogFileLock() {
    release();
}

}  // namespace vandrel
