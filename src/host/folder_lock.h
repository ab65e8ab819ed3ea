#pragma once
// An advisory lock on a folder, so that runs of this program writing into the same
// folder take turns instead of replacing each other's copies. Other programs are not
// kept out.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vandrel {

class FolderLock {
public:
    // Takes the lock when it is free; nothing when another process holds it. Throws
    // std::system_error when the folder cannot be opened.
    static std::optional<FolderLock> try_lock(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;

    static constexpr std::intptr_t NONE = -1;
    std::intptr_t handle_ = NONE;  // a descriptor of the folder; on Windows a lock file's handle
};

}  // namespace vandrel
