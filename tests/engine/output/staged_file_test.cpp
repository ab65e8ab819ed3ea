#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "copy_fixtures.h"
#include "engine/output/targets.h"
#include "engine/output/write_attenuated.h"
#include "engine/run_error.h"
#include "engine/samples.h"
#include "host/scratch_names.h"
#include "support/exfat_volume.h"
#include "support/processes.h"
#include "support/scratch.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace test;  // ScratchDir, and the sources and copies of copy_fixtures.h
using ::testing::HasSubstr;
using ::testing::Not;

TEST(StagedFileTest, ReplacesAnExistingTarget) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000);
    fs::create_directories(dir / "ADM");
    std::ofstream(dir / "ADM" / "Song.wav") << "an older deliverable";

    const fs::path out = write_attenuated(src, 0.0, "");
    EXPECT_EQ(read_stored(out).ints, read_stored(src).ints);
}

// Ignores SIGXFSZ and caps the size of any file this process writes, until destroyed.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit cap = old_;
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(StagedFileTest, FailedWriteKeepsTheEarlierTargetAndLeavesNoPart) {
    struct Case {
        const char* name;
        int format;
        rlim_t file_size_cap;  // 0 = none
    };
    const Case cases[] = {
        // The disk fills up part-way through the samples.
        {"disk full mid-write", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 64 * 1024},
        // libsndfile reads signed 8-bit from AIFF but will not write it into WAV.
        {"sample format WAV cannot hold", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path earlier = dir / "earlier" / "Song.wav";
        fs::create_directories(earlier.parent_path());
        write_source(earlier, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 500, 7);
        const fs::path target = write_attenuated(earlier, 0.0, (dir / "out").string());
        const std::string before = file_bytes(target);

        const fs::path src = dir / "Song.wav";
        write_source(src, c.format, 6, 48000);
        try {
            std::optional<FileSizeCap> cap;
            if (c.file_size_cap != 0) cap.emplace(c.file_size_cap);
            write_attenuated(src, -1.0, (dir / "out").string());
            ADD_FAILURE() << "the write did not fail";
        } catch (const SndfileError& e) {
            // The message names the deliverable, not the temporary file.
            EXPECT_THAT(e.what(), HasSubstr(target.string()));
            EXPECT_THAT(e.what(), Not(HasSubstr(".part")));
        }
        EXPECT_EQ(file_bytes(target), before);
        EXPECT_THAT(part_files(target.parent_path()), ::testing::IsEmpty());
    }
}

TEST(StagedFileTest, AbandonedWriteIsRolledBack) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000);
    const std::atomic<bool> abandon{true};
    try {
        write_attenuated(src, -1.0, "", nullptr, &abandon);
        ADD_FAILURE() << "the write went on";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(), "write stopped");
    }
    EXPECT_FALSE(fs::exists(dir / "ADM" / "Song.wav"));
    EXPECT_THAT(part_files(dir / "ADM"), ::testing::IsEmpty());
}

TEST(StagedFileTest, WritesTheLongestNameTheFileSystemTakes) {
    ScratchDir dir;
    const std::string name = std::string(251, 'n') + ".wav";  // 255 bytes
    const fs::path src = dir / name;
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
    EXPECT_EQ(write_attenuated(src, -1.0, ""), dir / "ADM" / name);
}

// A copy and a whole-file write (a clip map's picture) each remove the part files that a
// killed run left in their folder, and only those.
TEST(StagedFileTest, RemovesOnlyPartFilesOfProcessesThatAreGone) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
    // A process that has ended (and been reaped), and one that still runs.
    const pid_t gone = test::ended_process();
    // Appended, not "." + ...: GCC 12 warns falsely about the operator+ form.
    auto part_of = [](pid_t pid, const char* tail = "abc123.part") {
        std::string name(1, '.');
        name += test::scratch_prefix_of(scratch_prefix(), pid);
        return name + tail;
    };
    const std::string stale = part_of(gone);
    const std::string live = part_of(getppid());
    const std::string foreign = ".vandrel-00000000-" + std::to_string(gone) + "-abc123.part";
    const std::string longer = part_of(gone, "abc1234.part");  // seven characters
    const std::string folder = part_of(gone, "dir456.part");
    const std::string link = part_of(gone, "lnk789.part");
    struct Case {
        const char* writer;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"a copy", [&] { write_attenuated(src, -1.0, ""); }},
        {"a picture", [&] { write_file_staged(dir / "ADM" / "Song.svg", "<svg/>"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        fs::remove_all(dir / "ADM");
        fs::create_directories(dir / "ADM");
        for (const auto& n : {stale, live, foreign, longer})
            std::ofstream(dir / "ADM" / n) << "x";
        // Named as a dead run's part file, but a folder and a link: never the program's.
        fs::create_directories(dir / "ADM" / folder / "a user's file.txt.d");
        fs::create_symlink(src, dir / "ADM" / link);
        c.write();
        EXPECT_FALSE(fs::exists(dir / "ADM" / stale));
        EXPECT_TRUE(fs::exists(dir / "ADM" / live));
        EXPECT_TRUE(fs::exists(dir / "ADM" / foreign));  // another machine's, maybe still busy
        EXPECT_TRUE(fs::exists(dir / "ADM" / longer));
        EXPECT_TRUE(fs::exists(dir / "ADM" / folder / "a user's file.txt.d"));
        EXPECT_TRUE(fs::is_symlink(dir / "ADM" / link));
    }
    EXPECT_EQ(test::read_bytes(dir / "ADM" / "Song.svg"), "<svg/>");
}

// Three copies of an album land together into `root`/ADM. When one cannot be put in
// place (its target became a folder, or its part file was removed by another program),
// the ones before it are taken away again and every target is as it was: the earlier
// deliverable, or nothing. On a volume that links names the earlier copies stay in
// place meanwhile; on one that does not (FAT, exFAT) they are moved aside and back.
void check_album_landing(const fs::path& root, const std::vector<std::string>& names) {
    enum class Trouble { none, target_is_a_folder, part_file_gone };
    struct Case {
        const char* name;
        int failing;  // the copy that meets the trouble
        Trouble trouble;
        bool earlier_copies;  // whether the targets held an earlier run's copies
    };
    const Case cases[] = {
        {"the first target became a folder", 0, Trouble::target_is_a_folder, true},
        {"the middle target became a folder", 1, Trouble::target_is_a_folder, true},
        {"the last target became a folder", 2, Trouble::target_is_a_folder, true},
        {"the middle part file was removed", 1, Trouble::part_file_gone, true},
        {"the last part file was removed, into an empty folder", 2, Trouble::part_file_gone, false},
        {"none fails", -1, Trouble::none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root / "album";
        fs::remove_all(dir);
        std::vector<fs::path> sources, targets, parts;
        std::vector<std::string> before;
        fs::create_directories(dir / "ADM");
        for (std::size_t k = 0; k < names.size(); ++k) {
            sources.push_back(dir / from_utf8(names[k]));
            targets.push_back(dir / "ADM" / from_utf8(names[k]));
            write_source(sources[k], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000,
                         static_cast<unsigned>(k));
            if (c.earlier_copies) std::ofstream(targets[k]) << "earlier copy " << k;
            before.push_back(file_bytes(targets[k]));
        }
        std::vector<StagedCopy> staged;
        for (const auto& src : sources) {
            const auto earlier_parts = part_files(dir / "ADM");
            staged.push_back(stage_attenuated(src, -1.0, "", nullptr, nullptr, CopyOptions{}));
            for (const auto& p : part_files(dir / "ADM")) {
                if (std::find(earlier_parts.begin(), earlier_parts.end(), p) == earlier_parts.end())
                    parts.push_back(dir / "ADM" / p);
            }
        }
        ASSERT_EQ(parts.size(), names.size());
        if (c.trouble == Trouble::target_is_a_folder) {
            fs::remove(targets[c.failing]);
            fs::create_directories(targets[c.failing] / "a player's cache");
        } else if (c.trouble == Trouble::part_file_gone) {
            fs::remove(parts[c.failing]);
        }
        std::vector<StagedCopy*> copies;
        for (auto& copy : staged)
            copies.push_back(&copy);

        if (c.failing < 0) {
            const auto written = land_together(copies);
            ASSERT_EQ(written.size(), 3u);
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(written[k].path, targets[k]);
                EXPECT_EQ(read_stored(targets[k]).info.frames, 1000);
            }
        } else {
            try {
                land_together(copies);
                ADD_FAILURE() << "the album landed";
            } catch (const LandingFailed& e) {
                EXPECT_EQ(e.index, static_cast<std::size_t>(c.failing));
                EXPECT_THAT(e.what(), HasSubstr("cannot put the copy in place at " +
                                                utf8(targets[c.failing])));
                EXPECT_THAT(e.what(), Not(HasSubstr("not put back")));
            }
            for (int k = 0; k < 3; ++k) {
                if (k == c.failing && c.trouble == Trouble::target_is_a_folder) {
                    EXPECT_TRUE(fs::is_directory(targets[k] / "a player's cache"));
                } else {
                    EXPECT_TRUE(file_bytes(targets[k]) == before[k]) << k;
                    EXPECT_EQ(fs::exists(targets[k]), c.earlier_copies) << k;
                }
            }
        }
        staged.clear();
        EXPECT_THAT(part_files(dir / "ADM"), ::testing::IsEmpty());
    }
}

TEST(StagedFileTest, AnAlbumLandsWholeOrEveryTargetIsPutBack) {
    ScratchDir dir;
    check_album_landing(dir.path(),
                        {"01 Intro.wav", "02 \"Rain\" 100%.wav", "-03 \xC3\x84rger.wav"});
}

TEST(StagedFileTest, AnAlbumLandsWholeOrEveryTargetIsPutBackOnACardThatLinksNoNames) {
    ScratchDir dir;
    const ExfatVolume card(dir.path());
    if (card.problem()) GTEST_SKIP() << "no exFAT volume: " << *card.problem();
    // exFAT takes no '"' in a name.
    check_album_landing(card.root(), {"01 Intro.wav", "02 Rain 100%.wav", "-03 \xC3\x84rger.wav"});
}

// A target that no copy can replace shows before any work: a folder in its place, or a
// name the volume cannot hold (here longer than any folder takes). The check leaves
// nothing behind.
TEST(StagedFileTest, TargetProblemsShowBeforeAnyWork) {
    ScratchDir dir;
    fs::create_directories(dir / "ADM" / "Taken.wav");
    std::ofstream(dir / "ADM" / "Old.wav") << "an earlier copy";
    const std::string too_long(300, 'x');
    struct Case {
        fs::path target;
        std::optional<std::string> says;
    };
    const Case cases[] = {
        {dir / "ADM" / "New \xC3\x84.wav", std::nullopt},
        {dir / "ADM" / "Old.wav", std::nullopt},
        {dir / "not yet" / "ADM" / "New.wav", std::nullopt},
        {dir / "ADM" / "Taken.wav", utf8(dir / "ADM" / "Taken.wav") + " is a folder"},
        {dir / "ADM" / (too_long + ".wav"),
         "the volume of " + utf8(dir / "ADM") + " cannot hold the name " + too_long + ".wav"},
        {dir / "not yet" / (too_long + ".wav"),
         "the volume of " + utf8(dir.path()) + " cannot hold the name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.target));
        const auto problem = target_problem(c.target);
        if (c.says) {
            ASSERT_TRUE(problem.has_value());
            EXPECT_THAT(*problem, HasSubstr(*c.says));
        } else {
            EXPECT_EQ(problem, std::nullopt);
        }
    }
    std::vector<std::string> entries = entries_of(dir.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"ADM"}));
    EXPECT_EQ(entries_of(dir / "ADM").size(), 2u);
}

}  // namespace
}  // namespace vandrel
