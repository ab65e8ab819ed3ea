#include "toolchain/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tool_test_support.h"

namespace vandrel {
namespace {

using test::EnvVarGuard;
using test::fake_tool;
using test::lines_of;
using test::TempDir;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

const std::string SRC = "/tmp/vandrel run 1/in file ü.wav";
const std::string DST = "/tmp/vandrel run 1/out file ü.m4a";

// Runs one command with `exe` as its tool; afconvert's is found on the PATH instead.
using Command = std::function<ToolResult(const std::string& exe)>;

struct CommandCase {
    const char* name;
    Command run;
    std::vector<std::string> args;  // what the tool must receive after its path
};

const std::vector<CommandCase>& command_cases() {
    // clang-format off
    static const std::vector<CommandCase> cases = {
        {"afconvert",
         [](const std::string&) { return encode_aac_afconvert(SRC, DST, PLATFORM_MACOS); },
         {"-d", "aac@44100", "-f", "m4af", "-u", "pgcm", "2", "-b", "256000", "-q", "127",
          "-s", "2", SRC, DST}},
        {"qaac",
         [](const std::string& exe) { return encode_aac_qaac(exe, SRC, DST); },
         {"--tvbr", "127", "--rate", "44100", "--no-delay", "-o", DST, SRC}},
        {"ffmpeg libfdk_aac encode",
         [](const std::string& exe) { return encode_aac_libfdk(exe, SRC, DST); },
         {"-y", "-hide_banner", "-loglevel", "error", "-i", SRC, "-ar", "44100", "-c:a",
          "libfdk_aac", "-vbr", "5", DST}},
        {"ffmpeg decode",
         [](const std::string& exe) { return decode_aac(exe, DST, SRC); },
         {"-y", "-hide_banner", "-loglevel", "error", "-i", DST, "-c:a", "pcm_f32le", "-rf64",
          "auto", SRC}},
    };
    // clang-format on
    return cases;
}

// Each command runs `tool`: directly, or as the "afconvert" first on the PATH.
class CommandTest : public ::testing::Test {
protected:
    ToolResult run(const CommandCase& c, const std::string& tool) {
        const auto link = bin_.path() / "afconvert";
        fs::remove(link);
        fs::create_symlink(tool, link);
        EnvVarGuard path("PATH", bin_.path().string() + ":" + old_path_);
        return c.run(tool);
    }

private:
    TempDir bin_;
    std::string old_path_ = getenv("PATH") ? getenv("PATH") : "";
};

TEST_F(CommandTest, ToolReceivesExactlyItsArgumentVector) {
    for (const auto& c : command_cases()) {
        SCOPED_TRACE(c.name);
        const auto result = run(c, fake_tool("echo_args.sh"));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(lines_of(result.stdout_text), c.args);
    }
}

TEST_F(CommandTest, FailingToolIsReturnedNotThrown) {
    for (const auto& c : command_cases()) {
        SCOPED_TRACE(c.name);
        const auto result = run(c, fake_tool("fail.sh"));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.stderr_text, "tool failed\n");
    }
}

TEST_F(CommandTest, MissingToolThrowsToolStartError) {
    // For afconvert the dangling link is skipped and the fixed fallback path is missing too.
    if (fs::exists("/usr/bin/afconvert")) {
        GTEST_SKIP() << "a real afconvert stands at the fallback path";
    }
    for (const auto& c : command_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(run(c, "/nonexistent vandrel dir/tool"), ToolStartError);
    }
}

TEST(EncodeAacAfconvert, OffMacOsThrowsToolStartError) {
    for (const auto platform : {PLATFORM_LINUX, PLATFORM_WINDOWS}) {
        SCOPED_TRACE(std::string(platform));
        try {
            encode_aac_afconvert(SRC, DST, platform);
            ADD_FAILURE() << "no ToolStartError";
        } catch (const ToolStartError& e) {
            EXPECT_THAT(e.what(), HasSubstr("afconvert"));
        }
    }
}

class FindAfconvertTest : public ::testing::Test {
protected:
    FindAfconvertTest() {
        // A non-executable "afconvert" that the PATH search must pass over.
        std::ofstream(not_executable_.path() / "afconvert") << "#!/bin/sh\n";
        fs::create_symlink(fake_tool("echo_args.sh"), fake_dir_.path() / "afconvert");
    }

    TempDir not_executable_;
    TempDir fake_dir_;
};

TEST_F(FindAfconvertTest, OnMacOsTakesThePathLookupElseTheFixedPath) {
    const auto both = not_executable_.path().string() + ":" + fake_dir_.path().string();
    {
        EnvVarGuard path("PATH", both);
        const auto found = find_afconvert(PLATFORM_MACOS);
        ASSERT_TRUE(found);
        EXPECT_EQ(fs::path(*found), fake_dir_.path() / "afconvert");
    }
    {
        EnvVarGuard path("PATH", not_executable_.path().string());
        EXPECT_EQ(find_afconvert(PLATFORM_MACOS), "/usr/bin/afconvert");
    }
    {
        EnvVarGuard path("PATH", std::nullopt);
        EXPECT_EQ(find_afconvert(PLATFORM_MACOS), "/usr/bin/afconvert");
    }
    // No cache: a PATH changed since the last call is looked at again.
    {
        EnvVarGuard path("PATH", both);
        EXPECT_EQ(find_afconvert(PLATFORM_MACOS), (fake_dir_.path() / "afconvert").string());
    }
}

TEST_F(FindAfconvertTest, FindsNothingOffMacOs) {
    EnvVarGuard path("PATH", fake_dir_.path().string());
    for (const auto platform : {PLATFORM_LINUX, PLATFORM_WINDOWS}) {
        SCOPED_TRACE(std::string(platform));
        EXPECT_EQ(find_afconvert(platform), std::nullopt);
    }
}

}  // namespace
}  // namespace vandrel
