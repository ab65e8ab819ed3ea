// The window as it is built: title, size, class, the controls' texts and first looks, the
// file tree's columns and look, the logo's icon sizes, and where its records say they come
// from.

#include <gmock/gmock.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidgetItem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "host/log.h"
#include "ui/file_tree.h"
#include "ui/logo.h"
#include "ui/option_controls.h"
#include "ui/palette.h"
#include "window_fixture.h"

namespace vandrel::test {
namespace {

QPushButton* button(QWidget& root, const QString& text) {
    for (auto* b : root.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QLabel* label(QWidget& root, const QString& text) {
    for (auto* l : root.findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

using WindowLookTest = WindowTest;

TEST_F(WindowLookTest, TitleSizeAndClass) {
    EXPECT_EQ(root_.windowTitle(), "Vandrel 1.0.2");
    EXPECT_EQ(root_.size(), QSize(680, 640));
    EXPECT_EQ(root_.minimumSize(), QSize(680, 640));  // the user cannot resize it
    EXPECT_EQ(root_.maximumSize(), QSize(680, 640));
    EXPECT_EQ(QCoreApplication::applicationName(), "Vandrel");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "Vandrel");
    EXPECT_EQ(shown(&root_, {679, 639}), QColor(BG));
    EXPECT_TRUE(log().find("| Vandrel 1.0.2 started -- platform=linux, runtime=Qt ") !=
                std::string::npos)
        << log();
    EXPECT_TRUE(log().find(", packaged=False, settings=" + (scratch_ / "vandrel.ini").string() +
                           ", log=" + current_log_file().string() + "\n") != std::string::npos)
        << log();
}

TEST_F(WindowLookTest, WithoutALogoTheHeaderBeginsWithTheTitle) {
    // Test programs run unpackaged and without "ql_logo.png" beside them.
    ASSERT_FALSE(load_logo().has_value());
    EXPECT_TRUE(root_.windowIcon().isNull());
    EXPECT_TRUE(app_->header_band._header_icon.isNull());
    QLabel* title = label(root_, "Vandrel");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->mapTo(&root_, QPoint(0, 0)).x(), 15 + 2);
}

TEST_F(WindowLookTest, ControlsAndTheirFirstLooks) {
    struct Text {
        const char* text;
        const char* colour;
        int px;
        bool bold;
    };
    const Text labels[] = {
        {"Vandrel", WHITE, 16, true},
        {"v1.0.2", TEXT_DIM, 11, false},
        {"FILES", TEXT, 11, true},
        {"MODE", TEXT, 11, true},
        {"THRESHOLDS  (clips per minute)", TEXT, 11, true},
        {"SP/min", TEXT_DIM, 11, false},
        {"ISP/min", TEXT_DIM, 11, false},
        {"dB Step", TEXT_DIM, 11, false},
        {"Dry Run", TEXT_DIM, 11, false},
        {"OUTPUT FOLDER", TEXT, 11, true},
        {"ENCODER", TEXT, 11, true},
        {"<input_folder>/ADM/<song>.wav", TEXT_DIM, 11, false},
    };
    for (const Text& t : labels) {
        QLabel* l = label(root_, t.text);
        ASSERT_NE(l, nullptr) << t.text;
        l->ensurePolished();
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(t.colour)) << t.text;
        EXPECT_EQ(l->font().pixelSize(), t.px) << t.text;
        EXPECT_EQ(l->font().bold(), t.bold) << t.text;
    }
    EXPECT_EQ(app_->output_band.output_hint->text(), "<input_folder>/ADM/<song>.wav");
    EXPECT_TRUE(app_->action_band.progress_label->text().isEmpty());

    struct Button {
        const char* text;
        QSize size;
        const char* fill;  // as rendered at the left edge, half-way down, inside a border
    };
    const Button buttons[] = {
        {"Save Settings", {90, 22}, TEXT_DIM}, {"Log", {46, 22}, ACCENT},
        {"Open Files...", {80, 22}, TEXT_DIM}, {"Clear List", {70, 22}, TEXT_DIM},
        {"Album", {70, 24}, ACCENT},           {"Per Track", {80, 24}, BG_FRAME},
        {"Browse...", {60, 22}, TEXT_DIM},     {"Start", {60, 26}, ACCENT},
        {"Cancel", {55, 26}, WHITE_DARK},
    };
    for (const Button& b : buttons) {
        QPushButton* pb = button(root_, b.text);
        ASSERT_NE(pb, nullptr) << b.text;
        EXPECT_EQ(pb->size(), b.size) << b.text;
        EXPECT_EQ(shown(pb, {3, b.size.height() / 2}), QColor(b.fill)) << b.text;
    }
    EXPECT_TRUE(app_->action_band.btn_start->isEnabled());
    EXPECT_FALSE(app_->action_band.btn_cancel->isEnabled());
    EXPECT_EQ(app_->action_band.btn_start->font().pixelSize(), 12);
    EXPECT_TRUE(app_->action_band.btn_start->font().bold());
    EXPECT_EQ(app_->action_band.btn_cancel->font(), QApplication::font());  // the toolkit's own

    // The three fields, and the output entry with its placeholder.
    EXPECT_EQ(app_->mode_band.sp_per_min_var.get(), "0");
    EXPECT_EQ(app_->mode_band.isp_per_min_var.get(), "0");
    EXPECT_EQ(app_->mode_band.step_var.get(), "0.1");
    for (auto* e : root_.findChildren<QLineEdit*>()) {
        if (e == app_->output_band._output_entry) continue;
        if (e == app_->delivery_band._ceiling_entry) {
            // Wide enough for the widest ceiling in use.
            EXPECT_EQ(e->height(), 20);
            EXPECT_GE(e->width(), QFontMetrics(e->font()).horizontalAdvance("-20.00") + 12);
            EXPECT_EQ(e->text(), "0");
            continue;
        }
        EXPECT_EQ(e->size(), QSize(65, 22));
        EXPECT_EQ(e->alignment(), Qt::AlignCenter);
    }
    EXPECT_TRUE(app_->output_band.output_var.get().isEmpty());
    EXPECT_EQ(app_->output_band._output_entry->placeholderText(), "Leave empty for default path");
    EXPECT_EQ(
        shown(app_->output_band._output_entry, {5, app_->output_band._output_entry->height() / 2}),
        QColor(BG));

    // The dry-run box: empty, a WHITE_DARK border of 3.
    EXPECT_EQ(app_->mode_band._dry_box->size(), QSize(20, 20));
    EXPECT_EQ(shown(app_->mode_band._dry_box, {10, 10}), QColor(BG_FRAME));
    EXPECT_EQ(shown(app_->mode_band._dry_box, {1, 10}), QColor(WHITE_DARK));

    // An empty bar: its track only.
    EXPECT_EQ(app_->action_band.progress_bar->value(), 0);
    EXPECT_EQ(app_->action_band.progress_bar->height(), 8);
    EXPECT_EQ(
        shown(app_->action_band.progress_bar, {app_->action_band.progress_bar->width() / 2, 4}),
        QColor(BG));
}

TEST_F(WindowLookTest, ButtonsFillUnderThePointer) {
    app_->action_band.btn_cancel->setEnabled(true);  // as during a run
    struct Case {
        const char* text;
        const char* hover_fill;
    };
    const Case cases[] = {{"Start", ACCENT_HOVER},
                          {"Cancel", ACCENT_HOVER},
                          {"Open Files...", TEXT},
                          {"Save Settings", TEXT}};
    for (const Case& c : cases) {
        QPushButton* b = button(root_, c.text);
        ASSERT_NE(b, nullptr) << c.text;
        QTest::mouseMove(&root_, b->mapTo(&root_, b->rect().center()));
        EXPECT_EQ(shown(b, {3, b->height() / 2}), QColor(c.hover_fill)) << c.text;
    }
    QTest::mouseMove(&root_, QPoint(5, 630));
    EXPECT_EQ(shown(app_->action_band.btn_start, {3, 13}), QColor(ACCENT));
}

TEST_F(WindowLookTest, FileTreeColumnsAndLook) {
    FileTree* tree = app_->files_band.file_tree;
    const QTreeWidgetItem* heading = tree->headerItem();
    struct Column {
        const char* heading;
        Qt::Alignment align;
        int width;  // after the spare width is shared by File and Status
        int min_width;
    };
    // 630 wide: 20 spare beyond 240 + 90 + 280.
    const Column columns[] = {{"File", Qt::AlignLeft | Qt::AlignVCenter, 250, 120},
                              {"Gain", Qt::AlignCenter, 90, 70},
                              {"Status", Qt::AlignCenter, 290, 120}};
    ASSERT_EQ(tree->columnCount(), 3);
    EXPECT_EQ(tree->viewport()->width(), 630);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(heading->text(c), columns[c].heading);
        EXPECT_EQ(Qt::Alignment(heading->textAlignment(c)), columns[c].align);
        EXPECT_EQ(tree->columnWidth(c), columns[c].width) << c;
        EXPECT_EQ(tree->column_spec(FileTree::Column(c)).min_width, columns[c].min_width);
    }
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree->font().family(), "DejaVu Sans");
    EXPECT_EQ(tree->font().pointSize(), 8);
    EXPECT_EQ(tree->header()->font().pointSize(), 9);
    EXPECT_TRUE(tree->header()->font().bold());
    EXPECT_EQ(QFontInfo(tree->font()).family(), "DejaVu Sans");  // the font is installed

    // A column cannot be dragged narrower than its least width.
    tree->setColumnWidth(FileTree::GAIN_COLUMN, 10);
    EXPECT_EQ(tree->columnWidth(FileTree::GAIN_COLUMN), 70);

    app_->_maybe_add_file("/music/a.wav");
    app_->_maybe_add_file("/music/b.wav");
    QApplication::processEvents();
    const QRect first = tree->visualItemRect(app_->file_ids[0]);
    EXPECT_EQ(first.height(), 20);
    EXPECT_EQ(tree->height() - tree->header()->height(), 8 * 20);  // eight rows, whole
    const QPoint in_first = tree->viewport()->mapTo(tree, first.topLeft() + QPoint(2, 2));
    const QPoint below_rows = tree->viewport()->mapTo(tree, QPoint(2, 3 * 20 + 5));
    EXPECT_EQ(shown(tree, in_first), QColor(BG_FRAME));
    EXPECT_EQ(shown(tree, below_rows), QColor(BG_FRAME));
    app_->file_ids[0]->setSelected(true);
    EXPECT_EQ(shown(tree, in_first), QColor(SELECTED_ROW_BG));

    // The headings keep their colours under the pointer.
    QHeaderView* header = tree->header();
    const QPoint on_heading(header->sectionPosition(1) + 5, header->height() / 2);
    const QColor still = shown(header, on_heading);
    EXPECT_EQ(still, QColor(BG));
    QTest::mouseMove(header->viewport(), on_heading);
    QApplication::processEvents();
    EXPECT_EQ(shown(header, on_heading), still);
}

TEST(FileTreeLookTest, PerPlatform) {
    struct Case {
        const char* platform;
        const char* family;
        int gain_width;
    };
    const Case cases[] = {{"win32", "Segoe UI", 99},
                          {"darwin", "Helvetica Neue", 90},
                          {"linux", "DejaVu Sans", 90},
                          {"freebsd", "DejaVu Sans", 90}};
    for (const Case& c : cases) {
        const FileTreeLook look = file_tree_look(c.platform);
        EXPECT_EQ(look.family, c.family) << c.platform;
        EXPECT_EQ(look.gain_width, c.gain_width) << c.platform;
        // Qt scales by the screen; the look's own sizes never change.
        EXPECT_EQ(look.tree_font, 8);
        EXPECT_EQ(look.heading_font, 9);
        EXPECT_EQ(look.row_height, 20);
        EXPECT_EQ(look.scrollbar_width, 14);
    }
    EXPECT_EQ(FileTree("win32").columnWidth(FileTree::GAIN_COLUMN), 99);
}

TEST(LogoTest, EverySizeIsASquareStretchedFromTheLogo) {
    QImage wide(300, 100, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    const QList<QPixmap> images = icon_images(wide);
    ASSERT_EQ(images.size(), 7);
    const int sides[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(images[i].size(), QSize(sides[i], sides[i]));
        // Stretched, not letter-boxed: the corners are the logo's colour too.
        EXPECT_EQ(images[i].toImage().pixelColor(0, 0), QColor(Qt::red));
    }
    EXPECT_EQ(header_logo(wide).size(), QSize(24, 24));
}

TEST(LogoTest, TheShippedLogoReads) {
    const auto logo =
        load_logo(std::filesystem::path(VANDREL_SOURCE_DIR) / "resources/ql_logo.png");
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->size(), QSize(256, 256));
    EXPECT_FALSE(load_logo("/no/such/ql_logo.png").has_value());
}

// Line `n` (from 1) of a file of the window's sources.
std::string source_line(const std::string& file, int n) {
    std::ifstream in(std::string(VANDREL_SOURCE_DIR) + "/src/vandrel/" + file);
    std::string line;
    for (int i = 0; i < n && std::getline(in, line); ++i) {
    }
    return in ? line : std::string();
}

// The fixture's helpers, for the cases' lambdas.
class RecordSiteTest : public WindowTest {
public:
    using WindowTest::impulse;
    using WindowTest::q;
    using WindowTest::run_to_end;
};

struct RecordSiteCase {
    const char* file;     // the file of src/vandrel/ that makes the record
    const char* message;  // the record's message, or its start
    std::function<void(RecordSiteTest&, VandrelApp&)> make;
};

// The class lives in several files; each record names the one that holds its call, at
// the line of the call.
TEST_F(RecordSiteTest, EachRecordNamesTheFileAndLineOfItsCall) {
    const RecordSiteCase cases[] = {
        {"vandrel_app_run.cpp", "start ignored (running=False, files=0)",
         [](RecordSiteTest&, VandrelApp& app) { app.action_band.btn_start->click(); }},
        {"vandrel_app_options.cpp", "dry_run -> True",
         [](RecordSiteTest&, VandrelApp& app) { app._toggle_dry(); }},
        {"vandrel_app_files.cpp", "Open Files dialog returned 0 path(s)",
         [](RecordSiteTest&, VandrelApp& app) {
             app.dialogs.open_files_dialog = [] { return QStringList(); };
             app._open_files();
         }},
        {"vandrel_app.cpp", "settings saved -- ",
         [](RecordSiteTest&, VandrelApp& app) { app._save_settings(); }},
        {"vandrel_app_results.cpp", "no program could show the folder ",
         [](RecordSiteTest& test, VandrelApp& app) {
             app.mode_band.dry_var.set(false);  // written copies, in a folder to show
             app._maybe_add_file(test.q(test.impulse("a b.wav", 0.5f)));
             ASSERT_TRUE(test.run_to_end());
             app.dialogs.open_folder_action = [](const QString&) { return false; };
             app._show_folder();
         }},
    };
    static const std::regex site(R"(\] (\S+):(\d+) +(\S+) +\| (.*))");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        c.make(*this, *app_);
        const std::string records = log();
        const auto at = records.find(std::string("| ") + c.message);
        ASSERT_NE(at, std::string::npos) << records;
        const auto begin = records.rfind('\n', at) + 1;
        const std::string record = records.substr(begin, records.find('\n', at) - begin);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(record, m, site)) << record;
        EXPECT_EQ(m[1].str(), c.file) << record;
        // The named line holds the logging call with the record's template.
        const std::string call = source_line(c.file, std::stoi(m[2].str()));
        EXPECT_THAT(call, ::testing::HasSubstr("VANDREL_")) << record;
        const std::string message = c.message;
        EXPECT_THAT(call, ::testing::HasSubstr(message.substr(0, message.find_first_of("(-0"))))
            << record;
    }
}

}  // namespace
}  // namespace vandrel::test
