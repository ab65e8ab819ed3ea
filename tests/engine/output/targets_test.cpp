#include "engine/output/targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "copy_fixtures.h"
#include "engine/output/write_attenuated.h"
#include "engine/run_error.h"
#include "engine/samples.h"
#include "support/scratch.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace test;  // ScratchDir, and the sources and copies of copy_fixtures.h
using ::testing::HasSubstr;

TEST(TargetsTest, PlacesTheCopyInAdm) {
    struct Case {
        const char* name;
        const char* source;  // all relative to a scratch folder
        const char* output;  // "" = beside the source
        const char* target;
    };
    const Case cases[] = {
        {"output folder missing, several levels deep", "in/Song.wav", "out/a/b/c",
         "out/a/b/c/ADM/Song.wav"},
        {"no output folder: beside the source", "in/Song.wav", "", "in/ADM/Song.wav"},
        {"source inside ADM: a further ADM", "ADM/Song.wav", "", "ADM/ADM/Song.wav"},
        {"base name kept as it is", "in/Track 01.WAV", "out", "out/ADM/Track 01.WAV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path src = dir / c.source;
        fs::create_directories(src.parent_path());
        write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
        const std::string output = *c.output ? (dir / c.output).string() : "";

        EXPECT_EQ(attenuated_target(src, output), dir / c.target);
        EXPECT_EQ(write_attenuated(src, -0.5, output), dir / c.target);
        EXPECT_TRUE(fs::is_regular_file(dir / c.target));
        EXPECT_TRUE(part_files((dir / c.target).parent_path()).empty());
    }
}

TEST(TargetsTest, RefusesToOverwriteAnOutputOfTheSameRun) {
    ScratchDir dir;
    const fs::path first = dir / "a" / "Song.wav";
    const fs::path second = dir / "b" / "Song.wav";
    fs::create_directories(first.parent_path());
    fs::create_directories(second.parent_path());
    write_source(first, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000, 1);
    write_source(second, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000, 2);

    RunOutputs run;
    const fs::path target = write_attenuated(first, -1.0, (dir / "out").string(), &run);
    const std::string written = file_bytes(target);

    // The same folder spelled another way is still the same target.
    const std::string same_out = (dir / "a" / ".." / "out" / "").string();
    try {
        write_attenuated(second, -1.0, same_out, &run);
        ADD_FAILURE() << "the second source replaced the first one's output";
    } catch (const RunError& e) {
        EXPECT_THAT(e.what(), HasSubstr(first.string() + " and " + second.string() +
                                        " would both be written to "));
    }
    EXPECT_EQ(file_bytes(target), written);
    EXPECT_THAT(part_files(target.parent_path()), ::testing::IsEmpty());

    // The same source, however spelled, may be written again.
    EXPECT_NO_THROW(write_attenuated(dir / "a" / "." / "Song.wav", -2.0, same_out, &run));
}

TEST(TargetsTest, RefusesToOverwriteItsSource) {
    struct Case {
        const char* name;
        const char* output;  // relative to the scratch folder; the source is ADM/Song.wav
    };
    const Case cases[] = {
        {"the source's parent folder", "."},
        {"the parent reached through a symbolic link", "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directory_symlink(dir.path(), dir / "link");
        const fs::path src = dir / "ADM" / "Song.wav";
        fs::create_directories(src.parent_path());
        write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 1000);
        const std::string before = file_bytes(src);

        EXPECT_THROW(write_attenuated(src, -1.0, (dir / c.output).string()), RunError);
        EXPECT_EQ(file_bytes(src), before);
        EXPECT_THAT(part_files(src.parent_path()), ::testing::IsEmpty());
    }
}

TEST(TargetsTest, AFailedWriteLeavesTheNameFree) {
    ScratchDir dir;
    const fs::path bad = dir / "a" / "Song.wav";  // signed 8-bit: WAV cannot hold it
    const fs::path good = dir / "b" / "Song.wav";
    fs::create_directories(bad.parent_path());
    fs::create_directories(good.parent_path());
    write_source(bad, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 44100, 100);
    write_source(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
    const std::string out = (dir / "out").string();

    RunOutputs run({bad, good});
    EXPECT_THROW(write_attenuated(bad, -1.0, out, &run), SndfileError);
    EXPECT_EQ(write_attenuated(good, -1.0, out, &run), dir / "out" / "ADM" / "Song.wav");
}

TEST(TargetsTest, ClaimsCompareAsTheTargetFileSystemDoes) {
    // "Café" composed (NFC) and decomposed (NFD): one name to a normalising file system.
    const std::string nfc = "Caf\xC3\xA9.wav";
    const std::string nfd = "Cafe\xCC\x81.wav";
    struct Case {
        const char* platform;
        bool folding;  // what the probe finds of the output folder's file system
        std::string first, second;
        bool clash;
    };
    const Case cases[] = {
        {"linux", false, "Song.wav", "SONG.wav", false},
        {"linux", true, "Song.wav", "SONG.wav", true},  // a FAT card, an SMB share
        {"win32", false, "Song.wav", "SONG.wav", true},
        {"darwin", false, "Song.wav", "song.WAV", true},
        {"win32", false, nfc, nfd, false},
        {"darwin", false, nfc, nfd, true},
        {"linux", false, nfc, nfd, false},
        // Letters beyond ASCII fold as the volume's table does: Ä/ä, and Σ, σ and the
        // final ς are one letter to a case-insensitive volume.
        {"linux", true, "\xC3\x84rger.wav", "\xC3\xA4rger.wav", true},
        {"linux", true, "\xCE\xA3.wav", "\xCF\x82.wav", true},
        {"linux", true, "\xCF\x83.wav", "\xCF\x82.wav", true},
        {"linux", false, "\xCE\xA3.wav", "\xCF\x83.wav", false},
        {"win32", false, "\xC3\x84rger.wav", "\xC3\xA4rger.wav", true},
        // Bytes of another code page are no letters to fold: two such names stay two.
        {"linux", true, "caf\xE9.wav", "caf\xE8.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.folding ? " folding " : " ") + c.first + " / " +
                     c.second);
        int probes = 0;
        RunOutputs run({}, NameRule(c.platform, [&](const fs::path& folder) -> std::optional<bool> {
                           EXPECT_EQ(folder, fs::path("/out/ADM"));
                           ++probes;
                           return c.folding;
                       }));
        run.claim(fs::path("/out/ADM") / c.first, "/a" / fs::path(c.first));
        if (c.clash) {
            EXPECT_THROW(run.claim(fs::path("/out/ADM") / c.second, "/b" / fs::path(c.second)),
                         RunError);
        } else {
            EXPECT_NO_THROW(run.claim(fs::path("/out/ADM") / c.second, "/b" / fs::path(c.second)));
        }
        EXPECT_LE(probes, 1);  // once per folder
    }
}

// On a volume that folds letter case one file may have a number of its own under each
// spelling, so the file system's own answer does not tell a master from its copy.
TEST(TargetsTest, SourcesCompareAsTheirFolderComparesNames) {
    struct Case {
        const char* name;
        bool folding;  // what the probe finds of the folders
        const char* source;
        const char* other;  // a second source of the run, or ""
        const char* target;
        const char* says;  // "" when the claim holds
    };
    const Case cases[] = {
        {"the master itself, spelled in other letters", true, "/card/alb/ADM/x.wav", "",
         "/card/ALB/ADM/x.wav", "would overwrite its own source"},
        {"two masters on a volume that keeps case", false, "/card/alb/ADM/x.wav", "",
         "/card/ALB/ADM/x.wav", ""},
        {"another master of the run, in other letters", true, "/card/in/x.wav",
         "/card/out/adm/x.wav", "/card/out/ADM/x.wav", ", a source of this run"},
        {"one master given in two letter cases", true, "/card/\xC3\x84rger/x.wav",
         "/card/\xC3\xA4rger/x.wav", "/card/out/ADM/x.wav", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> sources = {c.source};
        if (*c.other) sources.emplace_back(c.other);
        RunOutputs run(sources, NameRule("linux", [&](const fs::path&) -> std::optional<bool> {
                           return c.folding;
                       }));
        if (*c.says) {
            try {
                run.claim(c.target, c.source);
                ADD_FAILURE() << "claimed";
            } catch (const RunError& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.says));
            }
        } else {
            EXPECT_NO_THROW(run.claim(c.target, c.source));
            // The same master under its other spelling goes to the same copy.
            if (*c.other) {
                EXPECT_NO_THROW(run.claim(c.target, c.other));
            }
        }
    }
}

TEST(TargetsTest, PictureNamesDifferAsTheFolderComparesNames) {
    const std::vector<fs::path> files = {"/a/\xC3\x84rger.wav", "/b/\xC3\xA4rger.wav",
                                         "/a/\xCE\xA3.wav", "/b/\xCF\x82.wav",
                                         "/c/\xC3\xA4rger.wav"};
    const auto probe = [](bool folding) {
        return [folding](const fs::path& folder) -> std::optional<bool> {
            EXPECT_EQ(folder, fs::path("/maps"));
            return folding;
        };
    };
    EXPECT_EQ(picture_names(files, "/maps", ".svg", NameRule("linux", probe(true))),
              (std::vector<fs::path>{"\xC3\x84rger.svg", "\xC3\xA4rger (2).svg", "\xCE\xA3.svg",
                                     "\xCF\x82 (2).svg", "\xC3\xA4rger (3).svg"}));
    EXPECT_EQ(picture_names(files, "/maps", ".svg", NameRule("linux", probe(false))),
              (std::vector<fs::path>{"\xC3\x84rger.svg", "\xC3\xA4rger.svg", "\xCE\xA3.svg",
                                     "\xCF\x82.svg", "\xC3\xA4rger (2).svg"}));
}

TEST(TargetsTest, TheCaseProbeAsksTheFileSystemAndLeavesNothing) {
    ScratchDir dir;
    // The folder of a test machine's scratch space compares names exactly; a folder that
    // does not exist yet is judged by the nearest one that does.
    EXPECT_EQ(folds_case(dir.path()), std::optional<bool>(false));
    EXPECT_EQ(folds_case(dir / "Album Ærø" / "ADM"), std::optional<bool>(false));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "Album Ærø"));
    // No probe can be made: nothing is known, and the platform's rule stands.
    if (::geteuid() != 0) {
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(folds_case(dir.path()), std::nullopt);
        fs::permissions(dir.path(), fs::perms::owner_all);
    }
    EXPECT_EQ(folds_case("/proc/no such folder"), std::nullopt);
}

TEST(TargetsTest, SameFileThroughALinkedFolderClashes) {
    // Two output folders whose "ADM" is one folder: the file system says it is one file.
    ScratchDir dir;
    const fs::path a = dir / "a" / "Song.wav";
    const fs::path b = dir / "b" / "Song.wav";
    fs::create_directories(a.parent_path());
    fs::create_directories(b.parent_path());
    fs::create_directories(dir / "one" / "ADM");
    fs::create_directories(dir / "two");
    fs::create_directory_symlink(dir / "one" / "ADM", dir / "two" / "ADM");
    write_source(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100, 1);
    write_source(b, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100, 2);

    RunOutputs run({a, b});
    const fs::path written = write_attenuated(a, -1.0, (dir / "one").string(), &run);
    const std::string bytes = file_bytes(written);
    EXPECT_THROW(write_attenuated(b, -1.0, (dir / "two").string(), &run), RunError);
    EXPECT_EQ(file_bytes(written), bytes);
}

// A folder that can take the deliverables has no problem, one that cannot is named with
// why; either way the check leaves no trace: no probe file, no folder made.
TEST(TargetsTest, OutputFolderProblemLeavesNoTrace) {
    struct Case {
        const char* name;
        const char* folder;  // below a scratch folder that holds "in/" and a file "a-file"
        std::optional<std::string> says;  // after the scratch folder's path
    };
    const Case cases[] = {
        {"an existing folder", "in", std::nullopt},
        {"missing folders, to be created", "out/a/b", std::nullopt},
        {"a file", "a-file", "/a-file is not a folder"},
        {"a folder below a file", "a-file/ADM", "/a-file is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directories(dir / "in");
        std::ofstream(dir / "a-file") << "x";

        const std::optional<std::string> problem = output_folder_problem(dir / c.folder);
        EXPECT_EQ(problem, c.says ? std::optional(dir.path().string() + *c.says) : std::nullopt);
        std::vector<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            entries.push_back(e.path().lexically_relative(dir.path()).string());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"a-file", "in"}));
    }
}

}  // namespace
}  // namespace vandrel
