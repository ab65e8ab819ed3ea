#include "toolchain/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_tool.h"
#include "support/scratch.h"
#include "toolchain/commands.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::host_exe;
using test::native_utf8;
using test::ScopedEnv;
using test::ScratchDir;
using test::utf8;

// The ffmpegs that the tests put in place: copies of the fake tool, scripted. Each run
// appends a line to "<its path>.runs".
enum class Fake { with_libfdk, without_libfdk, libfdk_on_stderr, slow_encoder_list };

const std::string LIBFDK_LISTED =
    "Encoders:\n"
    " A....D aac                  AAC (Advanced Audio Coding)\n"
    " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)\n"
    " A....D pcm_f32le            PCM 32-bit floating point little-endian\n";
const std::string LIBFDK_NOT_LISTED =
    "Encoders:\n"
    " A....D aac                  AAC (Advanced Audio Coding)\n"
    " A....D libmp3lame           libmp3lame MP3 (MPEG audio layer 3)\n"
    " A....D pcm_f32le            PCM 32-bit floating point little-endian\n";

test::FakeScript script_of(Fake fake) {
    switch (fake) {
        case Fake::with_libfdk:
            return test::FakeScript().printing("", LIBFDK_LISTED);
        case Fake::without_libfdk:
            return test::FakeScript().printing("", LIBFDK_NOT_LISTED);
        case Fake::libfdk_on_stderr:
            return test::FakeScript()
                .printing("warning: libfdk_aac is listed but its library failed to load\n", "")
                .exiting(1);
        case Fake::slow_encoder_list:
            // Names libfdk_aac before it hangs: only the probe's time limit makes this a no.
            return test::FakeScript()
                .printing("", " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)\n")
                .sleeping(8);
    }
    return {};
}

// Puts a scripted fake ffmpeg at `target` and returns its path as UTF-8 text.
std::string install_fake(Fake fake, const fs::path& target) {
    return test::install_fake_tool(target, script_of(fake));
}

// A program that is only looked for, never run.
std::string make_program(const fs::path& target) {
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "#!/bin/sh\nexit 0\n";
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::add);
    return utf8(target);
}

// Paths compared as paths: Qt reports the PATH's programs with "/" on Windows too, where
// "/" and "\\" both separate.
std::optional<fs::path> as_path(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return test::from_utf8(*text);
}

// An encoder choice with its program as a path, for the same reason.
struct Choice {
    std::string kind;
    fs::path executable;
    friend bool operator==(const Choice&, const Choice&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Choice& c) {
        return os << c.kind << " " << utf8(c.executable);
    }
};
std::optional<Choice> as_choice(const std::optional<EncoderChoice>& choice) {
    if (!choice) return std::nullopt;
    return Choice{choice->kind, test::from_utf8(choice->executable)};
}

// How many times a fake ffmpeg has been started.
int runs_of(const std::string& fake_exe) {
    return static_cast<int>(test::runs_of_fake(test::from_utf8(fake_exe)).size());
}

// Shows a table row by its name in test names and messages.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Names a parameterised case after its table row.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

// A scratch folder whose "bin1" and "bin2" folders are the whole PATH, so that no
// program of the machine is found. Its name holds a blank and letters outside every ANSI
// code page, as do all the paths built in it.
class DiscoveryTest : public ::testing::Test {
protected:
    DiscoveryTest() {
        fs::create_directories(bin1());
        fs::create_directories(bin2());
    }

    fs::path root() const { return root_.path(); }
    fs::path bin1() const { return root_ / "bin1"; }
    fs::path bin2() const { return root_ / "bin2"; }
    fs::path resources() const { return root_ / "resources"; }
    fs::path app_dir() const { return root_ / "app"; }

private:
    ScratchDir root_{"vandrel discovery é ж 歌 "};
    ScopedEnv path_env_{"PATH", test::search_path({root_ / "bin1", root_ / "bin2"})};
};

// --- bundled_path --------------------------------------------------------------------

TEST_F(DiscoveryTest, BundledPathNeedsAnEntryInTheResourceDirectory) {
    fs::create_directories(resources() / "folder entry");
    make_program(resources() / "ffmpeg");

    EXPECT_EQ(bundled_path("ffmpeg", resources()), utf8(resources() / "ffmpeg"));
    EXPECT_EQ(bundled_path("folder entry", resources()), utf8(resources() / "folder entry"));
    EXPECT_EQ(bundled_path("ffmpeg.exe", resources()), std::nullopt);
    // Not packaged: nothing, whatever lies around.
    EXPECT_EQ(bundled_path("ffmpeg", std::nullopt), std::nullopt);
}

// --- find_ffmpeg and the Linux encoder ------------------------------------------------

enum class Found { on_path, resource };

// The Linux rules take a resource ffmpeg without ".exe", which Windows does not start.
#if !defined(_WIN32)
struct LinuxFfmpegCase {
    const char* name;
    std::optional<Fake> on_path;   // fake placed on the PATH as "ffmpeg"
    std::optional<Fake> resource;  // fake placed in the resource directory
    Found found;
    bool encoder;  // whether the found ffmpeg becomes the "libfdk" encoder
};

class LinuxFfmpegTest : public DiscoveryTest,
                        public ::testing::WithParamInterface<LinuxFfmpegCase> {};

TEST_P(LinuxFfmpegTest, PrefersPathWithLibfdkThenResourceThenPath) {
    const auto& c = GetParam();
    fs::create_directories(resources());
    const std::string path_ffmpeg = c.on_path ? install_fake(*c.on_path, bin1() / "ffmpeg") : "";
    const std::string resource_ffmpeg =
        c.resource ? install_fake(*c.resource, resources() / "ffmpeg") : "";
    const std::string expected = c.found == Found::on_path ? path_ffmpeg : resource_ffmpeg;

    EXPECT_EQ(find_ffmpeg(PLATFORM_LINUX, resources()), expected);
    if (c.on_path) {
        EXPECT_EQ(runs_of(path_ffmpeg), 1) << "the PATH ffmpeg is probed";
    }
    if (c.resource) {
        EXPECT_EQ(runs_of(resource_ffmpeg), 0) << "find_ffmpeg never probes the resource one";
    }

    const auto choice = select_encoder("", PLATFORM_LINUX, resources(), app_dir());
    if (c.encoder) {
        EXPECT_EQ(choice, (EncoderChoice{"libfdk", expected}));
    } else {
        EXPECT_EQ(choice, std::nullopt);
    }
    if (c.on_path) {
        EXPECT_EQ(runs_of(path_ffmpeg), 1) << "the second lookup is answered from the cache";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LinuxFfmpegTest, ::testing::Values(
    //              name                                     PATH            resource        found              encoder
    LinuxFfmpegCase{"PathWithLibfdkBeatsResource",          Fake::with_libfdk,    Fake::with_libfdk,    Found::on_path,    true},
    LinuxFfmpegCase{"ResourceBeatsPathWithoutLibfdk",       Fake::without_libfdk, Fake::with_libfdk,    Found::resource,   true},
    LinuxFfmpegCase{"ResourceWithoutLibfdkIsNoEncoder",     Fake::without_libfdk, Fake::without_libfdk, Found::resource,   false},
    LinuxFfmpegCase{"PathWithLibfdkAlone",                  Fake::with_libfdk,    std::nullopt,   Found::on_path,    true},
    LinuxFfmpegCase{"PathWithoutLibfdkAloneIsNoEncoder",    Fake::without_libfdk, std::nullopt,   Found::on_path,    false},
    LinuxFfmpegCase{"ResourceAlone",                        std::nullopt,   Fake::with_libfdk,    Found::resource,   true}),
    CaseName());
// clang-format on
#endif

TEST_F(DiscoveryTest, LinuxWithoutAnyFfmpegGivesTheBareNameAndKeepsItsNo) {
    EXPECT_EQ(find_ffmpeg(PLATFORM_LINUX, std::nullopt), "ffmpeg");
    EXPECT_EQ(select_encoder("", PLATFORM_LINUX, std::nullopt, app_dir()), std::nullopt);

    // An ffmpeg with libfdk_aac that appears later is found by path, but the bare name
    // keeps the answer it got when nothing could be started.
    const std::string installed = install_fake(Fake::with_libfdk, bin1() / host_exe("ffmpeg"));
    EXPECT_FALSE(ffmpeg_has_libfdk_aac("ffmpeg"));
    EXPECT_EQ(runs_of(installed), 0);
    EXPECT_EQ(as_path(find_ffmpeg(PLATFORM_LINUX, std::nullopt)), as_path(installed));
}

struct OtherPlatformFfmpegCase {
    const char* name;
    std::string_view platform;
    std::optional<std::string> resource_name;  // file placed in the resource directory
    bool on_path;                              // an ffmpeg on the PATH
    Found found;                               // unused when neither exists
};

class OtherPlatformFfmpegTest : public DiscoveryTest,
                                public ::testing::WithParamInterface<OtherPlatformFfmpegCase> {};

TEST_P(OtherPlatformFfmpegTest, PrefersResourceAndNeverProbes) {
    const auto& c = GetParam();
    fs::create_directories(resources());
    // Both have libfdk_aac, so a probe would only show in the run counts.
    const std::string path_ffmpeg =
        c.on_path ? install_fake(Fake::with_libfdk, bin1() / host_exe("ffmpeg")) : "";
    const std::string resource_ffmpeg =
        c.resource_name ? install_fake(Fake::with_libfdk, resources() / *c.resource_name) : "";
    std::string expected = "ffmpeg";
    if (c.on_path || c.resource_name) {
        expected = c.found == Found::on_path ? path_ffmpeg : resource_ffmpeg;
    }

    EXPECT_EQ(as_path(find_ffmpeg(c.platform, resources())), as_path(expected));
    if (c.on_path) {
        EXPECT_EQ(runs_of(path_ffmpeg), 0);
    }
    if (c.resource_name) {
        EXPECT_EQ(runs_of(resource_ffmpeg), 0);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, OtherPlatformFfmpegTest, ::testing::Values(
    //                      name                              platform          resource file   PATH   found
    OtherPlatformFfmpegCase{"WindowsResourceBeatsPath",       PLATFORM_WINDOWS, "ffmpeg.exe",   true,  Found::resource},
    OtherPlatformFfmpegCase{"WindowsResourceNeedsExeName",    PLATFORM_WINDOWS, "ffmpeg",       true,  Found::on_path},
    OtherPlatformFfmpegCase{"WindowsNothingGivesBareName",    PLATFORM_WINDOWS, std::nullopt,   false, Found::on_path},
    OtherPlatformFfmpegCase{"MacResourceBeatsPath",           PLATFORM_MACOS,   "ffmpeg",       true,  Found::resource},
    OtherPlatformFfmpegCase{"MacPathWithoutResource",         PLATFORM_MACOS,   std::nullopt,   true,  Found::on_path}),
    CaseName());
// clang-format on

// --- ffmpeg_has_libfdk_aac ------------------------------------------------------------

struct ProbeCase {
    const char* name;
    Fake fake;
    bool has_libfdk;
};

class ProbeTest : public DiscoveryTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, AnswersFromTheEncoderListOncePerPath) {
    const auto& c = GetParam();
    const std::string ffmpeg = install_fake(c.fake, root() / "tools" / host_exe("ffmpeg"));

    EXPECT_EQ(ffmpeg_has_libfdk_aac(ffmpeg), c.has_libfdk);
    EXPECT_EQ(ffmpeg_has_libfdk_aac(ffmpeg), c.has_libfdk);
    EXPECT_EQ(runs_of(ffmpeg), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ProbeTest, ::testing::Values(
    ProbeCase{"ListsLibfdk",                  Fake::with_libfdk,      true},
    ProbeCase{"ListsOtherEncodersOnly",       Fake::without_libfdk,   false},
    ProbeCase{"NamesLibfdkOnStderrAndFails",  Fake::libfdk_on_stderr, true}),
    CaseName());
// clang-format on

TEST_F(DiscoveryTest, ProbeOfAMissingProgramAnswersNoAndKeepsIt) {
    const fs::path target = root() / "later" / host_exe("ffmpeg");
    EXPECT_FALSE(ffmpeg_has_libfdk_aac(utf8(target)));

    const std::string installed = install_fake(Fake::with_libfdk, target);
    EXPECT_FALSE(ffmpeg_has_libfdk_aac(installed));
    EXPECT_EQ(runs_of(installed), 0);
}

TEST_F(DiscoveryTest, ProbeOfAHangingFfmpegTimesOutToAKeptNo) {
    const std::string ffmpeg =
        install_fake(Fake::slow_encoder_list, root() / "slow" / host_exe("ffmpeg"));

    EXPECT_FALSE(ffmpeg_has_libfdk_aac(ffmpeg));
    EXPECT_FALSE(ffmpeg_has_libfdk_aac(ffmpeg));
    EXPECT_EQ(runs_of(ffmpeg), 1);
}

TEST_F(DiscoveryTest, ProbeOfAnEmptyPathIsNo) {
    EXPECT_FALSE(ffmpeg_has_libfdk_aac(""));
}

// --- find_qaac and the Windows encoder ------------------------------------------------

struct QaacCase {
    const char* name;
    std::string custom;                   // "{root}" stands for the scratch folder
    std::vector<std::string> entries;     // made under it; a trailing "/" makes a folder
    std::optional<std::string> expected;  // relative to it
};

class QaacTest : public DiscoveryTest, public ::testing::WithParamInterface<QaacCase> {
protected:
    std::string custom_text(std::string text) const {
        const std::string placeholder = "{root}";
        if (const auto at = text.find(placeholder); at != std::string::npos) {
            text.replace(at, placeholder.size(), utf8(root()));
        }
        return text;
    }
    // "{exe}" becomes what ends a program's name on this platform: the PATH's programs
    // are found by the machine's own rules.
    static std::string on_host(std::string text) {
        const std::string placeholder = "{exe}";
        if (const auto at = text.find(placeholder); at != std::string::npos) {
            text.replace(at, placeholder.size(), host_exe(""));
        }
        return text;
    }
};

TEST_P(QaacTest, SearchesCustomThenApplicationFolderThenPath) {
    const auto& c = GetParam();
    for (const auto& entry : c.entries) {
        if (entry.ends_with('/')) {
            fs::create_directories(root() / test::from_utf8(entry));
        } else {
            make_program(root() / test::from_utf8(on_host(entry)));
        }
    }
    const std::string custom = custom_text(c.custom);
    const auto expected =
        c.expected ? std::optional<fs::path>(root() / test::from_utf8(on_host(*c.expected)))
                   : std::nullopt;

    EXPECT_EQ(as_path(find_qaac(custom, PLATFORM_WINDOWS, app_dir())), expected);

    const auto choice = select_encoder(custom, PLATFORM_WINDOWS, std::nullopt, app_dir());
    if (expected) {
        EXPECT_EQ(as_choice(choice), (Choice{"qaac", *expected}));
    } else {
        EXPECT_EQ(choice, std::nullopt);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, QaacTest, ::testing::Values(
    QaacCase{"CustomFileOfAnyName", "{root}/custom dir ü/my encoder.bin",
             {"custom dir ü/my encoder.bin", "app/qaac/qaac64.exe", "bin1/qaac{exe}"},
             "custom dir ü/my encoder.bin"},
    QaacCase{"CustomFolderPrefersQaac64", "{root}/custom dir ü",
             {"custom dir ü/qaac.exe", "custom dir ü/qaac64.exe", "app/qaac/qaac64.exe"},
             "custom dir ü/qaac64.exe"},
    QaacCase{"CustomFolderWithBlanksAround", " \t{root}/custom dir ü  ",
             {"custom dir ü/qaac.exe", "app/qaac/qaac64.exe"},
             "custom dir ü/qaac.exe"},
    QaacCase{"CustomFolderSkipsFolderNamedQaac64", "{root}/custom dir ü",
             {"custom dir ü/qaac64.exe/", "custom dir ü/qaac.exe"},
             "custom dir ü/qaac.exe"},
    QaacCase{"CustomFolderWithoutQaacFallsThrough", "{root}/custom dir ü",
             {"custom dir ü/other.exe", "app/qaac/qaac.exe"},
             "app/qaac/qaac.exe"},
    QaacCase{"NonexistentCustomIsIgnored", "{root}/nowhere/qaac64.exe",
             {"app/qaac/qaac.exe", "bin1/qaac{exe}"},
             "app/qaac/qaac.exe"},
    QaacCase{"BlankCustomIsIgnored", "   ",
             {"bin1/qaac64{exe}"},
             "bin1/qaac64{exe}"},
    QaacCase{"ApplicationFolderPrefersQaac64", "",
             {"app/qaac/qaac.exe", "app/qaac/qaac64.exe", "bin1/qaac{exe}"},
             "app/qaac/qaac64.exe"},
    QaacCase{"PathAsksForQaacBeforeQaac64", "",
             {"bin1/qaac64{exe}", "bin2/qaac{exe}"},
             "bin2/qaac{exe}"},
    QaacCase{"PathQaac64Alone", "",
             {"bin2/qaac64{exe}"},
             "bin2/qaac64{exe}"},
    QaacCase{"NothingAnywhere", "{root}/nowhere",
             {"app/qaac/", "custom dir ü/"},
             std::nullopt}),
    CaseName());
// clang-format on

TEST_F(DiscoveryTest, QaacIsOnlyLookedForOnWindows) {
    const std::string custom = make_program(root() / "custom" / "qaac64.exe");
    make_program(app_dir() / "qaac" / "qaac64.exe");
    make_program(bin1() / host_exe("qaac"));

    for (const auto platform : {PLATFORM_LINUX, PLATFORM_MACOS}) {
        SCOPED_TRACE(platform);
        EXPECT_EQ(find_qaac(custom, platform, app_dir()), std::nullopt);
        EXPECT_EQ(find_qaac(std::nullopt, platform, app_dir()), std::nullopt);
    }
}

// --- the macOS encoder ----------------------------------------------------------------

TEST_F(DiscoveryTest, MacWithoutAfconvertChoosesNothing) {
    if (fs::exists("/usr/bin/afconvert")) {
        GTEST_SKIP() << "this machine has /usr/bin/afconvert";
    }
    // An ffmpeg with libfdk_aac is no stand-in for afconvert.
    const std::string ffmpeg = install_fake(Fake::with_libfdk, bin1() / host_exe("ffmpeg"));

    EXPECT_EQ(find_afconvert(PLATFORM_MACOS), "/usr/bin/afconvert");
    EXPECT_EQ(select_encoder("", PLATFORM_MACOS, std::nullopt, app_dir()), std::nullopt);
    EXPECT_EQ(runs_of(ffmpeg), 0);
}

// (On macOS only: afconvert is looked up by Qt's own reading of PATH, which is not what
// Windows holds when a folder's name has letters outside the ANSI code page.)
#if !defined(_WIN32)
TEST_F(DiscoveryTest, MacChoosesAfconvertFromThePath) {
    const std::string afconvert = make_program(bin2() / host_exe("afconvert"));

    EXPECT_EQ(as_choice(select_encoder("", PLATFORM_MACOS, std::nullopt, app_dir())),
              (Choice{"afconvert", test::from_utf8(afconvert)}));
}
#endif

// --- encoder_missing_message ----------------------------------------------------------

TEST(EncoderMissingMessage, NamesThePlatformsEncoder) {
    struct Case {
        std::string_view platform;
        std::string message;
    };
    const Case cases[] = {
        {PLATFORM_LINUX,
         "ffmpeg with libfdk_aac required. Install via your distro's non-free repo "
         "(Ubuntu/Debian: deb-multimedia, Fedora: RPM Fusion nonfree, Arch: AUR ffmpeg-full)."},
        {PLATFORM_WINDOWS, "qaac required on Windows. Install qaac then click Setup."},
        {PLATFORM_MACOS, "afconvert not found"},
        {"freebsd", "afconvert not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoder_missing_message(c.platform), c.message) << c.platform;
    }
}

}  // namespace
}  // namespace vandrel
