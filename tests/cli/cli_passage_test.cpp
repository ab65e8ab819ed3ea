// vandrel-cli passage with the real ffmpeg of the resource folder: the files it writes,
// read back, and the times and requests it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/passage_command.h"
#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/samples.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::from_utf8;
using test::utf8;
using ::testing::HasSubstr;

TEST(PassageTime, ReadsSecondsAndClockTimes) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"83.5", 83.5},   {"0", 0.0},      {"1:23.500", 83.5}, {"0:05", 5.0}, {"1:01:23.5", 3683.5},
        {"10:00", 600.0}, {"1:60", {}},    {"1:-5", {}},       {"-3", {}},    {"+3", {}},
        {"1.5:00", {}},   {"1:2:3:4", {}}, {"", {}},           {"abc", {}},   {"1:", {}},
        {":30", {}},      {"1e2", 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = cli::parse_time(c.text);
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.seconds);
        }
    }
}

class CliPassageTest : public ::testing::Test {
protected:
    CliPassageTest() {
        // Eight seconds of a heavily limited low tone, as 24-bit PCM: under full scale, but
        // its decodes ring above it.
        const auto hot = [](std::size_t i, int c) {
            const double t = static_cast<double>(i) / 44100.0;
            const double x = std::sin(2 * M_PI * 100 * t) + 0.3 * std::sin(2 * M_PI * 1234.5 * t);
            return static_cast<float>(0.995 * std::tanh(8.0 * (1.0 - 0.1 * c) * x));
        };
        test::write_wav(master_, test::generate(44100 * 8, 2, hot), 2, 44100,
                        SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }
    test::ProgramRun cli(std::vector<std::string> args) {
        args.insert(args.begin(), "passage");
        return test::run_program(VANDREL_CLI_EXE, args);
    }

    test::ScratchDir scratch_;
#if defined(_WIN32)
    const fs::path master_ = scratch_ / from_utf8("-take 'two' 50% ü ж.wav");
#else
    const fs::path master_ = scratch_ / from_utf8("-take \"two\" 'B' 50% ü ж.wav");
#endif
    const fs::path out_ = scratch_ / from_utf8("passages % é");
};

// Each file holds what its name says: the master at the gain, each decode, and each
// decode minus the master, as 32-bit float over the span; the report names them all.
TEST_F(CliPassageTest, WritesTheMasterEachDecodeAndTheirDifference) {
    const double gain = -0.1;
    const auto run = cli({"--at", "0:03.500", "--length", "0.5", "--codec", "aac,mp3", "--gain",
                          "-0.1", "--write", utf8(out_), "--json", "--", utf8(master_)});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    const auto& listed = report.at("signals");
    std::vector<std::string> names;
    for (const auto& s : listed)
        names.push_back(s.at("signal").get<std::string>());
    ASSERT_EQ(names, (std::vector<std::string>{"master", "aac decode", "aac difference",
                                               "mp3 decode", "mp3 difference"}));
    std::vector<SampleBlock> blocks;
    for (const auto& s : listed) {
        const fs::path path = from_utf8(s.at("path").get<std::string>());
        SCOPED_TRACE(utf8(path));
        ASSERT_EQ(path.parent_path(), out_);
        EXPECT_EQ(read_format(path), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        blocks.push_back(read_samples(path));
        EXPECT_EQ(blocks.back().frames, 22050u);
        EXPECT_EQ(s.at("frames"), blocks.back().frames);
        EXPECT_EQ(s.at("metrics").at("isp_count"), measure_metrics(blocks.back()).isp_count);
    }
    const SampleBlock source = read_samples(master_);
    const auto f = static_cast<float>(linear_factor(gain));
    for (std::size_t i = 0; i < blocks[0].samples.size(); ++i)
        ASSERT_EQ(blocks[0].samples[i], source.samples[3 * 44100 * 2 + 44100 + i] * f) << i;
    for (const std::size_t decode : {1u, 3u}) {
        for (std::size_t i = 0; i < blocks[0].samples.size(); ++i)
            ASSERT_EQ(blocks[decode + 1].samples[i],
                      blocks[decode].samples[i] - blocks[0].samples[i]);
    }
    // The hot tone overshoots once encoded.
    EXPECT_GT(listed[1].at("metrics").at("isp_count").get<long>(), 0);

    const auto table =
        cli({"--at", "3.5", "--length", "0.5", "--write", utf8(out_), "--", utf8(master_)});
    ASSERT_EQ(table.exit_status, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("aac decode"));
    EXPECT_THAT(table.out, HasSubstr(" at 3.500 s master.wav"));
}

TEST_F(CliPassageTest, RefusesTimesAndRequestsItCannotFollow) {
    const struct {
        std::vector<std::string> args;
        int exit_status;
        const char* message;
    } cases[] = {
        {{"--at", "1:75", "--write", utf8(out_)}, 2, "not a time"},
        {{"--at", "0:09", "--write", utf8(out_)}, 1, "lies outside its 8.000 s"},
        {{"--at", "1", "--gain", "1", "--write", utf8(out_)}, 2, "--gain"},
        {{"--at", "1", "--codec", "wma", "--write", utf8(out_)}, 2, "unknown codec \"wma\""},
        {{"--at", "1"}, 2, "--write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--", utf8(master_)});
        const auto run = cli(args);
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_THAT(run.err, HasSubstr(c.message));
    }
    EXPECT_FALSE(fs::exists(out_ / from_utf8("-take")));
}

#if defined(__linux__)
// A folder on a volume of 256 KiB, too small for a second of stereo float: the write
// fails, saying so, and leaves no part of a file behind.
TEST_F(CliPassageTest, AFullDiskFailsTheWriteAndLeavesNoFile) {
    const fs::path full = scratch_ / from_utf8("full disk ü");
    fs::create_directories(full);
    const std::string mount = "mount -t tmpfs -o size=256k tmpfs '" + utf8(full) + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const auto run =
        cli({"--at", "1", "--length", "1", "--write", utf8(full), "--", utf8(master_)});
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(full))
        left.push_back(entry.path());
    std::system(("umount '" + utf8(full) + "'").c_str());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.err, HasSubstr("master.wav"));
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(left.empty()) << utf8(left.front());
}
#endif

}  // namespace
}  // namespace vandrel
