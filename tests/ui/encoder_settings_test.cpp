// The window's ENCODER section, settings file and desktop entry as wired at construction:
// the status line (checked off the UI thread, newest result only), the Windows qaac row and
// its Setup, loading and saving "vandrel.ini", and the Linux desktop entry under $HOME.

#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/app_paths.h"
#include "host/desktop_entry.h"
#include "ui/looks.h"
#include "ui/palette.h"
#include "window_fixture.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string NO_QAAC = "qaac not found -- required on Windows. Install qaac then click Setup.";

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

QPushButton* button(QWidget& root, const QString& text) {
    for (auto* b : root.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// A window built when the test says so, for a given platform, with its own application
// folder (settings file, "qaac" folder), home, PATH and Apple runtime locations.
class HostedWindowTest : public ::testing::Test {
protected:
    HostedWindowTest() : log_start_(fs::file_size(ui_test_log())) {
        fs::create_directories(bin());
        fs::create_directories(app_dir());
    }
    ~HostedWindowTest() override {
        app_.reset();
        root_.reset();
        set_logging_enabled(true);
    }

    fs::path bin() const { return scratch_ / "bin"; }
    fs::path app_dir() const { return scratch_ / "app"; }
    fs::path home() const { return scratch_ / "home"; }
    fs::path apple_runtime() const {
        return scratch_ / "Common Files" / "Apple" / "Apple Application Support";
    }

    void build(std::string_view platform, const fs::path& app_folder = {}) {
        app_.reset();
        root_ = std::make_unique<QWidget>();
        app_ = std::make_unique<VandrelApp>(
            root_.get(), WindowHost{platform, app_folder.empty() ? app_dir() : app_folder, {}});
        root_->show();
        QApplication::processEvents();
    }

    // A fake qaac64.exe in `folder` (see tools/qaac_check.sh); with `toolbox` its check
    // passes.
    std::string qaac(const fs::path& folder, bool toolbox) const {
        fs::create_directories(folder);
        const fs::path exe = folder / "qaac64.exe";
        fs::copy_file(std::string(VANDREL_UI_TOOLS) + "/qaac_check.sh", exe);
        if (toolbox) write(folder / "CoreAudioToolbox.dll", "MZ toolbox");
        return exe.string();
    }
    static std::string qaac_ok(const fs::path& folder) {
        return "qaac OK -- CoreAudioToolbox 7.10.9.0 (" + folder.filename().string() + ")";
    }
    static int runs(const std::string& exe) {
        return static_cast<int>(read_lines(exe + ".runs").size());
    }

    std::string hint() const { return app_->encoder_band.encoder_hint->text().toStdString(); }
    QColor hint_colour() const {
        app_->encoder_band.encoder_hint->ensurePolished();
        return app_->encoder_band.encoder_hint->palette().color(QPalette::WindowText);
    }
    bool hint_becomes(const std::string& text) {
        return wait_until([&] { return hint() == text; }, std::chrono::seconds(15));
    }
    std::string log() const { return read_text(ui_test_log()).substr(log_start_); }
    QColor shown(QWidget* widget, QPoint where) {
        QApplication::processEvents();
        return root_->grab().toImage().pixelColor(widget->mapTo(root_.get(), where));
    }

    ScratchDir scratch_;
    ScopedEnv path_env_{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"};
    ScopedEnv home_env_{"HOME", (scratch_ / "home").string()};
    ScopedEnv apple_env_[4] = {{"CommonProgramFiles", (scratch_ / "Common Files").string()},
                               {"CommonProgramFiles(x86)", std::nullopt},
                               {"ProgramFiles", std::nullopt},
                               {"ProgramFiles(x86)", std::nullopt}};
    std::uintmax_t log_start_;
    std::unique_ptr<QWidget> root_;
    std::unique_ptr<VandrelApp> app_;
};

// ---- the status line ---------------------------------------------------------------------

struct LinuxCase {
    const char* fake;
    bool libfdk;
};

class LinuxStatusLineTest : public HostedWindowTest,
                            public ::testing::WithParamInterface<LinuxCase> {};

TEST_P(LinuxStatusLineTest, FilledAfterLayoutInItsColour) {
    const fs::path ffmpeg = bin() / "ffmpeg";
    fs::copy_file(std::string(VANDREL_FAKE_TOOLS) + "/" + GetParam().fake, ffmpeg);
    build(PLATFORM_LINUX);
    const std::string expected =
        GetParam().libfdk
            ? "Linux: ffmpeg + libfdk_aac (" + ffmpeg.string() + ")"
            : "Linux: ffmpeg lacks libfdk_aac -- install via distro non-free repo (see docs)";
    ASSERT_TRUE(hint_becomes(expected)) << hint();
    EXPECT_EQ(hint_colour(), QColor(GetParam().libfdk ? OK_GREEN : ERR_RED));
    // Neither a qaac row nor a notification of qaac_var off Windows.
    EXPECT_EQ(app_->encoder_band._qaac_entry, nullptr);
    EXPECT_EQ(app_->encoder_band._setup_btn, nullptr);
    const int probes = runs(ffmpeg.string());
    app_->encoder_band.qaac_var.set(QStringLiteral("C:\\qaac\\qaac64.exe"));
    QApplication::processEvents();
    EXPECT_EQ(runs(ffmpeg.string()), probes);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, LinuxStatusLineTest,
                         ::testing::Values(LinuxCase{"ffmpeg_with_libfdk.sh", true},
                                           LinuxCase{"ffmpeg_without_libfdk.sh", false}),
                         [](const auto& param_info) {
                             return std::string(param_info.param.libfdk ? "WithLibfdk"
                                                                        : "WithoutLibfdk");
                         });

TEST_F(HostedWindowTest, QaacRowOnWindowsOnly) {
    for (const std::string_view platform : {PLATFORM_LINUX, PLATFORM_MACOS, PLATFORM_WINDOWS}) {
        SCOPED_TRACE(std::string(platform));
        build(platform);
        const bool windows = platform == PLATFORM_WINDOWS;
        QLabel* label = nullptr;
        for (auto* l : root_->findChildren<QLabel*>())
            if (l->text() == "qaac path:") label = l;
        EXPECT_EQ(label != nullptr, windows);
        EXPECT_EQ(app_->encoder_band._qaac_entry != nullptr, windows);
        EXPECT_EQ(button(*root_, "Setup") != nullptr, windows);
        if (!windows) continue;
        EXPECT_EQ(label->width(), 70);
        EXPECT_EQ(app_->encoder_band._qaac_entry->placeholderText(), "auto-detect from PATH");
        ASSERT_NE(app_->encoder_band._setup_btn, nullptr);
        EXPECT_EQ(app_->encoder_band._setup_btn->text(), "Setup");
        EXPECT_EQ(app_->encoder_band._setup_btn->width(), 55);
        EXPECT_TRUE(hint_becomes(NO_QAAC)) << hint();
        EXPECT_EQ(hint_colour(), QColor(ERR_RED));

        // Browse... writes the chosen path into the entry; a cancelled chooser changes nothing.
        const std::string exe = qaac(scratch_ / "chosen", true);
        QString answer;
        app_->dialogs.choose_qaac_dialog = [&] { return answer; };
        QPushButton* browse = nullptr;
        for (auto* b : root_->findChildren<QPushButton*>())
            if (b->text() == "Browse..." &&
                b->parentWidget() == app_->encoder_band._setup_btn->parentWidget())
                browse = b;
        ASSERT_NE(browse, nullptr);
        browse->click();
        EXPECT_EQ(app_->encoder_band._qaac_entry->text(), "");
        answer = QString::fromStdString(exe);
        browse->click();
        EXPECT_EQ(app_->encoder_band._qaac_entry->text(), answer);
        EXPECT_TRUE(hint_becomes(qaac_ok(scratch_ / "chosen"))) << hint();
        EXPECT_EQ(hint_colour(), QColor(OK_GREEN));
    }
}

// Each write of the qaac path asks for a check; while a slow one runs the window goes on
// answering, and a result that a later write has overtaken is never shown.
TEST_F(HostedWindowTest, QaacPathWritesRefreshWithoutBlockingNewestResultOnly) {
    build(PLATFORM_WINDOWS);
    ASSERT_TRUE(hint_becomes(NO_QAAC)) << hint();
    const std::string slow = qaac(scratch_ / "slow", true);
    const std::string fast = qaac(scratch_ / "fast", true);
    write(slow + ".gated", "");
    write(fast + ".gated", "");

    // Typed key by key: of the texts on the way only the whole one leads to a qaac.
    QTest::keyClicks(app_->encoder_band._qaac_entry,
                     QString::fromStdString((scratch_ / "slow").string()));
    ASSERT_TRUE(wait_until([&] { return runs(slow) == 1; })) << "the check never started";
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(wait_until([&] { return ticked; }, std::chrono::seconds(1)));
    EXPECT_EQ(hint(), NO_QAAC);

    app_->encoder_band.qaac_var.set(QString::fromStdString(fast));
    write(slow + ".go", "");
    ASSERT_TRUE(wait_until([&] { return fs::exists(slow + ".done") && runs(fast) == 1; }));
    wait_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(hint(), NO_QAAC) << "the overtaken result was shown";
    write(fast + ".go", "");
    EXPECT_TRUE(hint_becomes(qaac_ok(scratch_ / "fast"))) << hint();
    // Every keystroke asked, but the overtaken requests never ran: one check of the slow
    // path, none of the paths on the way to it.
    EXPECT_EQ(runs(slow), 1);

    // A write of the same text is a write, and checks again.
    app_->encoder_band.qaac_var.set(QString::fromStdString(fast));
    EXPECT_TRUE(wait_until([&] { return runs(fast) == 2; }));
}

TEST_F(HostedWindowTest, ClosingDoesNotWaitForARunningCheck) {
    const std::string exe = qaac(app_dir() / "qaac", true);
    write(exe + ".gated", "");
    build(PLATFORM_WINDOWS);
    ASSERT_TRUE(wait_until([&] { return runs(exe) == 1; }));
    QElapsedTimer clock;
    clock.start();
    app_.reset();
    root_.reset();
    EXPECT_LT(clock.elapsed(), 5000);  // the check itself waits 10 s for qaac
    // Its result, when it comes, finds no window.
    write(exe + ".go", "");
    ASSERT_TRUE(wait_until([&] { return fs::exists(exe + ".done"); }));
    wait_until([] { return false; }, std::chrono::milliseconds(200));
}

TEST_F(HostedWindowTest, SetupShowsItsMessageThenAFreshCheck) {
    const fs::path folder = scratch_ / "qaac tools";
    const std::string exe = qaac(folder, false);
    write(apple_runtime() / "CoreAudioToolbox.dll", "MZ toolbox");
    write(apple_runtime() / "CoreFoundation.dll", "MZ foundation");
    build(PLATFORM_WINDOWS);
    app_->encoder_band.qaac_var.set(QString::fromStdString(exe));
    ASSERT_TRUE(hint_becomes("qaac found, Apple DLLs missing -- click Setup to copy from AAS"))
        << hint();
    EXPECT_EQ(hint_colour(), QColor(ERR_RED));
    const int checks = runs(exe);

    QElapsedTimer clock;
    clock.start();
    app_->encoder_band._setup_btn->click();
    EXPECT_EQ(hint(), "Copied 2 DLL(s) from Apple Application Support");
    EXPECT_EQ(hint_colour(), QColor(OK_GREEN));
    EXPECT_THAT(log(), HasSubstr("| qaac setup result: ok=True msg=Copied 2 DLL(s)"));
    ASSERT_TRUE(hint_becomes(qaac_ok(folder))) << hint();
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_EQ(hint_colour(), QColor(OK_GREEN));
    EXPECT_EQ(runs(exe), checks + 1);

    // A failed Setup stays on the line: no check follows it.
    fs::remove_all(apple_runtime());
    fs::remove(folder / "CoreAudioToolbox.dll");
    app_->encoder_band._setup_btn->click();
    EXPECT_THAT(hint(), ::testing::StartsWith("Apple Application Support not found.\n"));
    EXPECT_EQ(hint_colour(), QColor(ERR_RED));
    wait_until([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(runs(exe), checks + 1);
}

// ---- the settings file -------------------------------------------------------------------

TEST_F(HostedWindowTest, SaveWritesTheFileAndItsRecord) {
    build(PLATFORM_LINUX);
    app_->mode_band.sp_per_min_var.set(QStringLiteral("2"));
    app_->mode_band.step_var.set(QStringLiteral("0.5"));
    app_->_set_album(false);
    app_->_toggle_dry();
    app_->output_band.output_var.set(QStringLiteral("/music/out"));
    app_->encoder_band.qaac_var.set(QStringLiteral("C:\\qaac\\qaac64.exe"));
    button(*root_, "Verify")->click();
    button(*root_, "Keep Metadata")->click();
    app_->delivery_band.ceiling_var.set(QStringLiteral("-1"));
    app_->_set_codec_role("vorbis", CodecRole::searched);
    app_->_set_codec_role("opus", CodecRole::checked);
    button(*root_, "Save Settings")->click();
    EXPECT_EQ(read_text(app_dir() / "vandrel.ini"),
              "[settings]\nsp_per_min = 2\nisp_per_min = 0\nstep = 0.5\nmode = track\n"
              "dry_run = 1\noutput_dir = /music/out\nqaac_path = C:\\qaac\\qaac64.exe\n"
              "log_enabled = 1\n\n"
              "[delivery]\nkeep_metadata = 1\ndither = off\nverify = 1\nceiling_db = -1\n"
              "all_cores = 0\ncodecs = aac,vorbis\nalso_check = opus\n\n");
    EXPECT_THAT(log(), ::testing::ContainsRegex("\\[INFO \\] vandrel_app\\.cpp: *[0-9]+ "
                                                "+_save_settings +\\| settings saved"));
    EXPECT_THAT(log(), HasSubstr("| settings saved -- {'sp_per_min': '2', 'isp_per_min': '0', "
                                 "'step': '0.5', 'mode': 'track', 'dry_run': '1', 'output_dir': "
                                 "'/music/out', 'qaac_path': 'C:\\\\qaac\\\\qaac64.exe', "
                                 "'log_enabled': '1'}\n"));
}

// The window's defaults save as the ten lines of the settings section alone, also after
// the Open dialog was used; a codec choice saves in the delivery section and comes back
// at the next start.
TEST_F(HostedWindowTest, TheDefaultsSaveTenLinesAndTheCodecChoiceComesBack) {
    build(PLATFORM_LINUX);
    const auto folder = scratch_ / "-M\u00E4sters 100% 'final'";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "a.wav") << "not audio";
    app_->dialogs.open_files_dialog = [&] {
        return QStringList{QString::fromStdString((folder / "a.wav").string())};
    };
    app_->_open_files();
    EXPECT_EQ(app_->files_band.open_folder.toStdString(), folder.string());
    button(*root_, "Save Settings")->click();
    EXPECT_EQ(read_text(app_dir() / "vandrel.ini"),
              "[settings]\nsp_per_min = 0\nisp_per_min = 0\nstep = 0.1\nmode = album\n"
              "dry_run = 0\noutput_dir = \nqaac_path = \nlog_enabled = 1\n\n");

    app_->_set_codec_role("mp3", CodecRole::searched);
    app_->_set_codec_role("aac", CodecRole::checked);
    app_->_set_codec_role("vorbis", CodecRole::checked);
    button(*root_, "Save Settings")->click();
    EXPECT_THAT(read_text(app_dir() / "vandrel.ini"),
                HasSubstr("\nall_cores = 0\ncodecs = mp3\nalso_check = aac,vorbis\n\n"));
    build(PLATFORM_LINUX);
    EXPECT_EQ(app_->delivery_band.codecs_var.get(), (CodecPlan{{"mp3"}, {"aac", "vorbis"}}));
    EXPECT_EQ(app_->delivery_band._codecs_btn->styleSheet(), toggle_look(true, true, 3));
    EXPECT_THAT(log(), Not(HasSubstr("settings: codecs")));
}

// A name in the file that is no codec is skipped with a warning; the others are kept.
TEST_F(HostedWindowTest, ACodecNameThatIsNoCodecIsSkippedWithAWarning) {
    write(app_dir() / "vandrel.ini",
          "[settings]\nstep = 0.5\n[delivery]\ncodecs = aac, wma ,mp3\nalso_check = opus,opus\n");
    build(PLATFORM_LINUX);
    EXPECT_EQ(app_->mode_band.step_var.get(), "0.5");
    EXPECT_EQ(app_->delivery_band.codecs_var.get(), (CodecPlan{{"aac", "mp3"}, {"opus"}}));
    EXPECT_THAT(log(),
                ::testing::ContainsRegex(
                    "\\[WARNING\\] [^\n]*\\| settings: codecs: \"wma\" is no codec; skipped\n"));
    EXPECT_THAT(log(), HasSubstr("| settings: codecs: opus is named twice; skipped\n"));
    EXPECT_THAT(log(), Not(HasSubstr("failed to load settings")));
}

// An installed copy: under /proc not even root can create a file, so it stands for a
// root-owned program folder whoever runs the tests.
TEST_F(HostedWindowTest, AnInstalledCopySavesInTheUsersFolderAndSaysWhere) {
    const fs::path config = scratch_ / "my 'config' %";
    const ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
    build(PLATFORM_LINUX, "/proc/self");
    const fs::path file = config / "vandrel" / "vandrel.ini";
    EXPECT_THAT(log(), HasSubstr(", settings=" + file.string() + ", log="));
    app_->mode_band.step_var.set(QStringLiteral("0.5"));
    button(*root_, "Save Settings")->click();
    EXPECT_THAT(read_text(file), HasSubstr("\nstep = 0.5\n"));
    EXPECT_EQ(app_->action_band.progress_label->text(), "");

    // And reads them from there at the next start.
    build(PLATFORM_LINUX, "/proc/self");
    EXPECT_EQ(app_->mode_band.step_var.get(), "0.5");
}

TEST_F(HostedWindowTest, ASaveThatFailsIsLoggedAndShown) {
    // Neither the program's folder nor the user's can take the file.
    write(scratch_ / "a file", "");
    const ScopedEnv config_env("XDG_CONFIG_HOME", (scratch_ / "a file").string());
    build(PLATFORM_LINUX, "/proc/self");
    button(*root_, "Save Settings")->click();
    EXPECT_THAT(log(), ::testing::ContainsRegex("\\[ERROR\\] [^\n]*\\| failed to save settings\n"));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("settings saved")));
    EXPECT_THAT(app_->action_band.progress_label->text().toStdString(),
                ::testing::StartsWith("Settings not saved: "));
}

TEST_F(HostedWindowTest, LoadAtConstructionSetsTheControlsAndRefreshesThem) {
    fs::copy_file(std::string(VANDREL_FAKE_TOOLS) + "/ffmpeg_with_libfdk.sh", bin() / "ffmpeg");
    write(app_dir() / "vandrel.ini",
          "[settings]\r\nlog_enabled = 0\r\nsp_per_min = 3\r\nisp_per_min = 1.5\r\nstep = abc\r\n"
          "mode = track\r\ndry_run = 1\r\noutput_dir = /music/out\r\n");
    build(PLATFORM_LINUX);
    EXPECT_EQ(app_->mode_band.sp_per_min_var.get(), "3");
    EXPECT_EQ(app_->mode_band.isp_per_min_var.get(), "1.5");
    EXPECT_EQ(app_->mode_band.step_var.get(), "abc");
    EXPECT_FALSE(app_->mode_band.album_var.get());
    EXPECT_TRUE(app_->mode_band.dry_var.get());
    EXPECT_EQ(app_->output_band._output_entry->text(), "/music/out");
    EXPECT_EQ(app_->output_band.output_hint->text(), "/music/out/ADM/<song>.wav");
    EXPECT_FALSE(app_->header_band.log_enabled_var.get());
    EXPECT_EQ(app_->mode_band._album_btn->styleSheet(), toggle_look(false, true, 3));
    EXPECT_EQ(app_->mode_band._track_btn->styleSheet(), toggle_look(true, true, 3));
    EXPECT_EQ(app_->header_band._log_btn->styleSheet(), toggle_look(false, false, 3));
    EXPECT_EQ(shown(app_->mode_band._dry_box, {10, 10}), QColor(ACCENT));
    EXPECT_TRUE(hint_becomes("Linux: ffmpeg + libfdk_aac (" + (bin() / "ffmpeg").string() + ")"))
        << hint();
    // The loaded switch is applied before the start record, which it leaves out.
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("started --")));
}

// The delivery options load from their own section and show on their toggles; a file
// written before they existed leaves them at their defaults.
TEST_F(HostedWindowTest, DeliveryOptionsLoadOrKeepTheirDefaults) {
    struct Case {
        const char* name;
        const char* text;
        bool keep_metadata, dither, verify, all_cores;
        const char* ceiling;
        const char* folder;
    };
    const Case cases[] = {
        {"older file", "[settings]\nstep = 0.5\n", false, false, false, false, "0", ""},
        {"all set",
         "[settings]\nstep = 0.5\n\n[delivery]\nkeep_metadata = 1\ndither = tpdf\nverify = 1\n"
         "ceiling_db = -1\nall_cores = 1\nopen_folder = /music/Mästers 100%\n",
         true, true, true, true, "-1",
         ""},  // the dialog's folder of an earlier version: no setting
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(app_dir() / "vandrel.ini", c.text);
        build(PLATFORM_LINUX);
        EXPECT_EQ(app_->mode_band.step_var.get(), "0.5");
        EXPECT_EQ(app_->delivery_band._keep_metadata_btn->isChecked(), c.keep_metadata);
        EXPECT_EQ(app_->delivery_band._dither_btn->isChecked(), c.dither);
        EXPECT_EQ(app_->delivery_band._verify_btn->isChecked(), c.verify);
        EXPECT_EQ(app_->delivery_band._all_cores_btn->isChecked(), c.all_cores);
        EXPECT_EQ(app_->delivery_band._verify_btn->styleSheet(), toggle_look(c.verify, true, 3));
        EXPECT_EQ(app_->delivery_band._ceiling_entry->text(), c.ceiling);
        EXPECT_EQ(app_->files_band.open_folder, QString::fromUtf8(c.folder));
    }
}

TEST_F(HostedWindowTest, LoadedQaacPathOnWindowsFillsTheEntryAndTheLine) {
    const std::string exe = qaac(scratch_ / "stored", true);
    write(app_dir() / "vandrel.ini", "[settings]\nqaac_path = " + exe + "\n");
    build(PLATFORM_WINDOWS);
    EXPECT_EQ(app_->encoder_band._qaac_entry->text().toStdString(), exe);
    EXPECT_TRUE(hint_becomes(qaac_ok(scratch_ / "stored"))) << hint();
}

TEST_F(HostedWindowTest, UnparsableFileKeepsTheDefaultsAndIsLoggedBeforeTheStart) {
    write(app_dir() / "vandrel.ini", "[settings]\nsp_per_min = 5\nthis is no setting\n");
    build(PLATFORM_LINUX);
    EXPECT_EQ(app_->mode_band.sp_per_min_var.get(), "0");
    EXPECT_TRUE(app_->mode_band.album_var.get());
    const std::string records = log();
    const auto failed = records.find("| failed to load settings\n");
    ASSERT_NE(failed, std::string::npos) << records;
    EXPECT_THAT(records,
                ::testing::ContainsRegex("\\[ERROR\\] vandrel_app\\.cpp: *[0-9]+ "
                                         "+_load_settings +\\| failed to load settings\n"));
    EXPECT_LT(failed, records.find("started --"));
}

// ---- the desktop entry -------------------------------------------------------------------

TEST_F(HostedWindowTest, DesktopEntryInstalledOnLinuxOnly) {
    build(PLATFORM_WINDOWS);
    EXPECT_FALSE(fs::exists(home() / ".local"));
    build(PLATFORM_LINUX);
    const fs::path icon = home() / ".local/share/icons/Vandrel.png";
    EXPECT_EQ(read_text(home() / ".local/share/applications/Vandrel.desktop"),
              desktop_entry_text("Vandrel", executable_path().string(), icon.string()));
}

}  // namespace
}  // namespace vandrel::test
