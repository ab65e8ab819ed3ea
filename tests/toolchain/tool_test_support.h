#pragma once
// Helpers shared by the toolchain tests: the fake tools, scratch folders and
// environment changes that undo themselves.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vandrel::test {

inline std::string fake_tool(const std::string& name) {
    return std::string(VANDREL_FAKE_TOOLS) + "/" + name;
}

// The lines of a tool's output; "" means no line at all, "\n" one empty line.
inline std::vector<std::string> lines_of(std::string text) {
    std::vector<std::string> lines;
    if (text.empty()) {
        return lines;
    }
    if (text.back() == '\n') {
        text.pop_back();
    }
    std::size_t begin = 0;
    for (;;) {
        const auto end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            return lines;
        }
        begin = end + 1;
    }
}

// A fresh folder whose name holds a blank, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vandrel tool test XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nothing) an environment variable until the end of the scope.
class EnvVarGuard {
public:
    EnvVarGuard(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = getenv(name_.c_str())) {
            old_ = old;
        }
        apply(value);
    }
    ~EnvVarGuard() { apply(old_); }
    EnvVarGuard(const EnvVarGuard&) = delete;
    EnvVarGuard& operator=(const EnvVarGuard&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace vandrel::test
