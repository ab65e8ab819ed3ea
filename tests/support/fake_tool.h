#pragma once
// Copies of the fake tool (tests/tools/fake_tool.cpp), the one stand-in for ffmpeg, qaac
// and afconvert on every platform, and the files that script what a copy prints.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace vandrel::test {

// What a scripted copy does on every run, whatever its arguments.
struct FakeScript {
    std::string err;     // printed to standard error first
    std::string out;     // then to standard output
    double sleep_s = 0;  // then it sleeps this long
    int status = 0;      // and exits with this

    FakeScript& printing(std::string to_err, std::string to_out) {
        err = std::move(to_err);
        out = std::move(to_out);
        return *this;
    }
    FakeScript& sleeping(double seconds) {
        sleep_s = seconds;
        return *this;
    }
    FakeScript& exiting(int code) {
        status = code;
        return *this;
    }
};

// Puts a copy of the fake tool at `target` (its folders made), executable, and returns
// the path as UTF-8 text. The copy plays the program its name says (see fake_tool.cpp).
inline std::string install_fake_tool(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    fs::create_directories(target.parent_path());
    fs::copy_file(VANDREL_FAKE_TOOL_EXE, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::add);
    return utf8(target);
}

// As above, scripted: the copy answers every run with `script`.
inline std::string install_fake_tool(const std::filesystem::path& target,
                                     const FakeScript& script) {
    const std::string installed = install_fake_tool(target);
    const auto beside = [&](const char* suffix) {
        return std::filesystem::path(target).concat(suffix);
    };
    std::ofstream(beside(".stderr"), std::ios::binary) << script.err;
    std::ofstream(beside(".stdout"), std::ios::binary) << script.out;
    if (script.sleep_s > 0) std::ofstream(beside(".sleep")) << script.sleep_s;
    std::ofstream(beside(".status")) << script.status;
    return installed;
}

// The argument lines of every run of an installed copy, one per run.
inline std::vector<std::string> runs_of_fake(const std::filesystem::path& installed) {
    return read_lines(std::filesystem::path(installed).concat(".runs"));
}

}  // namespace vandrel::test
