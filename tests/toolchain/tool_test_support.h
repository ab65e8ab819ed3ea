#pragma once
// Helpers shared by the toolchain tests: the fake tools, scratch folders and
// environment changes that undo themselves.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch.h"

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

// A fresh folder whose name holds a blank, so every path built in it has one.
class TempDir : public ScratchDir {
public:
    TempDir() : ScratchDir("vandrel tool test ") {}
};

using EnvVarGuard = ScopedEnv;

}  // namespace vandrel::test
