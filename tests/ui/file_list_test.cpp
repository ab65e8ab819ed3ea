// The file list: which names it takes, duplicates, dropped folders, removal, row marks,
// the scrollbar beside the tree and the Open Files dialog.

#include "ui/file_list.h"

#include <gmock/gmock.h>

#include <QDropEvent>
#include <QFrame>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "ui/file_tree.h"
#include "ui/palette.h"
#include "window_fixture.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

TEST(FileNameRulesTest, ExtensionAndBaseName) {
    struct Case {
        const char* platform;
        const char* path;
        bool taken;
        const char* base;
    };
    const Case cases[] = {
        {"linux", "/m/song.wav", true, "song.wav"},
        {"linux", "/m/Song.WAV", true, "Song.WAV"},
        {"linux", "/m/a.take2.wav", true, "a.take2.wav"},
        {"linux", "song.wav", true, "song.wav"},
        {"linux", "/m/song.wave", false, "song.wave"},
        {"linux", "/m/song.wav.bak", false, "song.wav.bak"},
        {"linux", "/m/song.wav ", false, "song.wav "},
        {"linux", "/m/.wav", false, ".wav"},
        {"linux", "/m/..wav", false, "..wav"},
        {"linux", "/m/take.wav/notes", false, "notes"},
        {"linux", "/m/back\\slash.wav", true, "back\\slash.wav"},
        {"win32", "C:\\m\\Song.WAV", true, "Song.WAV"},
        {"win32", "C:/m/song.wav", true, "song.wav"},
        {"win32", "C:\\m.wav\\notes", false, "notes"},
        {"win32", "D:song.wav", true, "song.wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_audio_extension(c.path, c.platform), c.taken) << c.platform << " " << c.path;
        EXPECT_EQ(base_name(c.path, c.platform), c.base) << c.platform << " " << c.path;
    }
    EXPECT_EQ(file_dialog_filter(), "WAV (*.wav)");
}

TEST(FileNameRulesTest, PlatformJoin) {
    struct Case {
        const char* platform;
        const char* folder;
        const char* joined;  // with "x.wav"
    };
    const Case cases[] = {
        {"linux", "/m", "/m/x.wav"},
        {"linux", "/m/", "/m/x.wav"},
        {"linux", "/", "/x.wav"},
        {"linux", "", "x.wav"},
        {"linux", "C:\\m", "C:\\m/x.wav"},
        {"win32", "C:\\m", "C:\\m\\x.wav"},
        {"win32", "C:\\m\\", "C:\\m\\x.wav"},
        {"win32", "C:/m/", "C:/m/x.wav"},
        {"win32", "D:", "D:x.wav"},
        {"darwin", "/Volumes/m", "/Volumes/m/x.wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(join_path(c.folder, "x.wav", c.platform), c.joined) << c.platform << c.folder;
}

using FileListTest = WindowTest;

std::vector<QString> texts(const QStringList& list) {
    return {list.begin(), list.end()};
}

std::vector<QString> row_names(const VandrelApp& app) {
    std::vector<QString> names;
    for (auto* row : app.file_ids)
        names.push_back(row->text(FileTree::FILE_COLUMN));
    return names;
}

TEST_F(FileListTest, AddsByNameKeepingEachTextOnce) {
    for (const char* p : {"/m/a.wav", "/m/a.wav", "/m/A.wav", "/m//a.wav", "/m/cover.jpg",
                          "/m/a.WAV", "/missing/never.wav"})
        app_->_maybe_add_file(p);
    EXPECT_THAT(texts(app_->files), ::testing::ElementsAre("/m/a.wav", "/m/A.wav", "/m//a.wav",
                                                           "/m/a.WAV", "/missing/never.wav"));
    EXPECT_THAT(row_names(*app_),
                ::testing::ElementsAre("a.wav", "A.wav", "a.wav", "a.WAV", "never.wav"));
    ASSERT_EQ(app_->files_band.file_tree->topLevelItemCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(app_->files_band.file_tree->topLevelItem(i), app_->file_ids[i]);
        EXPECT_TRUE(app_->file_ids[i]->text(FileTree::GAIN_COLUMN).isEmpty());
        EXPECT_TRUE(app_->file_ids[i]->text(FileTree::STATUS_COLUMN).isEmpty());
    }
}

TEST_F(FileListTest, OneFileUnderAnotherSpellingIsAddedOnce) {
    const auto song = scratch_ / "Album Ærø" / "-song 100%.wav";
    std::filesystem::create_directories(song.parent_path());
    std::ofstream(song) << "RIFF";
    std::filesystem::create_directory_symlink(song.parent_path(), scratch_ / "linked");
    for (const auto& p : {song, scratch_ / "linked" / "-song 100%.wav",
                          song.parent_path() / "." / "-song 100%.wav"})
        app_->_maybe_add_file(QString::fromStdString(p.string()));
    EXPECT_THAT(texts(app_->files), ::testing::ElementsAre(QString::fromStdString(song.string())));
}

TEST_F(FileListTest, DroppedFolderIsReadOneLevelInCharacterOrder) {
    const auto folder = scratch_ / "album";
    std::filesystem::create_directories(folder / "live");
    for (const char* name : {"b.wav", "A.wav", "10.wav", "2.wav", "notes.txt", "live/inner.wav"})
        std::ofstream(folder / name) << "x";
    const auto single = impulse("single.wav", 0.5f);

    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(q(folder)), QUrl::fromLocalFile(q(single)),
                   QUrl(QStringLiteral("https://example.invalid/remote.wav"))});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&root_, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // While the files are over the window the list is outlined; leaving takes it away,
    // and so does the drop.
    EXPECT_TRUE(app_->files_band._drop_highlight->isVisible());
    EXPECT_EQ(app_->files_band._drop_highlight->geometry(), app_->files_band.file_tree->rect());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&root_, &leave);
    EXPECT_FALSE(app_->files_band._drop_highlight->isVisible());
    QApplication::sendEvent(&root_, &enter);
    EXPECT_TRUE(app_->files_band._drop_highlight->isVisible());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&root_, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(app_->files_band._drop_highlight->isVisible());
    delete mime;

    const QString f = q(folder);
    EXPECT_THAT(texts(app_->files), ::testing::ElementsAre(f + "/10.wav", f + "/2.wav",
                                                           f + "/A.wav", f + "/b.wav", q(single)));

    // No control takes a drop for itself: a drop anywhere on the window reaches the list.
    for (QWidget* w : root_.findChildren<QWidget*>())
        EXPECT_FALSE(w->acceptDrops()) << w->metaObject()->className();

    // A drag without local files is not taken.
    QMimeData text_only;
    text_only.setText("just text");
    QDragEnterEvent refused(QPoint(1, 1), Qt::CopyAction, &text_only, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(&root_, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(FileListTest, DeleteAndBackSpaceRemoveTheSelectionWhileTheTreeHasFocus) {
    for (const char* p : {"/m/1.wav", "/m/2.wav", "/m/3.wav", "/m/4.wav"})
        app_->_maybe_add_file(p);
    FileTree* tree = app_->files_band.file_tree;

    // Elsewhere the keys do nothing to the list.
    app_->output_band._output_entry->setFocus();
    app_->file_ids[0]->setSelected(true);
    QTest::keyClick(app_->output_band._output_entry, Qt::Key_Delete);
    EXPECT_EQ(app_->files.size(), 4);

    tree->setFocus();
    app_->file_ids[0]->setSelected(false);
    app_->file_ids[1]->setSelected(true);
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_THAT(texts(app_->files), ::testing::ElementsAre("/m/1.wav", "/m/3.wav", "/m/4.wav"));
    // Index 1 now names the former third file, in the list and in the tree.
    app_->_mark_file(1, QStringLiteral("ok"), QStringLiteral("-1.00 dB"));
    EXPECT_EQ(tree->topLevelItem(1)->text(FileTree::FILE_COLUMN), "3.wav");
    EXPECT_EQ(tree->topLevelItem(1)->text(FileTree::STATUS_COLUMN), "ok");

    tree->clearSelection();
    app_->file_ids[0]->setSelected(true);
    app_->file_ids[2]->setSelected(true);
    QTest::keyClick(tree, Qt::Key_Backspace);
    EXPECT_THAT(texts(app_->files), ::testing::ElementsAre("/m/3.wav"));
    EXPECT_EQ(tree->topLevelItemCount(), 1);

    tree->clearSelection();
    QTest::keyClick(tree, Qt::Key_Delete);  // nothing selected
    EXPECT_EQ(app_->files.size(), 1);
}

TEST_F(FileListTest, MarksSetOnlyTheCellsGiven) {
    app_->_maybe_add_file("/m/a.wav");
    app_->_maybe_add_file("/m/b.wav");
    QTreeWidgetItem* a = app_->file_ids[0];
    const auto cells = [a] {
        return std::make_pair(a->text(FileTree::STATUS_COLUMN), a->text(FileTree::GAIN_COLUMN));
    };
    using Cells = std::pair<QString, QString>;
    app_->_mark_file(0, QStringLiteral("SP 2.0/min"), QStringLiteral("-0.10 dB"));
    EXPECT_EQ(cells(), Cells("SP 2.0/min", "-0.10 dB"));
    app_->_mark_file(0, QStringLiteral("writing"));  // the status alone keeps the gain
    EXPECT_EQ(cells(), Cells("writing", "-0.10 dB"));
    app_->_mark_file(0, std::nullopt, QStringLiteral("-0.20 dB"));
    EXPECT_EQ(cells(), Cells("writing", "-0.20 dB"));
    app_->_mark_file(0);  // both omitted
    EXPECT_EQ(cells(), Cells("writing", "-0.20 dB"));
    app_->_mark_file(0, QString());  // a given empty text empties the cell
    EXPECT_EQ(cells(), Cells("", "-0.20 dB"));
    app_->_mark_file(2, QStringLiteral("past the end"), QStringLiteral("x"));
    app_->_mark_file(99, QStringLiteral("far past"));
    EXPECT_EQ(app_->files_band.file_tree->topLevelItemCount(), 2);
    EXPECT_TRUE(app_->file_ids[1]->text(FileTree::STATUS_COLUMN).isEmpty());
}

TEST_F(FileListTest, ScrollbarShowsOnlyWhileSomeRowsAreOutOfSight) {
    QScrollBar* bar = app_->files_band._tree_scrollbar;
    const auto add = [this](int i) {
        app_->_maybe_add_file(QStringLiteral("/m/%1.wav").arg(i));
        QApplication::processEvents();
    };
    for (int i = 1; i <= 8; ++i) {
        add(i);
        EXPECT_FALSE(bar->isVisible()) << i << " rows";
    }
    add(9);
    EXPECT_TRUE(bar->isVisible());
    // Beside the tree, as tall as its row, 14 wide.
    EXPECT_EQ(bar->width(), 14);
    EXPECT_EQ(bar->height(), app_->files_band.file_tree->height());
    EXPECT_EQ(bar->geometry().left(), app_->files_band.file_tree->geometry().right() + 1);
    EXPECT_EQ(app_->files_band.file_tree->viewport()->width(), 630 - 14);

    // Flat: trough BG_FRAME, thumb WHITE_DARK that lights TEXT_DIM under the pointer.
    const QPoint on_thumb(7, 14 + 10);  // below the up arrow, at the top of the range
    const QPoint on_trough(7, bar->height() - 14 - 3);
    EXPECT_EQ(shown(bar, on_trough), QColor(BG_FRAME));
    EXPECT_EQ(shown(bar, on_thumb), QColor(WHITE_DARK));
    // Eight of nine rows in sight: the thumb spans most of the track.
    EXPECT_EQ(shown(bar, {7, bar->height() / 2}), QColor(WHITE_DARK));
    QTest::mouseMove(&root_, bar->mapTo(&root_, on_thumb));
    EXPECT_EQ(shown(bar, on_thumb), QColor(TEXT_DIM));
    QTest::mouseMove(&root_, QPoint(5, 630));
    EXPECT_EQ(shown(bar, on_thumb), QColor(WHITE_DARK));

    // The bar scrolls the tree.
    bar->setValue(bar->maximum());
    EXPECT_EQ(app_->files_band.file_tree->verticalScrollBar()->value(), 1);

    QPushButton* clear = nullptr;
    for (auto* b : root_.findChildren<QPushButton*>())
        if (b->text() == "Clear List") clear = b;
    ASSERT_NE(clear, nullptr);
    clear->click();
    QApplication::processEvents();
    EXPECT_TRUE(app_->files.isEmpty());
    EXPECT_TRUE(app_->file_ids.isEmpty());
    EXPECT_EQ(app_->files_band.file_tree->topLevelItemCount(), 0);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(FileListTest, OpenFilesAddsWhatTheDialogReturnsAndLogsTheCount) {
    QStringList answer = {q(scratch_ / "one.wav"), q(scratch_ / "two.mp3"), q(scratch_ / "3.WAV")};
    app_->dialogs.open_files_dialog = [&answer] { return answer; };
    app_->_open_files();
    EXPECT_THAT(texts(app_->files), ::testing::ElementsAre(answer[0], answer[2]));
    answer.clear();  // the user cancels
    app_->_open_files();
    EXPECT_EQ(app_->files.size(), 2);
    EXPECT_THAT(log(), HasSubstr("[DEBUG] vandrel_app_files.cpp:"));
    EXPECT_THAT(log(),
                HasSubstr(" _open_files                | Open Files dialog returned 3 path(s)\n"));
    EXPECT_THAT(log(), HasSubstr("| Open Files dialog returned 0 path(s)\n"));
}

}  // namespace
}  // namespace vandrel::test
