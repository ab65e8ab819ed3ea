#pragma once
// Scratch folders and environment changes that undo themselves.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vandrel::test {

// A path as UTF-8 text, and back: the texts the program's own functions take and give.
// (path::string() would use the ANSI code page on Windows and fail on other letters.)
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}
inline std::filesystem::path from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path as UTF-8 text with the platform's own separators, as the program reports paths.
inline std::string native_utf8(std::filesystem::path path) {
    return utf8(path.make_preferred());
}

// A program's file name on this platform: Windows starts only ".exe" files by name.
inline std::string host_exe(const std::string& name) {
#if defined(_WIN32)
    return name + ".exe";
#else
    return name;
#endif
}

// Folders joined into the value of PATH.
inline std::string search_path(const std::vector<std::filesystem::path>& folders) {
#if defined(_WIN32)
    constexpr char SEPARATOR = ';';
#else
    constexpr char SEPARATOR = ':';
#endif
    std::string joined;
    for (const auto& folder : folders) {
        if (!joined.empty()) joined += SEPARATOR;
        joined += utf8(folder);
    }
    return joined;
}

// The lines of a text file; none when it does not exist.
inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file's bytes; empty when it does not exist.
inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names in a folder, hidden ones too; none when it does not exist.
inline std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(utf8(e.path().filename()));
    return names;
}

// `base` joined with folders whose names make the path longer than `bytes` (each name
// under 255 bytes, with blanks, quotes, "%", a leading dash and non-ASCII letters), made.
inline std::filesystem::path deep_folder(const std::filesystem::path& base,
                                         std::size_t bytes = 1100) {
    std::filesystem::path folder = base;
    for (int n = 1; utf8(folder).size() <= bytes; ++n) {
#if defined(_WIN32)
        std::string name = "-Ärger 100% 'live' take " + std::to_string(n) + " ";  // no '"' there
#else
        std::string name = "-Ärger 100% \"live\" 'take' " + std::to_string(n) + " ";
#endif
        while (name.size() < 200)
            name += "σς";
        folder /= from_utf8(name);
    }
    std::filesystem::create_directories(folder);
    return folder;
}

// A fresh folder under the system's temporary location, removed with its contents.
class ScratchDir {
public:
    // `prefix` is UTF-8 text.
    explicit ScratchDir(const std::string& prefix = "vandrel-test-") {
        // A name nobody holds, taken by creating it (as mkdtemp does, on every platform).
        std::random_device seed;
        std::mt19937_64 pick(seed());
        constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix;
            for (int i = 0; i < 8; ++i)
                name += letters[pick() % (sizeof letters - 1)];
            const auto candidate = std::filesystem::temp_directory_path() / from_utf8(name);
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no scratch folder could be created");
    }
    ~ScratchDir() {
        std::error_code ec;
#if defined(_WIN32)
        // Windows deletes no read-only file.
        for (std::filesystem::recursive_directory_iterator it(path_, ec), end; !ec && it != end;
             it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
#endif
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }
    // `name` is UTF-8 text.
    std::filesystem::path operator/(const std::string& name) const {
        return path_ / from_utf8(name);
    }

private:
    std::filesystem::path path_;
};

// Sets an environment variable (or unsets it, given nothing) for the life of the object.
// Names and values are UTF-8 text; on Windows they go through the wide environment, which
// the program reads.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
#if defined(_WIN32)
        if (const wchar_t* old = _wgetenv(wide(name_).c_str()))
            old_ = utf8(std::filesystem::path(std::wstring(old)));
#else
        if (const char* old = getenv(name_.c_str())) old_ = old;
#endif
        apply(value);
    }
    ~ScopedEnv() {
        apply(old_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
#if defined(_WIN32)
        _wputenv_s(wide(name_).c_str(), value ? wide(*value).c_str() : L"");  // "" removes it
#else
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }

#if defined(_WIN32)
    static std::wstring wide(const std::string& text) {
        return from_utf8(text).wstring();
    }
#endif

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace vandrel::test
