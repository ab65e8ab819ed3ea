#include "toolchain/tool_version.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "host/text.h"
#include "toolchain/process.h"

namespace vandrel {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = strip(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string version_from_output(const std::string& kind, const std::string& output) {
    const auto lines = lines_of(output);
    if (lines.empty()) return "";
    if (kind == "qaac") {
        return lines.size() > 1 ? lines[0] + ", " + lines[1] : lines[0];
    }
    const std::string& first = lines[0];
    return strip(first.substr(0, first.find(" Copyright")));
}

std::string tool_version(const std::string& kind, const std::string& executable) {
    const std::string unknown = kind + " (version unknown)";
    if (kind == "afconvert") return "afconvert (reports no version)";
    const std::vector<std::string> args =
        kind == "qaac" ? std::vector<std::string>{"--check"} : std::vector<std::string>{"-version"};
    try {
        ToolRunOptions options;
        options.time_limit = std::chrono::seconds(10);
        const ToolResult r = run_tool(executable, args, options);
        // qaac --check reports on standard error, ffmpeg -version on standard output.
        const std::string version = version_from_output(kind, r.stderr_text + "\n" + r.stdout_text);
        return version.empty() ? unknown : version;
    } catch (const std::exception&) {
        return unknown;
    }
}

}  // namespace vandrel
