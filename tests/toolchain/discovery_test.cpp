#include "toolchain/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_audio.h"
#include "toolchain/commands.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;

// Fake ffmpegs from the tools folder; each appends a line to "<its path>.runs" per run.
const std::string WITH_LIBFDK = "ffmpeg_with_libfdk.sh";
const std::string WITHOUT_LIBFDK = "ffmpeg_without_libfdk.sh";
const std::string LIBFDK_ON_STDERR = "ffmpeg_libfdk_on_stderr.sh";
const std::string SLOW_ENCODER_LIST = "ffmpeg_slow_encoders.sh";

void make_executable(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::add);
}

// Puts a copy of the fake tool `fake` at `target`, executable, and returns its path.
std::string install_fake(const std::string& fake, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(VANDREL_FAKE_TOOLS) / fake, target,
                  fs::copy_options::overwrite_existing);
    make_executable(target);
    return target.string();
}

// A program that is only looked for, never run.
std::string make_program(const fs::path& target) {
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "#!/bin/sh\nexit 0\n";
    make_executable(target);
    return target.string();
}

// How many times a fake ffmpeg has been started.
int runs_of(const std::string& fake_exe) {
    std::ifstream log(fake_exe + ".runs");
    int runs = 0;
    for (std::string line; std::getline(log, line);) {
        ++runs;
    }
    return runs;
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
// program of the machine is found.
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
    ScratchDir root_;
    ScopedEnv path_env_{"PATH", (root_ / "bin1").string() + ":" + (root_ / "bin2").string()};
};

// --- bundled_path --------------------------------------------------------------------

TEST_F(DiscoveryTest, BundledPathNeedsAnEntryInTheResourceDirectory) {
    fs::create_directories(resources() / "folder entry");
    make_program(resources() / "ffmpeg");

    EXPECT_EQ(bundled_path("ffmpeg", resources()), (resources() / "ffmpeg").string());
    EXPECT_EQ(bundled_path("folder entry", resources()), (resources() / "folder entry").string());
    EXPECT_EQ(bundled_path("ffmpeg.exe", resources()), std::nullopt);
    // Not packaged: nothing, whatever lies around.
    EXPECT_EQ(bundled_path("ffmpeg", std::nullopt), std::nullopt);
}

// --- find_ffmpeg and the Linux encoder ------------------------------------------------

enum class Found { on_path, resource };

struct LinuxFfmpegCase {
    const char* name;
    std::optional<std::string> on_path;   // fake placed on the PATH as "ffmpeg"
    std::optional<std::string> resource;  // fake placed in the resource directory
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
    LinuxFfmpegCase{"PathWithLibfdkBeatsResource",          WITH_LIBFDK,    WITH_LIBFDK,    Found::on_path,    true},
    LinuxFfmpegCase{"ResourceBeatsPathWithoutLibfdk",       WITHOUT_LIBFDK, WITH_LIBFDK,    Found::resource,   true},
    LinuxFfmpegCase{"ResourceWithoutLibfdkIsNoEncoder",     WITHOUT_LIBFDK, WITHOUT_LIBFDK, Found::resource,   false},
    LinuxFfmpegCase{"PathWithLibfdkAlone",                  WITH_LIBFDK,    std::nullopt,   Found::on_path,    true},
    LinuxFfmpegCase{"PathWithoutLibfdkAloneIsNoEncoder",    WITHOUT_LIBFDK, std::nullopt,   Found::on_path,    false},
    LinuxFfmpegCase{"ResourceAlone",                        std::nullopt,   WITH_LIBFDK,    Found::resource,   true}),
    CaseName());
// clang-format on

TEST_F(DiscoveryTest, LinuxWithoutAnyFfmpegGivesTheBareNameAndKeepsItsNo) {
    EXPECT_EQ(find_ffmpeg(PLATFORM_LINUX, std::nullopt), "ffmpeg");
    EXPECT_EQ(select_encoder("", PLATFORM_LINUX, std::nullopt, app_dir()), std::nullopt);

    // An ffmpeg with libfdk_aac that appears later is found by path, but the bare name
    // keeps the answer it got when nothing could be started.
    const std::string installed = install_fake(WITH_LIBFDK, bin1() / "ffmpeg");
    EXPECT_FALSE(ffmpeg_has_libfdk_aac("ffmpeg"));
    EXPECT_EQ(runs_of(installed), 0);
    EXPECT_EQ(find_ffmpeg(PLATFORM_LINUX, std::nullopt), installed);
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
    const std::string path_ffmpeg = c.on_path ? install_fake(WITH_LIBFDK, bin1() / "ffmpeg") : "";
    const std::string resource_ffmpeg =
        c.resource_name ? install_fake(WITH_LIBFDK, resources() / *c.resource_name) : "";
    std::string expected = "ffmpeg";
    if (c.on_path || c.resource_name) {
        expected = c.found == Found::on_path ? path_ffmpeg : resource_ffmpeg;
    }

    EXPECT_EQ(find_ffmpeg(c.platform, resources()), expected);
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
    std::string fake;
    bool has_libfdk;
};

class ProbeTest : public DiscoveryTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, AnswersFromTheEncoderListOncePerPath) {
    const auto& c = GetParam();
    const std::string ffmpeg = install_fake(c.fake, root() / "tools" / "ffmpeg");

    EXPECT_EQ(ffmpeg_has_libfdk_aac(ffmpeg), c.has_libfdk);
    EXPECT_EQ(ffmpeg_has_libfdk_aac(ffmpeg), c.has_libfdk);
    EXPECT_EQ(runs_of(ffmpeg), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ProbeTest, ::testing::Values(
    ProbeCase{"ListsLibfdk",                  WITH_LIBFDK,      true},
    ProbeCase{"ListsOtherEncodersOnly",       WITHOUT_LIBFDK,   false},
    ProbeCase{"NamesLibfdkOnStderrAndFails",  LIBFDK_ON_STDERR, true}),
    CaseName());
// clang-format on

TEST_F(DiscoveryTest, ProbeOfAMissingProgramAnswersNoAndKeepsIt) {
    const fs::path target = root() / "later" / "ffmpeg";
    EXPECT_FALSE(ffmpeg_has_libfdk_aac(target.string()));

    const std::string installed = install_fake(WITH_LIBFDK, target);
    EXPECT_FALSE(ffmpeg_has_libfdk_aac(installed));
    EXPECT_EQ(runs_of(installed), 0);
}

TEST_F(DiscoveryTest, ProbeOfAHangingFfmpegTimesOutToAKeptNo) {
    // The fake prints libfdk_aac before it hangs: only the time limit makes this a no.
    const std::string ffmpeg = install_fake(SLOW_ENCODER_LIST, root() / "slow" / "ffmpeg");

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
            text.replace(at, placeholder.size(), root().string());
        }
        return text;
    }
};

TEST_P(QaacTest, SearchesCustomThenApplicationFolderThenPath) {
    const auto& c = GetParam();
    for (const auto& entry : c.entries) {
        if (entry.ends_with('/')) {
            fs::create_directories(root() / entry);
        } else {
            make_program(root() / entry);
        }
    }
    const std::string custom = custom_text(c.custom);
    const auto expected =
        c.expected ? std::optional<std::string>((root() / *c.expected).string()) : std::nullopt;

    EXPECT_EQ(find_qaac(custom, PLATFORM_WINDOWS, app_dir()), expected);

    const auto choice = select_encoder(custom, PLATFORM_WINDOWS, std::nullopt, app_dir());
    if (expected) {
        EXPECT_EQ(choice, (EncoderChoice{"qaac", *expected}));
    } else {
        EXPECT_EQ(choice, std::nullopt);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, QaacTest, ::testing::Values(
    QaacCase{"CustomFileOfAnyName", "{root}/custom dir/my encoder.bin",
             {"custom dir/my encoder.bin", "app/qaac/qaac64.exe", "bin1/qaac"},
             "custom dir/my encoder.bin"},
    QaacCase{"CustomFolderPrefersQaac64", "{root}/custom dir",
             {"custom dir/qaac.exe", "custom dir/qaac64.exe", "app/qaac/qaac64.exe"},
             "custom dir/qaac64.exe"},
    QaacCase{"CustomFolderWithBlanksAround", " \t{root}/custom dir  ",
             {"custom dir/qaac.exe", "app/qaac/qaac64.exe"},
             "custom dir/qaac.exe"},
    QaacCase{"CustomFolderSkipsFolderNamedQaac64", "{root}/custom dir",
             {"custom dir/qaac64.exe/", "custom dir/qaac.exe"},
             "custom dir/qaac.exe"},
    QaacCase{"CustomFolderWithoutQaacFallsThrough", "{root}/custom dir",
             {"custom dir/other.exe", "app/qaac/qaac.exe"},
             "app/qaac/qaac.exe"},
    QaacCase{"NonexistentCustomIsIgnored", "{root}/nowhere/qaac64.exe",
             {"app/qaac/qaac.exe", "bin1/qaac"},
             "app/qaac/qaac.exe"},
    QaacCase{"BlankCustomIsIgnored", "   ",
             {"bin1/qaac64"},
             "bin1/qaac64"},
    QaacCase{"ApplicationFolderPrefersQaac64", "",
             {"app/qaac/qaac.exe", "app/qaac/qaac64.exe", "bin1/qaac"},
             "app/qaac/qaac64.exe"},
    QaacCase{"PathAsksForQaacBeforeQaac64", "",
             {"bin1/qaac64", "bin2/qaac"},
             "bin2/qaac"},
    QaacCase{"PathQaac64Alone", "",
             {"bin2/qaac64"},
             "bin2/qaac64"},
    QaacCase{"NothingAnywhere", "{root}/nowhere",
             {"app/qaac/", "custom dir/"},
             std::nullopt}),
    CaseName());
// clang-format on

TEST_F(DiscoveryTest, QaacIsOnlyLookedForOnWindows) {
    const std::string custom = make_program(root() / "custom" / "qaac64.exe");
    make_program(app_dir() / "qaac" / "qaac64.exe");
    make_program(bin1() / "qaac");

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
    const std::string ffmpeg = install_fake(WITH_LIBFDK, bin1() / "ffmpeg");

    EXPECT_EQ(find_afconvert(PLATFORM_MACOS), "/usr/bin/afconvert");
    EXPECT_EQ(select_encoder("", PLATFORM_MACOS, std::nullopt, app_dir()), std::nullopt);
    EXPECT_EQ(runs_of(ffmpeg), 0);
}

TEST_F(DiscoveryTest, MacChoosesAfconvertFromThePath) {
    const std::string afconvert = make_program(bin2() / "afconvert");

    EXPECT_EQ(select_encoder("", PLATFORM_MACOS, std::nullopt, app_dir()),
              (EncoderChoice{"afconvert", afconvert}));
}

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
