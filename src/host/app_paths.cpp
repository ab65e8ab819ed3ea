#include "host/app_paths.h"

#include <QStandardPaths>
#include <QString>
#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include "host/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif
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

namespace {

unsigned long process_id() {
#if defined(_WIN32)
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace

bool can_create_files_in(const std::filesystem::path& dir) {
    static std::atomic<unsigned> serial{0};
    const auto probe = dir / path_from_utf8(".vandrel-probe-" + std::to_string(process_id()) + "-" +
                                            std::to_string(serial.fetch_add(1)));
#if defined(_WIN32)
    const HANDLE file =
        ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
#else
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
#endif
}

namespace {

std::filesystem::path made(std::filesystem::path dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

#if defined(__linux__)
// An XDG base folder: the variable when it holds an absolute path, else ~/<fallback>.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && *value == '/') {
        return value;
    }
    return path_from_utf8(
               QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString()) /
           fallback;
}
#else
std::filesystem::path qt_dir(QStandardPaths::StandardLocation location) {
    return path_from_utf8(QStandardPaths::writableLocation(location).toStdString()) / "vandrel";
}
#endif

}  // namespace

std::filesystem::path user_config_dir() {
#if defined(__linux__)
    // QStandardPaths reads $XDG_CONFIG_HOME the same way; the state folder it has no name
    // for before Qt 6.7, so both are spelled out alike here.
    return made(xdg_dir("XDG_CONFIG_HOME", ".config") / "vandrel");
#else
    return made(qt_dir(QStandardPaths::GenericConfigLocation));
#endif
}

std::filesystem::path user_state_dir() {
#if defined(__linux__)
    return made(xdg_dir("XDG_STATE_HOME", ".local/state") / "vandrel");
#else
    return made(qt_dir(QStandardPaths::GenericDataLocation));
#endif
}

std::filesystem::path writable_home(const std::filesystem::path& app_dir,
                                    std::filesystem::path (*per_user)()) {
    return can_create_files_in(app_dir) ? app_dir : per_user();
}

std::optional<std::filesystem::path> resource_dir() {
    auto dir = application_dir() / "resources";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
    return std::nullopt;
}

}  // namespace vandrel
