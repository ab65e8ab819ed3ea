// Closing the window during a run, in a process of its own: it ends at once, ending the
// hung encoder (and every process it started) and removing the run's work folder.

#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "window_fixture.h"

extern char** environ;

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Whether `pid` still runs. A killed process counts as gone even before its new parent
// (init) reaps it: a zombie runs nothing.
bool still_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (comm) state ...": comm may hold blanks, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    rest >> state;
    return state != 'Z' && state != 'X';
}

TEST(CloseDuringRunTest, EndsAtOnceLeavingNothingBehind) {
    ScratchDir scratch;
    fs::create_directories(scratch / "bin");
    fs::create_directories(scratch / "tmp");
    fs::create_directories(scratch / "runtime");
    fs::permissions(scratch / "runtime", fs::perms::owner_all);
    fs::create_symlink(std::string(VANDREL_UI_TOOLS) + "/hanging_codec.sh",
                       scratch / "bin" / "ffmpeg");
    const auto wav = scratch / "a.wav";
    write_wav(wav, generate(44100, 2, [](std::size_t i, int) { return i == 100 ? 1.5f : 0.0f; }), 2,
              44100);
    const std::string codec_log = (scratch / "calls.log").string();

    ScopedEnv path("PATH", (scratch / "bin").string() + ":/usr/bin:/bin");
    ScopedEnv log("FAKE_CODEC_LOG", codec_log);
    ScopedEnv tmp("TMPDIR", (scratch / "tmp").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", (scratch / "runtime").string());  // not in TMPDIR

    const std::string helper = VANDREL_CLOSE_HELPER;
    const std::string wav_arg = wav.string();
    char* args[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(wav_arg.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, args, environ), 0);

    // Wait for the close, then for the end of the process.
    std::optional<clock_type::time_point> closed;
    int status = 0;
    const auto started = clock_type::now();
    for (;;) {
        if (!closed && fs::exists(codec_log + ".closing")) closed = clock_type::now();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        ASSERT_NE(done, -1);
        if (done == pid) break;
        if (clock_type::now() - started > std::chrono::seconds(25)) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the program did not end after its window closed";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto ended = clock_type::now();
    ASSERT_TRUE(closed.has_value()) << "the window never closed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(ended - *closed, std::chrono::seconds(2));

    // The encoder and the process it started are gone, and so is the work folder.
    std::istringstream pids(read_text(codec_log + ".pids"));
    int codec = 0;
    int child = 0;
    ASSERT_TRUE(pids >> codec >> child);
    for (const int id : {codec, child}) {
        EXPECT_FALSE(still_running(id)) << id;
        if (still_running(id)) ::kill(id, SIGKILL);  // leave nothing behind either way
    }

    EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
    EXPECT_FALSE(fs::exists(scratch / "ADM"));
}

// A second window started while the first runs leaves the first one's log alone and
// writes its own beside it; its start record names that file.
TEST(TwoWindowsTest, EachKeepsItsOwnLog) {
    ScratchDir scratch;
    const auto app = scratch / "Album \u00C6r\u00F8 'app' 100%";
    fs::create_directories(app);
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "runtime");
    fs::permissions(scratch / "runtime", fs::perms::owner_all);
    // Unpackaged, the program keeps its log beside itself.
    const auto exe = app / "vandrel";
    fs::copy_file(VANDREL_WINDOW_EXE, exe);
    ScopedEnv home("HOME", (scratch / "home").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", (scratch / "runtime").string());
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");

    const std::string program = exe.string();
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<pid_t> started;
    const auto start = [&] {
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ), 0);
        started.push_back(pid);
    };
    const auto has_started = [](const fs::path& log) {
        return wait_until([&] { return read_text(log).find(" started -- ") != std::string::npos; },
                          std::chrono::seconds(20));
    };
    start();
    const bool first_up = has_started(app / "vandrel.log");
    start();
    const bool second_up = first_up && has_started(app / "vandrel-2.log");
    const std::string first_log = read_text(app / "vandrel.log");
    const std::string second_log = read_text(app / "vandrel-2.log");
    for (const pid_t pid : started) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(first_up);
    ASSERT_TRUE(second_up) << first_log;
    EXPECT_THAT(first_log, ::testing::HasSubstr(", log=" + (app / "vandrel.log").string() + "\n"));
    EXPECT_THAT(first_log, ::testing::Not(::testing::HasSubstr("held by another")));
    // Its start record names the file it writes and why.
    EXPECT_THAT(second_log, ::testing::HasSubstr(", log=" + (app / "vandrel-2.log").string() +
                                                 " (" + (app / "vandrel.log").string() +
                                                 " is held by another instance)\n"));
    EXPECT_FALSE(fs::exists(app / "vandrel.log.1"));  // nothing of the first one's moved
}

}  // namespace
}  // namespace vandrel::test
