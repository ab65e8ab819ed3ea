// vandrel-cli with its masters, copies and pictures on a real exFAT card (through FUSE on
// a loop device): names in two letter cases are one name there, and one file has a
// number of its own under each spelling, so only the names tell a master from its copy.
// Skips, saying why, on a machine that cannot mount one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/exfat_volume.h"
#include "support/fake_tool.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::from_utf8;
using test::utf8;
using ::testing::HasSubstr;

class CliExfatTest : public ::testing::Test {
protected:
    // One card for every test of the program: loop devices are few.
    static void SetUpTestSuite() {
        card_scratch_ = std::make_unique<test::ScratchDir>("vandrel exfat card ");
        card_ = std::make_unique<test::ExfatVolume>(card_scratch_->path());
    }
    static void TearDownTestSuite() {
        card_.reset();
        card_scratch_.reset();
    }

    void SetUp() override {
        if (card_->problem()) GTEST_SKIP() << "no exFAT volume: " << *card_->problem();
        const fs::path app = root_ / "app";
        fs::create_directories(app);
        cli_ = app / fs::path(VANDREL_CLI_EXE).filename();
        fs::copy_file(VANDREL_CLI_EXE, cli_);
        encoder_ = test::install_fake_tool(app / "resources" / "ffmpeg");
        fs::create_directories(root_ / "empty bin");
        path_env_.emplace("PATH", utf8(root_ / "empty bin"));
        fs::create_directories(card());
    }

    // A second of stereo with one frame at `peak`.
    static fs::path master(const fs::path& path, float peak = 1.5f) {
        fs::create_directories(path.parent_path());
        test::write_wav(
            path,
            test::generate(44100, 2, [&](std::size_t i, int) { return i == 22050 ? peak : 0.0f; }),
            2, 44100);
        return path;
    }

    test::ProgramRun cli(const std::vector<std::string>& args) const {
        return test::run_program(cli_, args);
    }
    // The runs of the fake ffmpeg that encoded or decoded a file (not those that listed
    // its encoders).
    std::size_t encodes() const {
        const auto runs = test::runs_of_fake(from_utf8(encoder_));
        return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](const auto& r) {
            return r.find(".wav") != std::string::npos;
        }));
    }
    // This test's own folder on the card.
    static fs::path card() {
        return card_->root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    static inline std::unique_ptr<test::ScratchDir> card_scratch_;
    static inline std::unique_ptr<test::ExfatVolume> card_;
    test::ScratchDir root_{"vandrel exfat "};
    fs::path cli_;
    std::string encoder_;
    std::optional<test::ScopedEnv> path_env_;
};

TEST_F(CliExfatTest, ACopyNeverReplacesItsMasterSpelledInOtherLetters) {
    // The card's folder "alb" is also "ALB": the copy of alb/ADM/x.wav into ALB/ADM is
    // the master itself.
    const fs::path x = master(card() / "alb" / "ADM" / "x.wav");
    const std::string before = test::read_bytes(x);
    const test::ProgramRun r = cli({"run", "--output", utf8(card() / "ALB"), utf8(x)});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_THAT(r.err, HasSubstr("would overwrite its own source"));
    EXPECT_EQ(encodes(), 0u);
    EXPECT_TRUE(test::read_bytes(x) == before);
}

TEST_F(CliExfatTest, OneMasterGivenInTwoLetterCasesIsTakenOnce) {
    const fs::path x = master(card() / "alb" / "x.wav");
    const test::ProgramRun r =
        cli({"run", "--json", "--dry-run", utf8(x), utf8(card() / "ALB" / "X.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("taken once"));
    EXPECT_EQ(nlohmann::json::parse(r.out)["files"].size(), 1u);
}

TEST_F(CliExfatTest, ClipMapsOfNamesTheCardTakesAsOneGetTheirOwnPictures) {
    // Masters on the local disk; their pictures on the card.
    const std::vector<fs::path> masters = {
        master(root_ / "a" / from_utf8("\xC3\x84rger.wav")),  // Ärger
        master(root_ / "b" / from_utf8("\xC3\xA4rger.wav")),  // ärger
        master(root_ / "c" / from_utf8("\xCE\xA3.wav")),      // Σ
        master(root_ / "d" / from_utf8("\xCF\x82.wav")),      // ς
    };
    const fs::path maps = card() / "maps";
    std::vector<std::string> args = {"run",   "--json",     "--dry-run", "--mode",
                                     "track", "--clip-map", utf8(maps)};
    for (const auto& m : masters)
        args.push_back(utf8(m));
    const test::ProgramRun r = cli(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto files = nlohmann::json::parse(r.out)["files"];
    ASSERT_EQ(files.size(), masters.size());
    std::set<std::string> pictures;
    for (std::size_t i = 0; i < masters.size(); ++i) {
        const std::string picture = files[i]["clip_map_file"].get<std::string>();
        pictures.insert(picture);
        // Each picture is titled with its own master.
        EXPECT_THAT(test::read_bytes(from_utf8(picture)), HasSubstr(utf8(masters[i])));
    }
    EXPECT_EQ(pictures.size(), masters.size());
    EXPECT_EQ(test::entries_of(maps).size(), masters.size());
}

TEST_F(CliExfatTest, AnAlbumWithANameTheCardCannotHoldIsRefusedBeforeAnyEncode) {
    const fs::path one = master(root_ / "album" / "01 Opening.wav");
    const fs::path rain = master(root_ / "album" / "Interlude: Rain.wav", 0.5f);
    const test::ProgramRun r =
        cli({"run", "--output", utf8(card() / "out"), utf8(one), utf8(rain)});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_THAT(r.err, HasSubstr("cannot hold the name Interlude: Rain.wav"));
    EXPECT_EQ(encodes(), 0u);
    EXPECT_TRUE(test::entries_of(card() / "out" / "ADM").empty());
}

TEST_F(CliExfatTest, AnAlbumReplacesItsEarlierCopiesWhole) {
    // The card links no names: each earlier copy is moved aside while the album lands.
    const fs::path one = master(root_ / "album" / "01.wav", 1.2f);
    const fs::path two = master(root_ / "album" / "02.wav", 0.5f);
    const std::vector<std::string> args = {
        "run", "--json", "--step", "0.5", "--output", utf8(card() / "out"), utf8(one), utf8(two)};
    ASSERT_EQ(cli(args).exit_status, 0);
    const std::string first_two = test::read_bytes(card() / "out" / "ADM" / "02.wav");
    master(one, 2.0f);  // hotter: the album needs more attenuation now
    const test::ProgramRun r = cli(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["written"], 2);
    EXPECT_FALSE(test::read_bytes(card() / "out" / "ADM" / "02.wav") == first_two);
    auto entries = test::entries_of(card() / "out" / "ADM");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"01.wav", "02.wav"}));
}

}  // namespace
}  // namespace vandrel
