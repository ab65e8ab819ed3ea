#include "toolchain/process.h"

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/processes.h"
#include "tool_test_support.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::fake_tool;
using test::lines_of;
using test::TempDir;
using ::testing::HasSubstr;

// A failure that came of the open-file limit gets the advice to run fewer pipelines,
// once; other failures get nothing.
TEST(OpenFileLimitHint, OnlyForADescriptorShortage) {
    struct Case {
        std::string error;
        bool hinted;
    };
    const Case cases[] = {
        {"cannot start ffmpeg: " + std::string(std::strerror(EMFILE)), true},
        {"System error : " + std::string(std::strerror(ENFILE)) + ": a.wav", true},
        {"cannot start ffmpeg: No such file or directory", false},
        {"encoder failed: Unsupported sample rate (exit status 1)", false},
        {std::string(std::strerror(EMFILE)) + "; " + OPEN_FILE_LIMIT_HINT + " (the limit is 9)",
         false},
    };
    for (const Case& c : cases) {
        const std::string hint = open_file_limit_hint(c.error);
        if (c.hinted) {
            EXPECT_THAT(hint, ::testing::StartsWith(std::string("; ") + OPEN_FILE_LIMIT_HINT))
                << c.error;
            EXPECT_THAT(hint, ::testing::HasSubstr("fewer --jobs")) << c.error;
        } else {
            EXPECT_EQ(hint, "") << c.error;
        }
    }
}

TEST(RunTool, PassesEveryArgumentWholeAndInOrder) {
    // Blanks, quotes and shell syntax must reach the child untouched: there is no shell.
    const std::vector<std::string> args = {
        "plain", "two words", "",       "  padded  ", "/tmp/a folder/Grüße.wav",
        "*",     "$HOME",     "a\"b'c", "--opt=x y",  ";",
        "|",     "&&",
    };
    const auto result = run_tool(fake_tool("echo_args.sh"), args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(lines_of(result.stdout_text), args);
    EXPECT_EQ(result.stderr_text, "");
}

TEST(RunTool, RunsProgramWhosePathHoldsBlanks) {
    TempDir dir;
    const auto program = dir.path() / "echo args.sh";
    std::filesystem::copy_file(fake_tool("echo_args.sh"), program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    const auto result = run_tool(program.string(), {"in file.wav", "out file.m4a"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(lines_of(result.stdout_text),
              (std::vector<std::string>{"in file.wav", "out file.m4a"}));
}

struct StreamCase {
    const char* name;
    int status;
    std::string out_arg;  // printf %b escapes, expanded by the fake
    std::string err_arg;
    std::string want_out;
    std::string want_err;
};

TEST(RunTool, CapturesStatusAndBothStreamsApart) {
    const StreamCase cases[] = {
        {"silent success", 0, "", "", "", ""},
        {"both streams kept apart", 0, "to out\\n", "to err\\n", "to out\n", "to err\n"},
        {"stdout only, status 1", 1, "only stdout\\n", "", "only stdout\n", ""},
        {"stderr only, status 3", 3, "", "bad input\\n", "", "bad input\n"},
        {"highest status", 255, "x", "y", "x", "y"},
        {"CRLF and lone CR become LF", 0, "a\\r\\nb\\rc\\r\\n", "x\\r\\r\\ny", "a\nb\nc\n",
         "x\n\ny"},
        {"non-ASCII text survives", 0, "Grüße\\n", "Ærø\\n", "Grüße\n", "Ærø\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            run_tool(fake_tool("emit.sh"), {std::to_string(c.status), c.out_arg, c.err_arg});
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.stdout_text, c.want_out);
        EXPECT_EQ(result.stderr_text, c.want_err);
    }
}

TEST(RunTool, ChildKilledBySignalIsNotSuccess) {
    const auto result = run_tool(fake_tool("self_kill.sh"), {});
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(result.stdout_text, "before the signal\n");
}

// Points this process's standard input at a file until the end of the scope.
class StdinFromFile {
public:
    explicit StdinFromFile(const std::filesystem::path& file) : saved_(dup(STDIN_FILENO)) {
        const int fd = open(file.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    ~StdinFromFile() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StdinFromFile(const StdinFromFile&) = delete;
    StdinFromFile& operator=(const StdinFromFile&) = delete;

private:
    int saved_;
};

class WorkingDir {
public:
    explicit WorkingDir(const std::filesystem::path& dir)
        : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDir() { std::filesystem::current_path(saved_); }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::filesystem::path saved_;
};

TEST(RunTool, ChildInheritsEnvironmentWorkingDirectoryAndInput) {
    TempDir dir;
    const auto input = dir.path() / "input.txt";
    std::ofstream(input) << "first line of the parent's input\nsecond line\n";

    test::EnvVarGuard var("VANDREL_TOOL_TEST_VALUE", "set by the test");
    WorkingDir cwd(dir.path());
    StdinFromFile in(input);
    ToolRunOptions options;
    options.time_limit = 10s;  // a child handed a pipe instead would wait for input forever

    const auto result =
        run_tool(fake_tool("show_context.sh"), {"VANDREL_TOOL_TEST_VALUE"}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(lines_of(result.stdout_text),
              (std::vector<std::string>{std::filesystem::canonical(dir.path()).string(),
                                        "set by the test", "first line of the parent's input"}));
}

TEST(RunTool, UnstartableProgramThrowsToolStartError) {
    TempDir dir;
    const auto not_executable = dir.path() / "tool.sh";
    std::filesystem::copy_file(fake_tool("echo_args.sh"), not_executable);
    std::filesystem::permissions(
        not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Case {
        const char* name;
        std::string program;
        const char* description;
    };
    const Case cases[] = {
        {"missing path", "/nonexistent vandrel dir/qaac64.exe", "No such file or directory"},
        {"bare name not on the PATH", "vandrel-no-such-tool", "No such file or directory"},
        {"file without execute permission", not_executable.string(), "Permission denied"},
        {"folder", dir.path().string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            run_tool(c.program, {"arg"});
            ADD_FAILURE() << "no ToolStartError";
        } catch (const ToolStartError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.program));
            EXPECT_THAT(e.what(), HasSubstr(c.description));
        }
    }
}

TEST(RunTool, OverrunningChildIsKilledAndReaped) {
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    ToolRunOptions options;
    options.time_limit = 300ms;

    const auto started = std::chrono::steady_clock::now();
    try {
        run_tool(fake_tool("sleeper.sh"), {pid_file.string(), "60"}, options);
        ADD_FAILURE() << "no ToolTimeout";
    } catch (const ToolTimeout& e) {
        EXPECT_THAT(e.what(), HasSubstr("sleeper.sh"));
        EXPECT_THAT(e.what(), HasSubstr("300 ms"));
    }
    // Killed at the limit, not waited for until the sleep ends.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // Neither running nor left as a zombie.
    const int rc = kill(pid, 0);
    const int error = errno;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, ESRCH);
}

TEST(RunTool, TerminatedSlotEndsTheToolAndEverythingItStarted) {
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    ProcessSlot slot;
    ToolRunOptions options;
    options.slot = &slot;
    std::thread stopper([&] {
        // Once the tool runs and has started its own child, Cancel.
        for (int i = 0; i < 1000 && (slot.pid() == 0 || !std::filesystem::exists(pid_file)); ++i)
            std::this_thread::sleep_for(10ms);
        slot.terminate();
    });
    EXPECT_THROW(run_tool(fake_tool("family.sh"), {pid_file.string()}, options), ToolCancelled);
    stopper.join();
    EXPECT_EQ(slot.pid(), 0);
    const pid_t grandchild = test::read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(grandchild); }));

    // The request sticks: no later tool of the run starts.
    EXPECT_THROW(run_tool(fake_tool("emit.sh"), {"0", "out", "err"}, options), ToolCancelled);
    slot.reset();
    EXPECT_EQ(run_tool(fake_tool("emit.sh"), {"0", "out", "err"}, options).exit_status, 0);
}

TEST(ToolFailureText, SaysHowTheToolEndedAndKeepsTheTail) {
    ToolResult r;
    r.exit_status = 3;
    EXPECT_EQ(describe_tool_end(r), "exit status 3");
    r.exit_status = -1;
    r.signal = SIGSEGV;
    EXPECT_EQ(describe_tool_end(r), "killed by SIGSEGV");

    struct Case {
        std::string text;
        std::size_t max;
        std::string tail;
    };
    const Case cases[] = {
        {"", 300, ""},
        {"  one line  \n", 300, "one line"},
        {"a\n\nb\r\n\tc\x1b[0m\n", 300, "a | b | c[0m"},
        {"first\nsecond\nthird\n", 12, "second | third"},
        {"0123456789\n", 4, "...6789"},
        // never cut inside a UTF-8 character: "é" is two bytes
        {"x\xC3\xA9\xC3\xA9\n", 3, "...\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_tail(c.text, c.max), c.tail) << ::testing::PrintToString(c.text);
    }
}

TEST(RunTool, ChildWithinItsLimitReturnsItsResult) {
    ToolRunOptions options;
    options.time_limit = 10s;
    const auto result = run_tool(fake_tool("emit.sh"), {"2", "out", "err"}, options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.stdout_text, "out");
    EXPECT_EQ(result.stderr_text, "err");
}

TEST(RunTool, ChattyChildFillingBothPipesDoesNotStall) {
    // 16 alternating chunks of 64 KiB: each stream overflows a pipe while the other waits.
    constexpr std::size_t chunk = 64 * 1024;
    constexpr int count = 16;
    const auto result =
        run_tool(fake_tool("chatty.sh"), {std::to_string(chunk), std::to_string(count)});
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(result.stdout_text.size(), chunk * count);
    ASSERT_EQ(result.stderr_text.size(), chunk * count);
    EXPECT_EQ(std::count(result.stdout_text.begin(), result.stdout_text.end(), 'o'),
              static_cast<std::ptrdiff_t>(chunk * count));
    EXPECT_EQ(std::count(result.stderr_text.begin(), result.stderr_text.end(), 'e'),
              static_cast<std::ptrdiff_t>(chunk * count));
}

TEST(RunTool, RunsFromPlainThreadsAtTheSameTime) {
    // The worker's encodes and the UI thread's checks overlap, on threads Qt never made.
    constexpr int threads = 4;
    constexpr int runs = 5;
    std::vector<std::vector<std::vector<std::string>>> outputs(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &outputs] {
            for (int r = 0; r < runs; ++r) {
                const auto result = run_tool(fake_tool("echo_args.sh"),
                                             {"thread " + std::to_string(t), std::to_string(r)});
                outputs[t].push_back(lines_of(result.stdout_text));
            }
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(outputs[t].size(), static_cast<std::size_t>(runs));
        for (int r = 0; r < runs; ++r) {
            EXPECT_EQ(outputs[t][r],
                      (std::vector<std::string>{"thread " + std::to_string(t), std::to_string(r)}));
        }
    }
}

TEST(CreateNoWindowFlag, IsSetOnWindowsOnly) {
    const struct {
        std::string_view platform;
        unsigned long flag;
    } cases[] = {
        {"win32", 0x08000000UL},
        {"darwin", 0UL},
        {"linux", 0UL},
        {"freebsd", 0UL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform));
        EXPECT_EQ(create_no_window_flag(c.platform), c.flag);
    }
}

}  // namespace
}  // namespace vandrel
