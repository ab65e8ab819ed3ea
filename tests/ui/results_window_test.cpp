// What the window shows of a finished run beyond the rows: the results band kept to one
// line per fact, the album-gain dots, Save Report's dialog and endings, Show Folder
// without a file manager, the Ceiling entry, and the clip map window.

#include <gmock/gmock.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidgetItem>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/batch_run.h"
#include "toolchain/process.h"
#include "ui/clip_map_strip.h"
#include "ui/clip_map_window.h"
#include "ui/elided_lines.h"
#include "ui/file_tree.h"
#include "ui/layout.h"
#include "ui/report_files.h"
#include "ui/results_text.h"
#include "window_fixture.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReportFilesTest, ABareNameTakesTheChosenTypesEnding) {
    struct Case {
        const char* name;
        const char* filter;
        const char* written;
    };
    const Case cases[] = {
        {"/a/noext-report", "CSV (*.csv)", "/a/noext-report.csv"},
        {"/a/noext-report", "TSV (*.tsv)", "/a/noext-report.tsv"},
        {"/a/noext-report", "JSON (*.json)", "/a/noext-report.json"},
        {"/a/noext-report", "", "/a/noext-report.json"},  // no filter named: JSON
        {"/a/r.CSV", "JSON (*.json)", "/a/r.CSV"},        // an ending of its own wins
        {"/a/r.txt", "CSV (*.csv)", "/a/r.txt"},
        {"/a/Album \u00C6r\u00F8 2026.v2", "CSV (*.csv)", "/a/Album \u00C6r\u00F8 2026.v2.csv"},
        {"/a/.hidden", "TSV (*.tsv)", "/a/.hidden.tsv"},
        {"", "CSV (*.csv)", ""},  // cancelled
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_name_with_ending(QString::fromUtf8(c.name), QString::fromUtf8(c.filter)),
                  QString::fromUtf8(c.written))
            << c.name << " " << c.filter;
    }
    EXPECT_EQ(
        suggested_report_path(QStringLiteral("/m/Album \u00C6r\u00F8 2026/ADM")),
        QStringLiteral("/m/Album \u00C6r\u00F8 2026/ADM/Album \u00C6r\u00F8 2026 report.json"));
    EXPECT_EQ(suggested_report_path(QStringLiteral("/m/Mixes")),
              QStringLiteral("/m/Mixes/Mixes report.json"));
    EXPECT_EQ(suggested_report_path(QString()), QStringLiteral("Vandrel report.json"));
}

class ResultsTest : public WindowTest {};

// Save Report writes the type chosen for a name without an ending, and its dialog opens
// where the copies went (after a dry run: beside the first source) with a name.
TEST_F(ResultsTest, SaveReportKeepsTheChosenTypeAndOpensWhereTheCopiesAre) {
    const auto album = scratch_ / "Album \u00C6r\u00F8 2026";
    std::filesystem::create_directories(album);
    for (const char* name : {"01 a.wav", "02 b.wav"}) {
        std::filesystem::rename(impulse(name, name[1] == '1' ? 1.5f : 0.5f), album / name);
        app_->_maybe_add_file(q(album / name));
    }
    app_->mode_band.step_var.set("0.5");
    app_->mode_band.dry_var.set(true);
    ASSERT_TRUE(run_to_end());
    QString offered;
    app_->dialogs.save_report_dialog = [&](const QString& suggested) {
        offered = suggested;
        return ReportChoice{q(album / "noext-report"), QStringLiteral("CSV (*.csv)")};
    };
    app_->delivery_band._save_report_btn->click();
    EXPECT_EQ(offered, q(album / "Album \u00C6r\u00F8 2026 report.json"));
    EXPECT_FALSE(std::filesystem::exists(album / "noext-report"));
    const std::string csv = bytes_of(album / "noext-report.csv");
    EXPECT_THAT(csv, StartsWith("\xEF\xBB\xBF"
                                "folder,file name,status,"));  // a spreadsheet's
    EXPECT_EQ(app_->action_band.progress_label->text(),
              "Report saved: " + q(album / "noext-report.csv"));

    // Written: the dialog opens in the copies' folder.
    app_->mode_band.dry_var.set(false);
    ASSERT_TRUE(run_to_end());
    app_->delivery_band._save_report_btn->click();
    EXPECT_EQ(offered, q(album / "ADM" / "Album \u00C6r\u00F8 2026 report.json"));
}

// Without a program to show a folder, the progress text names it, and it can be copied.
TEST_F(ResultsTest, ShowFolderWithoutAFileManagerNamesTheFolder) {
    app_->_maybe_add_file(q(impulse("a.wav", 0.5f)));
    ASSERT_TRUE(run_to_end());
    ASSERT_TRUE(app_->delivery_band._show_folder_btn->isEnabled());
    const QString expected =
        "Could not open a file manager. The copies are in: " + q(scratch_ / "ADM");
    app_->dialogs.open_folder_action = [](const QString&) { return false; };
    app_->delivery_band._show_folder_btn->click();
    EXPECT_EQ(app_->action_band.progress_label->text(), expected);
    EXPECT_EQ(app_->action_band.progress_label->toolTip(), expected);
    EXPECT_TRUE(app_->action_band.progress_label->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    // A text longer than the panel is cut at its edge; the window keeps its layout.
    const QPoint bar_end = app_->action_band.progress_bar->mapTo(
        &root_, QPoint(app_->action_band.progress_bar->width(), 0));
    app_->_set_progress_text(expected + QString(200, QLatin1Char('x')));
    QApplication::processEvents();
    EXPECT_EQ(app_->action_band.progress_bar->mapTo(
                  &root_, QPoint(app_->action_band.progress_bar->width(), 0)),
              bar_end);
    EXPECT_LE(app_->action_band.progress_label
                  ->mapTo(&root_, QPoint(app_->action_band.progress_label->width(), 0))
                  .x(),
              bar_end.x());
    EXPECT_THAT(log(), HasSubstr("[WARNING] vandrel_app_results.cpp:"));
    // The offscreen platform has no way to show a folder: the program's own call fails
    // the same way.
    app_->_set_progress_text(QString());
    app_->dialogs.open_folder_action = nullptr;
    app_->delivery_band._show_folder_btn->click();
    EXPECT_EQ(app_->action_band.progress_label->text(), expected);
}

// A long name and long figures keep each line of the band to one line, the whole text in
// the tooltip; the name is cut in its middle so that the figures after it stay in sight.
TEST_F(ResultsTest, TheBandKeepsEachLineToOneLine) {
    const std::string long_name =
        "07 A Very Long Title (Extended Club Mix) feat. Somebody With A Long Name - Remastered "
        "2026 \u00C6r\u00F8 Version.wav";
    app_->_maybe_add_file(q(impulse(long_name, 1.5f)));
    app_->_maybe_add_file(q(impulse("02 short.wav", 1.5f)));
    app_->mode_band.step_var.set("0.5");
    app_->mode_band.dry_var.set(true);
    app_->delivery_band.verify_var.set(true);
    ASSERT_TRUE(run_to_end());
    select_only(0);
    ElidedLines* band = app_->results_band.results_label;
    const QString whole = band->whole_text();
    EXPECT_TRUE(whole.startsWith(QString::fromStdString(long_name) + ": Own safe gain -4.00 dB"))
        << whole.toStdString();
    EXPECT_EQ(band->toolTip(), whole);
    const QStringList shown = band->text().split('\n');
    EXPECT_EQ(shown.size(), whole.split('\n').size());
    EXPECT_LE(shown.size(), 3);
    const QFontMetrics metrics(band->font());
    for (const QString& line : shown)
        EXPECT_LE(metrics.horizontalAdvance(line), band->contentsRect().width())
            << line.toStdString();
    // The gains after the cut name are in sight.
    EXPECT_THAT(shown[0].toStdString(), HasSubstr("Own safe gain -4.00 dB"));
    EXPECT_THAT(shown[0].toStdString(), HasSubstr("\u2026"));
    // The band stays inside the window, above the strip.
    EXPECT_LE(band->mapTo(&root_, QPoint(band->width(), 0)).x(), root_.width());
}

// Every file whose own gain is the album gain has the dot, ties included, and the band
// says what the dot means.
TEST_F(ResultsTest, TheAlbumGainDotMarksEveryFileThatSetsIt) {
    app_->_maybe_add_file(q(impulse("a.wav", 1.5f)));
    app_->_maybe_add_file(q(impulse("b.wav", 0.5f)));
    app_->_maybe_add_file(q(impulse("c.wav", 1.5f)));
    app_->mode_band.step_var.set("0.5");
    app_->mode_band.dry_var.set(true);
    ASSERT_TRUE(run_to_end());
    const bool dotted[] = {true, false, true};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(!app_->file_ids[i]->icon(FileTree::FILE_COLUMN).isNull(), dotted[i]) << i;
    const QStringList lines = app_->results_band.results_label->whole_text().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Album gain -4.00 dB, set by a.wav, c.wav · 3 of 3 file(s) analysed");
    EXPECT_EQ(lines[1], QString::fromUtf8(ALBUM_GAIN_MARK_LEGEND));

    // Per track no file sets an album gain: no dots, no legend.
    app_->mode_band.album_var.set(false);
    ASSERT_TRUE(run_to_end());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(app_->file_ids[i]->icon(FileTree::FILE_COLUMN).isNull()) << i;
    EXPECT_FALSE(app_->results_band.results_label->whole_text().contains(QChar(0x25CF)));
}

// The Ceiling entry shows every number in use whole, its sign included, and stays in the
// row beside the report buttons.
TEST_F(ResultsTest, TheCeilingShowsItsNumberWhole) {
    QLineEdit* entry = app_->delivery_band._ceiling_entry;
    for (const char* text : {"-0.25", "-20.00", "-12.5", "0", "-0.123456789"}) {
        SCOPED_TRACE(text);
        entry->setFocus();
        app_->delivery_band.ceiling_var.set(QString::fromLatin1(text));
        entry->setCursorPosition(entry->text().size());  // as after typing
        QTest::keyClick(entry, Qt::Key_Tab);             // leaves the field
        QApplication::processEvents();
        const QFontMetrics metrics(entry->font());
        // The text's room: the entry less its frame and margins (as the style sets them).
        EXPECT_LE(metrics.horizontalAdvance(entry->text()), entry->width() - 8);
        EXPECT_EQ(entry->cursorPosition(), 0);
        EXPECT_LE(entry->width(), CEILING_MAX_WIDTH);
        const QPoint right_edge = app_->delivery_band._show_folder_btn->mapTo(
            &root_, QPoint(app_->delivery_band._show_folder_btn->width(), 0));
        EXPECT_LE(right_edge.x(), root_.width() - 15);
        EXPECT_GE(app_->delivery_band._show_folder_btn->x(),
                  entry
                      ->mapTo(app_->delivery_band._show_folder_btn->parentWidget(),
                              QPoint(entry->width(), 0))
                      .x());
    }
}

// Half a minute of stereo whose left channel overs at 0:05 and both at 0:20, as a master's
// loudest passages do.
std::filesystem::path master(const std::filesystem::path& path) {
    constexpr int RATE = 44100;
    constexpr std::size_t FRAMES = 30 * RATE;
    write_wav(path,
              generate(FRAMES, 2,
                       [](std::size_t i, int c) {
                           const double t = static_cast<double>(i) / RATE;
                           const double loud =
                               (c == 0 && std::abs(t - 5.0) < 0.2) || std::abs(t - 20.0) < 0.5
                                   ? 1.2
                                   : 0.5;
                           return static_cast<float>(loud * std::sin(2 * M_PI * 441.0 * t));
                       }),
              2, RATE);
    return path;
}

// Double-clicking the strip opens the selected file's clip maps in a window of their own:
// resizable, each channel tall, zoom and scroll in time, the worst passages with their
// times, and the picture saved with the bytes the command line writes.
TEST_F(ResultsTest, TheClipMapWindowShowsTheSelectedFilesMaps) {
    const auto song = master(scratch_ / "-01 M\u00E4rchen 'live' 100%.wav");
    app_->_maybe_add_file(q(song));
    app_->_maybe_add_file(q(impulse("quiet.wav", 0.5f)));
    app_->mode_band.step_var.set("0.5");
    app_->mode_band.dry_var.set(true);
    ASSERT_TRUE(run_to_end());
    app_->_open_clip_map();  // nothing selected: nothing opens
    EXPECT_EQ(app_->results_band.clip_map_window, nullptr);

    select_only(0);
    ASSERT_TRUE(app_->results_band.clip_map_strip->isVisible());
    QTest::mouseDClick(app_->results_band.clip_map_strip, Qt::LeftButton, {}, QPoint(100, 10));
    ClipMapWindow* window = app_->results_band.clip_map_window;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));  // closing the main window quits
    EXPECT_NE(window->minimumSize(), window->maximumSize());  // resizable
    window->resize(1000, 600);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(1000, 600));
    EXPECT_EQ(root_.size(), QSize(680, 640));  // the main window stays as it is
    // Each half's lanes far taller than the strip's.
    EXPECT_GT(
        window->strip()->lanes_rect(ClipMapStrip::Decode::AtZero).height(),
        4 * app_->results_band.clip_map_strip->lanes_rect(ClipMapStrip::Decode::AtZero).height());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Clip map \u2014 ") + q(song.filename()));

    // The worst passages: the 0 dB decode's, at 0:19.5 (both channels) and 0:04.8.
    QStringList items;
    for (int i = 0; i < window->passages()->count(); ++i)
        items << window->passages()->item(i)->text();
    ASSERT_GE(items.size(), 4) << items.join('\n').toStdString();
    int at_19 = -1;
    for (int i = 0; i < items.size(); ++i)
        if (items[i].startsWith("0 dB decode: 0:19.5 (1.0 s, ch ")) at_19 = i;
    ASSERT_GE(at_19, 0) << items.join('\n').toStdString();
    EXPECT_TRUE(items.join('\n').contains("0 dB decode: 0:04.8 (0.4 s, ch 1, +1.5"))
        << items.join('\n').toStdString();
    EXPECT_TRUE(items.last().startsWith("Delivered decode (-2.00 dB): no overs"))
        << items.last().toStdString();

    // Zoom and scroll: twice as close shows half the file, the scrollbar follows.
    ClipMapStrip* strip = window->strip();
    EXPECT_DOUBLE_EQ(strip->view_seconds(), strip->span_seconds());
    window->zoom(2.0);
    EXPECT_NEAR(strip->view_seconds(), strip->span_seconds() / 2, 1e-9);
    EXPECT_EQ(window->scrollbar()->maximum(),
              static_cast<int>(std::lround(strip->span_seconds() * 500)));
    window->scrollbar()->setValue(window->scrollbar()->maximum());
    EXPECT_NEAR(strip->view_start() + strip->view_seconds(), strip->span_seconds(), 1e-3);
    // A passage double-clicked comes into view, close up, with its overs under the pointer.
    window->passages()->setCurrentRow(at_19);
    emit window->passages()->itemActivated(window->passages()->item(at_19));
    EXPECT_NEAR(strip->view_seconds(), 3.0, 0.01);
    EXPECT_NEAR(strip->view_start(), 18.5, 0.01);
    const QRect lanes = strip->lanes_rect(ClipMapStrip::Decode::AtZero);
    const QString tip =
        strip->tooltip_at(QPoint(lanes.left() + lanes.width() / 3, lanes.top() + 2));
    EXPECT_TRUE(tip.startsWith("0 dB decode, 0:19.0 - 0:20.0, ch 1 (L)\n")) << tip.toStdString();
    window->show_all();
    EXPECT_DOUBLE_EQ(strip->view_start(), 0.0);

    // The picture, as `vandrel-cli run --clip-map` draws it for the same run.
    const auto saved = scratch_ / "window.svg";
    QString offered;
    window->save_dialog = [&](const QString& suggested) {
        offered = suggested;
        return q(scratch_ / "window");  // without an ending: .svg is added
    };
    window->save_svg();
    EXPECT_EQ(offered, q(scratch_ / "-01 M\u00E4rchen 'live' 100%.svg"));
    const ToolResult cli =
        run_tool(VANDREL_CLI_EXE, {"run", "--quiet", "--dry-run", "--step", "0.5", "--jobs", "1",
                                   "--clip-map", (scratch_ / "cli maps").string(), "--",
                                   song.string(), (scratch_ / "quiet.wav").string()});
    ASSERT_EQ(cli.exit_status, 0) << cli.stderr_text;
    const std::string cli_svg =
        bytes_of(scratch_ / "cli maps" / "-01 M\u00E4rchen 'live' 100%.svg");
    ASSERT_FALSE(cli_svg.empty());
    EXPECT_EQ(bytes_of(saved), cli_svg);
    EXPECT_THAT(window->note()->text().toStdString(), StartsWith("Saved: "));

    // While open, it follows the selection; Ctrl+M brings it up again once closed.
    select_only(1);
    EXPECT_EQ(window->file().name, "quiet.wav");
    window->close();
    select_only(0);
    root_.activateWindow();
    ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &root_; }));
    QTest::keyClick(&root_, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->file().name, q(song.filename()));
}

}  // namespace
}  // namespace vandrel::test
