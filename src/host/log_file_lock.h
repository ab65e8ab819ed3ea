#pragma once
// An advisory lock on a log file, held for as long as the process writes it, so that a
// second running instance never empties, renames or replaces a log that another one
// still writes. Other programs are not kept out.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vandrel {

class LogFileLock {
public:
    enum class Outcome {
        locked,   // this process holds the file now
        held,     // another process holds it
        refused,  // the file could not be opened or created
    };

    // Opens `file` (created when missing, its contents left as they are) and locks it
    // when no other process holds it.
    static Outcome try_lock(const std::filesystem::path& file, std::optional<LogFileLock>& lock);

    LogFileLock(LogFileLock&& other) noexcept;
    LogFileLock& operator=(LogFileLock&& other) noexcept;
    LogFileLock(const LogFileLock&) = delete;
    LogFileLock& operator=(const LogFileLock&) = delete;
    ~LogFileLock();

private:
    explicit LogFileLock(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;

    static constexpr std::intptr_t NONE = -1;
    std::intptr_t handle_ = NONE;  // a descriptor of the file; on Windows its handle
};

}  // namespace vandrel
