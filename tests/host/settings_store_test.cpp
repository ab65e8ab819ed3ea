#include "host/settings_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "support/file_times.h"
#include "support/scratch.h"
#include "support/write_limit.h"

namespace vandrel {

void PrintTo(const Settings& s, std::ostream* os) {
    *os << settings_record(s);
}

namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::write_file;

const std::string DEFAULT_LINES =
    "[settings]\n"
    "sp_per_min = 0\n"
    "isp_per_min = 0\n"
    "step = 0.1\n"
    "mode = album\n"
    "dry_run = 0\n"
    "output_dir = \n"
    "qaac_path = \n"
    "log_enabled = 1\n"
    "\n";
// The delivery options follow in a section of their own, so that the eight lines above
// stay exactly as they were; at their defaults the section is left out.

std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Settings that differ from the defaults in the named way.
template <class Change>
Settings defaults_but(Change change) {
    Settings s;
    change(s);
    return s;
}

TEST(SettingsFile, DefaultsWriteTheTenLinesWithThePlatformsLineEnds) {
    EXPECT_EQ(settings_text(Settings{}, PLATFORM_LINUX), DEFAULT_LINES);
    EXPECT_EQ(settings_text(Settings{}, PLATFORM_MACOS), DEFAULT_LINES);
    EXPECT_EQ(settings_text(Settings{}, PLATFORM_WINDOWS), with_crlf(DEFAULT_LINES));

    ScratchDir dir;
    save_settings(Settings{}, settings_path(dir.path()), PLATFORM_WINDOWS);
    EXPECT_EQ(read_file(dir / "vandrel.ini"), with_crlf(DEFAULT_LINES));
}

// Any one delivery option off its default brings the whole section, every key in it.
TEST(SettingsFile, OneDeliveryOptionOffItsDefaultWritesTheWholeSection) {
    const std::string defaults_section =
        "[delivery]\nkeep_metadata = 0\ndither = off\nverify = 0\nceiling_db = 0\n"
        "all_cores = 0\ncodecs = aac\nalso_check = \n\n";
    struct Case {
        const char* name;
        void (*change)(DeliverySettings&);
        std::string from, to;  // the line that differs from the section above
    };
    const Case cases[] = {
        {"verify", [](DeliverySettings& d) { d.verify = true; }, "verify = 0", "verify = 1"},
        {"codecs",
         [](DeliverySettings& d) {
             d.codecs = {"aac", "mp3"};
         },
         "codecs = aac", "codecs = aac,mp3"},
        {"search without aac", [](DeliverySettings& d) { d.codecs = {"opus"}; }, "codecs = aac",
         "codecs = opus"},
        {"also check",
         [](DeliverySettings& d) {
             d.also_check = {"opus", "vorbis"};
         },
         "also_check = ", "also_check = opus,vorbis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        c.change(s.delivery);
        std::string expected = defaults_section;
        expected.replace(expected.find(c.from + "\n"), c.from.size(), c.to);
        EXPECT_EQ(settings_text(s, PLATFORM_LINUX), DEFAULT_LINES + expected);
        EXPECT_EQ(parse_settings(settings_text(s, PLATFORM_WINDOWS)), s);
    }
}

TEST(SettingsFile, WritesEveryOptionInItsForm) {
    const Settings s{
        "2.5",      "abc", "0.25",
        false,      true,  "/music/out",
        "C:\\qaac", false, {false, true, true, "-1.5", true, {"mp3", "aac"}, {"vorbis"}}};
    EXPECT_EQ(settings_text(s, PLATFORM_LINUX),
              "[settings]\nsp_per_min = 2.5\nisp_per_min = abc\nstep = 0.25\nmode = track\n"
              "dry_run = 1\noutput_dir = /music/out\nqaac_path = C:\\qaac\nlog_enabled = 0\n\n"
              "[delivery]\nkeep_metadata = 0\ndither = tpdf\nverify = 1\nceiling_db = -1.5\n"
              "all_cores = 1\ncodecs = mp3,aac\n"
              "also_check = vorbis\n\n");
    EXPECT_EQ(parse_settings(settings_text(s, PLATFORM_WINDOWS)), s);
}

struct LoadCase {
    const char* name;
    std::string text;
    std::optional<Settings> expected;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoadTest, ReadsTheSection) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_settings(c.text), c.expected);

    ScratchDir dir;
    write_file(dir / "vandrel.ini", c.text);
    EXPECT_EQ(load_settings(dir / "vandrel.ini"), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoadTest, ::testing::Values(
    LoadCase{"TrackMode",           "[settings]\nmode = track\n",     defaults_but([](Settings& s) { s.album = false; })},
    LoadCase{"AlbumOnlyExactly",    "[settings]\nmode = Album\n",     defaults_but([](Settings& s) { s.album = false; })},
    LoadCase{"EmptyModeIsTrack",    "[settings]\nmode =\n",           defaults_but([](Settings& s) { s.album = false; })},
    LoadCase{"LogOnOnlyForOne",     "[settings]\nlog_enabled = true\n", defaults_but([](Settings& s) { s.log_enabled = false; })},
    LoadCase{"LogYesIsOff",         "[settings]\nlog_enabled = yes\n", defaults_but([](Settings& s) { s.log_enabled = false; })},
    LoadCase{"LogZero",             "[settings]\nlog_enabled = 0\n",  defaults_but([](Settings& s) { s.log_enabled = false; })},
    LoadCase{"DryRunOne",           "[settings]\ndry_run = 1\n",      defaults_but([](Settings& s) { s.dry_run = true; })},
    LoadCase{"DryRunTrueIsOff",     "[settings]\ndry_run = true\n",   Settings{}},
    LoadCase{"SectionOnly",         "[settings]\n",                   Settings{}},
    LoadCase{"SectionOnlyNoLineEnd", "[settings]",                    Settings{}},
    LoadCase{"NoSettingsSection",   "[other]\nmode = track\n",        std::nullopt},
    LoadCase{"SectionNameExact",    "[Settings]\nmode = track\n",     std::nullopt},
    LoadCase{"EmptyFile",           "",                               std::nullopt},
    LoadCase{"AnyOrderAnyLineEnd",
        "[settings]\r\nlog_enabled = 0\r\nqaac_path = q\routput_dir = o\nstep = 3\r\ndry_run = 1\r\n"
        "mode = track\r\nisp_per_min = 2\r\nsp_per_min = 1\r\n\r\n",
        Settings{"1", "2", "3", false, true, "o", "q", false, {}}},
    LoadCase{"ValueAfterTheFirstEqualsTrimmed",
        "[settings]\n  output_dir\t=   a = b == c  \t\nstep=0.5\nsp_per_min =\n",
        defaults_but([](Settings& s) { s.output_dir = "a = b == c"; s.step = "0.5"; s.sp_per_min = ""; })},
    LoadCase{"TextsAreNotChecked",  "[settings]\nstep = abc\nsp_per_min = -1\n",
        defaults_but([](Settings& s) { s.step = "abc"; s.sp_per_min = "-1"; })},
    LoadCase{"OtherKeysAndSectionsIgnored",
        "[top]\nmode = track\n[settings]\nunknown = 1\nstep = 2\n[later]\nstep = 9\n",
        defaults_but([](Settings& s) { s.step = "2"; })},
    LoadCase{"KeysInAnyLetterCase", "[settings]\nSTEP = 2\nDry_Run = 1\n",
        defaults_but([](Settings& s) { s.step = "2"; s.dry_run = true; })},
    LoadCase{"LastOfARepeatedKeyCounts", "[settings]\nstep = 1\nstep = 2\n[settings]\nsp_per_min = 4\n",
        defaults_but([](Settings& s) { s.step = "2"; s.sp_per_min = "4"; })},
    LoadCase{"DeliveryKeys",
        "[settings]\n[delivery]\nkeep_metadata = 0\ndither = tpdf\nverify = 1\nceiling_db = -1\nall_cores = 1\n"
        "open_folder = /m\n",  // where the Open dialog was, as earlier versions wrote it: no setting
        defaults_but([](Settings& s) { s.delivery = {false, true, true, "-1", true, {"aac"}, {}}; })},
    LoadCase{"DeliveryUnknownValuesAreDefaults",
        "[settings]\n[delivery]\nkeep_metadata = no\ndither = on\nverify = yes\n",
        defaults_but([](Settings& s) { s.delivery.keep_metadata = true; })},
    // Names are kept as written, blanks and empty names aside; which are known is for
    // the window to judge. An empty list stays empty.
    LoadCase{"CodecLists",
        "[settings]\n[delivery]\ncodecs = mp3 , wma,,aac,\nalso_check = Opus\n",
        defaults_but([](Settings& s) { s.delivery.codecs = {"mp3", "wma", "aac"}; s.delivery.also_check = {"Opus"}; })},
    LoadCase{"EmptyCodecList",      "[settings]\n[delivery]\ncodecs =\n",
        defaults_but([](Settings& s) { s.delivery.codecs = {}; })},
    LoadCase{"CommentsAndBom",      "\xEF\xBB\xBF# saved by hand\n; note\n[settings]\n  # step = 9\nstep = 2\n",
        defaults_but([](Settings& s) { s.step = "2"; })}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(SettingsFile, UnparsableFilesFailToLoad) {
    const char* const texts[] = {
        "mode = track\n[settings]\n",         // a key before any section
        "[settings]\nmode track\n",           // a line that is no key = value
        "[other]\njust words\n[settings]\n",  // anywhere in the file
        "[settings\nmode = track\n",          // an unclosed section header
    };
    ScratchDir dir;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_settings(text), SettingsError);
        write_file(dir / "vandrel.ini", text);
        EXPECT_THROW(load_settings(dir / "vandrel.ini"), SettingsError);
    }
}

TEST(SettingsFile, AMissingOrUnreadableFileMeansNoChange) {
    ScratchDir dir;
    EXPECT_EQ(load_settings(dir / "vandrel.ini"), std::nullopt);
    fs::create_directories(dir / "folder.ini");
    EXPECT_EQ(load_settings(dir / "folder.ini"), std::nullopt);
    // A FIFO would block the read (and the window with it) until something wrote to it.
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    EXPECT_EQ(load_settings(dir / "fifo.ini"), std::nullopt);
}

// Values stored and read back unchanged; ordinary ones are written exactly as they are.
struct RoundTripCase {
    const char* name;
    std::string value;
    std::optional<std::string> written;  // the line's value when it is not the value itself
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SettingsRoundTripTest, ValueReadsBackExactly) {
    const auto& c = GetParam();
    for (const auto platform : {PLATFORM_LINUX, PLATFORM_WINDOWS}) {
        SCOPED_TRACE(platform);
        const Settings saved = defaults_but([&](Settings& s) {
            s.output_dir = c.value;
            s.qaac_path = c.value;
            s.step = c.value;
        });
        ScratchDir dir;
        save_settings(saved, dir / "vandrel.ini", platform);
        EXPECT_EQ(load_settings(dir / "vandrel.ini"), saved);

        const std::string eol = platform == PLATFORM_WINDOWS ? "\r\n" : "\n";
        const std::string text = read_file(dir / "vandrel.ini");
        EXPECT_THAT(text, ::testing::HasSubstr(eol + "output_dir = " + c.written.value_or(c.value) +
                                               eol + "qaac_path = "));
        // Still ten lines: no value spills onto a line of its own.
        const auto count = [&](char ch) { return std::count(text.begin(), text.end(), ch); };
        EXPECT_EQ(count('\n'), 10);  // one value per line
        EXPECT_EQ(count('\r'), platform == PLATFORM_WINDOWS ? 10 : 0);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SettingsRoundTripTest, ::testing::Values(
    RoundTripCase{"Percent",            "100% %(step)s %%",            std::nullopt},
    RoundTripCase{"SemicolonAndHash",   "a ; not a comment # nor this", std::nullopt},
    RoundTripCase{"LeadingHash",        "#1 ;2",                       std::nullopt},
    RoundTripCase{"Equals",             "a=b = c",                     std::nullopt},
    RoundTripCase{"Quotes",             "\"C:\\My Music\" 'x' \"",     std::nullopt},
    RoundTripCase{"WindowsPath",        "C:\\new\\table\\x.exe",       std::nullopt},
    RoundTripCase{"UncPath",            "\\\\server\\share\\n",        std::nullopt},
    RoundTripCase{"SectionLike",        "[settings]",                  std::nullopt},
    RoundTripCase{"NonAscii",           "D:\\M\xC3\xA4rchen \xE6\x9D\xB1\xE4\xBA\xAC", std::nullopt},
    RoundTripCase{"LineBreak",          "D:\\out\nmode = track",       "@\"D:\\\\out\\nmode = track\""},
    RoundTripCase{"CrLfAndBlanks",      "  a\r\n b \n",                "@\"  a\\r\\n b \\n\""},
    RoundTripCase{"OnlyALineFeed",      "\n",                          "@\"\\n\""},
    RoundTripCase{"MarkerAtTheStart",   "@\"quoted\"",                 "@\"@\"quoted\"\""},
    RoundTripCase{"MarkerAlone",        "@\"",                         "@\"@\"\""},
    RoundTripCase{"AtSignAlone",        "@ \"x\"",                     std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(SettingsFile, BlanksAroundAnOrdinaryValueAreLost) {
    const Settings saved = defaults_but([](Settings& s) { s.output_dir = "  /music  "; });
    EXPECT_EQ(parse_settings(settings_text(saved))->output_dir, "/music");
}

TEST(SettingsFile, AWindowsQaacPathSurvivesLoadAndSaveElsewhere) {
    const std::string windows_text = with_crlf(
        "[settings]\nsp_per_min = 0\nisp_per_min = 0\nstep = 0.1\nmode = album\n"
        "dry_run = 0\noutput_dir = \n"
        "qaac_path = C:\\Program Files (x86)\\qaac 2.82\\qaac64.exe\n"
        "log_enabled = 1\n\n");
    ScratchDir dir;
    write_file(dir / "vandrel.ini", windows_text);
    const auto loaded = load_settings(dir / "vandrel.ini");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->qaac_path, "C:\\Program Files (x86)\\qaac 2.82\\qaac64.exe");

    save_settings(*loaded, dir / "vandrel.ini", PLATFORM_LINUX);
    const std::string saved = read_file(dir / "vandrel.ini");
    EXPECT_EQ(with_crlf(saved), windows_text);
}

TEST(SettingsFile, AFailedSaveLeavesTheEarlierFile) {
    ScratchDir dir;
    const fs::path file = settings_path(dir.path());
    const Settings earlier = defaults_but([](Settings& s) { s.output_dir = "/earlier"; });
    save_settings(earlier, file);
    const std::string before = read_file(file);

    const Settings later = defaults_but([](Settings& s) { s.output_dir = "/later/and/longer"; });
    bool refused = false;
    {
        // Enough for part of the new text, not for all of it.
        const test::ScopedWriteLimit full_disk(40);
        try {
            save_settings(later, file);
        } catch (const SettingsError&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    // A value the encoding cannot hold is refused before the file is touched.
    const Settings unencodable = defaults_but([](Settings& s) { s.qaac_path = "bad \xFF bytes"; });
    EXPECT_THROW(save_settings(unencodable, file), SettingsError);
    EXPECT_EQ(read_file(file), before);

    EXPECT_THROW(save_settings(later, dir / "missing" / "vandrel.ini"), SettingsError);
}

TEST(SettingsFile, SaveKeepsTheFilesPermissions) {
    ScratchDir dir;
    const fs::path file = settings_path(dir.path());
    write_file(file, "[settings]\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    save_settings(Settings{}, file);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(file), DEFAULT_LINES);
}

TEST(SettingsRecord, ListsThePairsAsWrittenWithQuotesEscaped) {
    EXPECT_EQ(settings_record(Settings{}),
              "{'sp_per_min': '0', 'isp_per_min': '0', 'step': '0.1', 'mode': 'album', "
              "'dry_run': '0', 'output_dir': '', 'qaac_path': '', 'log_enabled': '1'}");
    const Settings odd{"1", "2", "it's", false, true, "C:\\out\nnext", "\"q\"\t\x01", false, {}};
    EXPECT_EQ(settings_record(odd),
              "{'sp_per_min': '1', 'isp_per_min': '2', 'step': 'it\\'s', 'mode': 'track', "
              "'dry_run': '1', 'output_dir': 'C:\\\\out\\nnext', 'qaac_path': '\"q\"\\t\\x01', "
              "'log_enabled': '0'}");
}

// --- where the settings and the log live ------------------------------------------------

#if defined(__linux__)
// Under /proc not even root can create a file, so this stands for an application folder
// in a root-owned prefix whoever runs the tests.
const fs::path NO_FILES_HERE = "/proc/self";

TEST(SettingsPlace, AFolderThatTakesNoFilesSendsSettingsAndLogToTheUsersFolders) {
    ScratchDir home("vandrel home 'x' %-");
    const test::ScopedEnv home_env("HOME", home.path().string());
    struct Case {
        const char* name;
        std::optional<std::string> config_home, state_home;
        fs::path config, state;
    };
    const Case cases[] = {
        {"XDG folders set", (home / "cfg").string(), (home / "st").string(), home / "cfg",
         home / "st"},
        {"their defaults", std::nullopt, std::nullopt, home / ".config", home / ".local/state"},
        {"relative values are ignored", "cfg", "st", home / ".config", home / ".local/state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnv config_env("XDG_CONFIG_HOME", c.config_home);
        const test::ScopedEnv state_env("XDG_STATE_HOME", c.state_home);
        EXPECT_EQ(settings_path(NO_FILES_HERE), c.config / "vandrel" / "vandrel.ini");
        EXPECT_EQ(writable_home(NO_FILES_HERE, user_state_dir), c.state / "vandrel");
        // Both folders exist, so the first save and the log's open succeed.
        EXPECT_TRUE(fs::is_directory(c.config / "vandrel"));
        EXPECT_TRUE(fs::is_directory(c.state / "vandrel"));
        save_settings(Settings{}, settings_path(NO_FILES_HERE), PLATFORM_LINUX);
        EXPECT_EQ(read_file(c.config / "vandrel" / "vandrel.ini"), DEFAULT_LINES);
    }
}

TEST(SettingsPlace, AFolderThatTakesFilesKeepsThemBesideTheProgram) {
    ScratchDir app("vandrel app 'x' %-");
    const test::ScopedEnv config_env("XDG_CONFIG_HOME", (app / "never").string());
    EXPECT_EQ(settings_path(app.path()), app / "vandrel.ini");
    EXPECT_FALSE(fs::exists(app / "never"));
    // The probe leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(app.path()));
}

TEST(SettingsPlace, CanCreateFilesIn) {
    ScratchDir dir;
    EXPECT_TRUE(can_create_files_in(dir.path()));
    EXPECT_FALSE(can_create_files_in(NO_FILES_HERE));
    EXPECT_FALSE(can_create_files_in(dir / "missing"));
    write_file(dir / "a file", "");
    EXPECT_FALSE(can_create_files_in(dir / "a file"));
}
#endif

}  // namespace
}  // namespace vandrel
