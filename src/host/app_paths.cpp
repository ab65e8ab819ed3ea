#include "host/app_paths.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace vandrel {

std::filesystem::path executable_path() {
#if defined(_WIN32)
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    _NSGetExecutablePath(buf.data(), &size);
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(buf.data(), ec);
    return ec ? std::filesystem::path(buf.data()) : resolved;
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
#endif
}

std::filesystem::path application_dir() {
    auto exe = executable_path();
    if (exe.empty()) return std::filesystem::current_path();
    return exe.parent_path();
}

std::optional<std::filesystem::path> resource_dir() {
    auto dir = application_dir() / "resources";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
    return std::nullopt;
}

}  // namespace vandrel
