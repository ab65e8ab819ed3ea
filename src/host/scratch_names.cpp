#include "host/scratch_names.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "host/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vandrel {
namespace {

std::string host_name() {
#if defined(_WIN32)
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buf, &n)) return {};
    return std::string(reinterpret_cast<const char*>(buf), n * sizeof(wchar_t));
#else
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
#endif
}

// A short stand-in for the host name (FNV-1a), so that a folder shared between
// machines never has one machine tidy away another's files.
std::string host_tag() {
    static const std::string tag = [] {
        std::uint32_t h = 2166136261u;
        for (const unsigned char c : host_name()) {
            h ^= c;
            h *= 16777619u;
        }
        char out[9];
        for (int i = 7; i >= 0; --i, h >>= 4)
            out[i] = "0123456789abcdef"[h & 0xF];
        out[8] = '\0';
        return std::string(out);
    }();
    return tag;
}

std::int64_t this_process() {
#if defined(_WIN32)
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(getpid());
#endif
}

}  // namespace

std::string scratch_prefix() {
    return "vandrel-" + host_tag() + "-" + std::to_string(this_process()) + "-";
}

bool process_alive(std::int64_t pid) {
    if (pid <= 0) return false;
#if defined(_WIN32)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

namespace {

// Whether `name` is one of `kind`'s names made by a process of this machine that has
// ended.
bool stale_name(std::string_view name, Scratch kind) {
    const bool part = kind == Scratch::part_file;
    const std::string lead = std::string(part ? "." : "") + "vandrel-" + host_tag() + "-";
    const std::string_view suffix = part ? ".part" : "";
    if (name.size() < lead.size() + suffix.size() || name.substr(0, lead.size()) != lead ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    const std::string_view rest =
        name.substr(lead.size(), name.size() - lead.size() - suffix.size());
    std::int64_t pid = 0;
    const auto [end_of_pid, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (err != std::errc() || end_of_pid == rest.data() ||
        end_of_pid == rest.data() + rest.size() || *end_of_pid != '-')
        return false;
    const std::string_view tail =
        rest.substr(static_cast<std::size_t>(end_of_pid - rest.data()) + 1);
    const auto allowed = [part](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (!part && c >= 'A' && c <= 'Z');
    };
    if (tail.size() != 6 || !std::all_of(tail.begin(), tail.end(), allowed)) return false;
    return pid != this_process() && !process_alive(pid);
}

}  // namespace

void remove_stale_scratch(const std::filesystem::path& folder, Scratch kind) {
    const auto wanted = kind == Scratch::part_file ? std::filesystem::file_type::regular
                                                   : std::filesystem::file_type::directory;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!stale_name(utf8_text(it->path().filename()), kind)) continue;
        std::error_code ignored;
        // The entry itself, not what a link names.
        if (it->symlink_status(ignored).type() != wanted) continue;
        if (kind == Scratch::part_file) {
            std::filesystem::remove(it->path(), ignored);
        } else {
            std::filesystem::remove_all(it->path(), ignored);
        }
    }
}

}  // namespace vandrel
