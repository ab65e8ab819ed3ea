// vandrel-cli as a user runs it: a child process, its exit status and its output. The
// codec is a fake ffmpeg (first on the PATH, listing libfdk_aac) that passes audio
// through, so an isolated impulse of peak p needs the first gain that brings p to 1.0.

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/test_audio.h"
#include "toolchain/process.h"

extern char** environ;

namespace vandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string CLI_EXE = VANDREL_CLI_EXE;
const std::string FAKE = std::string(VANDREL_FAKE_TOOLS) + "/fake_codec.sh";

class CliTest : public ::testing::Test {
protected:
    CliTest()
        : bin_((std::filesystem::create_directory(scratch_ / "bin"), scratch_ / "bin")),
          path_env_("PATH", bin_.string() + ":/usr/bin:/bin"),
          log_env_("FAKE_CODEC_LOG", (scratch_ / "calls.log").string()) {
        std::filesystem::create_symlink(FAKE, bin_ / "ffmpeg");
        std::filesystem::create_directory(scratch_ / "album");
    }

    ToolResult cli(std::vector<std::string> args, const std::string& exe = CLI_EXE) {
        return run_tool(exe, args);
    }

    std::string impulse(const std::string& name, float peak, std::size_t frames = 4410,
                        int channels = 2) {
        const auto path = scratch_ / "album" / name;
        test::write_wav(
            path,
            test::generate(frames, channels,
                           [&](std::size_t i, int) { return i == frames / 2 ? peak : 0.0f; }),
            channels, 44100);
        return path.string();
    }

    test::ScratchDir scratch_;
    std::filesystem::path bin_;
    test::ScopedEnv path_env_;
    test::ScopedEnv log_env_;
};

TEST_F(CliTest, UsageErrorsExitWith2) {
    const std::string wav = impulse("a.wav", 0.5f);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, ""},
        {{"frobnicate"}, ""},
        {{"analyze", "--step", "0", wav}, "step must be > 0"},
        {{"analyze", "--step", "-0.5", wav}, "step must be > 0"},
        {{"analyze", "--sp", "-1", wav}, "clip rate must be >= 0"},
        {{"run", "--isp", "-1", wav}, "clip rate must be >= 0"},
        {{"analyze", "--sp", "abc", wav}, "abc"},
        {{"run", "--mode", "single", wav}, "single"},
        {{"measure"}, "FILE"},
    };
    for (const Case& c : cases) {
        const ToolResult r = cli(c.args);
        EXPECT_EQ(r.exit_status, 2) << ::testing::PrintToString(c.args);
        EXPECT_THAT(r.stderr_text, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(cli({"--help"}).exit_status, 0);
}

TEST_F(CliTest, MeasurePrintsTheFiguresOfEachFile) {
    // One minute of stereo with one frame at 1.5 on both channels: 2 SP clips per minute.
    const std::string wav = impulse("loud.wav", 1.5f, 44100 * 60);
    const ToolResult r = cli({"measure", "--json", wav});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    const auto j = nlohmann::json::parse(r.stdout_text);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["file"], wav);
    EXPECT_EQ(j[0]["sample_rate"], 44100);
    EXPECT_EQ(j[0]["channels"], 2);
    EXPECT_EQ(j[0]["metrics"]["sp_count"], 2);
    EXPECT_DOUBLE_EQ(j[0]["metrics"]["sp_per_min"].get<double>(), 2.0);
    EXPECT_NEAR(j[0]["metrics"]["sp_max_db"].get<double>(), 3.5218, 1e-4);

    const ToolResult table = cli({"measure", wav, impulse("quiet.wav", 0.0f)});
    ASSERT_EQ(table.exit_status, 0);
    EXPECT_THAT(table.stdout_text, HasSubstr("+3.52 dB"));
    EXPECT_THAT(table.stdout_text, HasSubstr("-inf dB"));  // the silent file
}

TEST_F(CliTest, BadInputsGetOneLineEachAndExit1) {
    const std::string good = impulse("good.wav", 0.5f);
    const auto text = scratch_ / "notes.wav";
    std::ofstream(text) << "not audio at all";
    const auto flac_named = (scratch_ / "x.aiff").string();
    test::write_wav(flac_named, {0.1f, 0.2f}, 1, 44100, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const auto empty = (scratch_ / "empty.wav").string();
    test::write_wav(empty, {}, 2, 44100);
    const std::string missing = (scratch_ / "missing.wav").string();

    const ToolResult r =
        cli({"measure", "--json", missing, text.string(), flac_named, empty, good});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.stderr_text, HasSubstr("vandrel-cli: " + missing + ": no such file\n"));
    EXPECT_THAT(r.stderr_text, HasSubstr("vandrel-cli: " + text.string() + ": unreadable: "));
    EXPECT_THAT(r.stderr_text, HasSubstr("vandrel-cli: " + flac_named + ": not a WAV file\n"));
    EXPECT_THAT(r.stderr_text, HasSubstr("vandrel-cli: " + empty + ": empty audio (no frames)\n"));
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 4);
    // The good file is still measured.
    const auto j = nlohmann::json::parse(r.stdout_text);
    EXPECT_EQ(j.back()["file"], good);
    EXPECT_TRUE(j.back().contains("metrics"));

    EXPECT_EQ(cli({"analyze", missing}).exit_status, 1);
    EXPECT_EQ(cli({"run", good, empty}).exit_status, 1);
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "album" / "ADM"));  // nothing ran
}

TEST_F(CliTest, AnalyzeFindsTheSafeGain) {
    const std::string wav = impulse("a.wav", 1.5f);
    const ToolResult text = cli({"analyze", "--step", "0.5", wav});
    ASSERT_EQ(text.exit_status, 0) << text.stderr_text;
    EXPECT_THAT(text.stdout_text, HasSubstr("iter   8  gain -4.00 dB"));
    EXPECT_THAT(text.stdout_text, HasSubstr("safe gain: -4.00 dB\n"));

    const ToolResult json =
        cli({"analyze", "--json", "--step", "1", "--sp", "0", "--isp", "0", wav});
    ASSERT_EQ(json.exit_status, 0);
    const auto j = nlohmann::json::parse(json.stdout_text);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["gain_db"], -4.0);
    EXPECT_EQ(j["gain_text"], "-4.00 dB");
    EXPECT_EQ(j["iterations"].size(), 5u);
    EXPECT_EQ(j["encoder"]["kind"], "libfdk");
    EXPECT_EQ(j["encoder"]["executable"], (bin_ / "ffmpeg").string());
    EXPECT_GT(j["iterations"][0]["metrics"]["sp_count"], 0);
}

TEST_F(CliTest, AnalyzeReportsEncoderFailure) {
    test::ScopedEnv fail("FAKE_ENCODE_FAIL", "1");
    test::ScopedEnv err("FAKE_STDERR", "Unsupported sample rate\\n");
    const std::string wav = impulse("a.wav", 1.5f);
    const ToolResult r = cli({"analyze", wav});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.stderr_text, "vandrel-cli: " + wav +
                                 ": encoder failed: Unsupported sample rate (exit status 1)\n");
}

TEST_F(CliTest, MissingEncoderExitsWith3) {
    // A copy of the program without its resource folder, and no ffmpeg on the PATH.
    const auto lonely = scratch_ / "lonely";
    std::filesystem::create_directory(lonely);
    std::filesystem::copy_file(CLI_EXE, lonely / "vandrel-cli");
    std::filesystem::remove(bin_ / "ffmpeg");
    for (const char* verb : {"analyze", "run"}) {
        const ToolResult r = cli({verb, impulse("a.wav", 0.5f)}, (lonely / "vandrel-cli").string());
        EXPECT_EQ(r.exit_status, 3) << verb;
        EXPECT_THAT(r.stderr_text, HasSubstr("ffmpeg with libfdk_aac required.")) << verb;
    }
}

TEST_F(CliTest, RunAnAlbumFolder) {
    impulse("01.wav", 0.9f);
    impulse("02.wav", 1.5f);
    impulse("03.wav", 1.2f);
    std::ofstream(scratch_ / "album" / "cover.jpg") << "not audio";  // skipped by name
    const auto out = scratch_ / "delivery";
    const ToolResult r = cli({"run", "--json", "--step", "0.5", "--output", out.string(),
                              (scratch_ / "album").string()});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    const auto j = nlohmann::json::parse(r.stdout_text);
    EXPECT_EQ(j["end"], "completed");
    EXPECT_EQ(j["album_gain_db"], -4.0);
    EXPECT_EQ(j["settings"]["mode"], "album");
    EXPECT_EQ(j["written"], 3);
    ASSERT_EQ(j["files"].size(), 3u);
    const int iterations[] = {1, 9, 5};
    for (int i = 0; i < 3; ++i) {
        const auto& f = j["files"][i];
        EXPECT_EQ(f["status"], "done");
        EXPECT_EQ(f["gain_text"], "-4.00 dB");
        EXPECT_EQ(f["iterations"], iterations[i]);
        EXPECT_EQ(f["output"], (out / "ADM" / fmt::format("0{}.wav", i + 1)).string());
        EXPECT_TRUE(std::filesystem::exists(f["output"].get<std::string>()));
    }
}

TEST_F(CliTest, RunPerTrackDryRunTable) {
    impulse("01.wav", 0.9f);
    impulse("02.wav", 1.5f);
    const ToolResult r = cli(
        {"run", "--mode", "track", "--dry-run", "--step", "0.5", (scratch_ / "album").string()});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_THAT(r.stdout_text, ::testing::ContainsRegex("01\\.wav +0\\.00 dB +.* ok "));
    EXPECT_THAT(r.stdout_text, ::testing::ContainsRegex("02\\.wav +-4\\.00 dB +.* ok "));
    EXPECT_THAT(r.stdout_text, ::testing::Not(HasSubstr("album gain")));
    EXPECT_THAT(r.stderr_text, HasSubstr("Dry run -- no files written"));
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "album" / "ADM"));
}

TEST_F(CliTest, RunWithAFailedWriteExits1) {
    const std::string a = impulse("a.wav", 0.9f);
    std::filesystem::create_directory(scratch_ / "album" / "disc2");
    const std::string a2 = impulse("disc2/a.wav", 0.9f);
    const ToolResult r = cli({"run", "--json", "--output", (scratch_ / "out").string(), a, a2});
    EXPECT_EQ(r.exit_status, 1);
    const auto j = nlohmann::json::parse(r.stdout_text);
    EXPECT_EQ(j["end"], "completed");
    EXPECT_EQ(j["files"][0]["status"], "done");
    EXPECT_EQ(j["files"][1]["status"], "error");
    EXPECT_THAT(j["files"][1]["error"].get<std::string>(), HasSubstr(a));
}

// Ctrl-C on a terminal reaches the whole foreground process group. The encode under
// way must finish (its tool is shielded), then the run stops: nothing half-written,
// no work folder left, exit status 1.
TEST_F(CliTest, InterruptActsAsCancel) {
    test::ScopedEnv slow("FAKE_CODEC_SLEEP", "2");
    const auto tmp = scratch_ / "tmp";
    std::filesystem::create_directory(tmp);
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const std::string wav = impulse("a.wav", 1.5f);
    const auto out_file = scratch_ / "stdout.txt";
    const auto err_file = scratch_ / "stderr.txt";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, as a terminal's foreground job
    std::vector<std::string> args = {CLI_EXE, "run", "--step", "0.5", wav};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, CLI_EXE.c_str(), &actions, &attr, argv.data(), environ), 0);

    const auto busy = scratch_ / "calls.log.busy";
    for (int i = 0; i < 200 && !std::filesystem::exists(busy); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(busy));
    ASSERT_EQ(kill(-pid, SIGINT), 0);

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err(err_file);
    const std::string err_text((std::istreambuf_iterator<char>(err)), {});
    EXPECT_THAT(err_text, HasSubstr("Cancelled"));
    EXPECT_THAT(err_text, HasSubstr("vandrel-cli: run: interrupted"));
    // The interrupted encode ran to its end and was decoded: exactly one iteration.
    std::ifstream calls(scratch_ / "calls.log");
    const std::string call_text((std::istreambuf_iterator<char>(calls)), {});
    EXPECT_EQ(std::count(call_text.begin(), call_text.end(), '\n'), 2) << call_text;
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "album" / "ADM"));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

}  // namespace
}  // namespace vandrel
