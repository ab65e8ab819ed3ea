// The option controls: the mode buttons' looks, the dry-run group's fills and presses,
// the Log switch and its two records, and the output folder's hint.

#include "ui/option_controls.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/palette.h"
#include "window_fixture.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

class OptionControlsTest : public WindowTest {
protected:
    // Border and fill as shown: the left edge and a point inside the border, half-way down.
    std::pair<QColor, QColor> look(QPushButton* b) {
        return {shown(b, {0, b->height() / 2}), shown(b, {3, b->height() / 2})};
    }
    // A point of the window outside every control.
    QPoint nowhere() const { return {5, 630}; }
    // The pointer onto `w`, or away from every control.
    void hover(QWidget* w, bool over) {
        QTest::mouseMove(&root_, over ? w->mapTo(&root_, w->rect().center()) : nowhere());
    }
};

TEST_F(OptionControlsTest, ModeButtonsShowTheModeAndLightAnInactiveBorder) {
    using Look = std::pair<QColor, QColor>;
    const Look active{QColor(ACCENT), QColor(ACCENT)};
    const Look inactive{QColor(WHITE_DARK), QColor(BG_FRAME)};  // no fill: the panel shows
    const Look inactive_hover{QColor(ACCENT), QColor(BG_FRAME)};
    QPushButton* album = app_->mode_band._album_btn;
    QPushButton* track = app_->mode_band._track_btn;

    EXPECT_TRUE(app_->mode_band.album_var.get());
    EXPECT_EQ(look(album), active);
    EXPECT_EQ(look(track), inactive);
    hover(track, true);
    EXPECT_EQ(look(track), inactive_hover);
    hover(track, false);
    EXPECT_EQ(look(track), inactive);
    hover(album, true);
    EXPECT_EQ(look(album), active);  // an active button does not react
    hover(album, false);

    track->click();
    EXPECT_FALSE(app_->mode_band.album_var.get());
    EXPECT_EQ(look(track), active);
    EXPECT_EQ(look(album), inactive);
    hover(album, true);
    EXPECT_EQ(look(album), inactive_hover);
    hover(album, false);
    track->click();  // already active: nothing changes
    EXPECT_FALSE(app_->mode_band.album_var.get());
    EXPECT_EQ(look(track), active);
    album->click();
    EXPECT_TRUE(app_->mode_band.album_var.get());
    EXPECT_EQ(look(album), active);
}

TEST(DryBoxFillTest, ByStateAndPointer) {
    EXPECT_STREQ(dry_box_fill(true, false), "#F3E2D4");
    EXPECT_STREQ(dry_box_fill(true, true), "#F3E2D4");
    EXPECT_STREQ(dry_box_fill(false, true), "#D4C4B0");
    EXPECT_STREQ(dry_box_fill(false, false), "transparent");
}

TEST_F(OptionControlsTest, DryRunGroupTogglesOncePerPressAndLightsUnderThePointer) {
    QFrame* box = app_->mode_band._dry_box;
    const auto fill = [&] { return shown(box, {10, 10}); };
    EXPECT_EQ(fill(), QColor(BG_FRAME));

    // The pointer over the box, then the label, then away.
    QTest::mouseMove(&root_, box->mapTo(&root_, QPoint(10, 10)));
    EXPECT_TRUE(app_->mode_band._dry_hovering);
    EXPECT_EQ(fill(), QColor(ACCENT_HOVER));
    QTest::mouseMove(&root_, app_->mode_band._dry_label->mapTo(&root_, QPoint(5, 5)));
    EXPECT_TRUE(app_->mode_band._dry_hovering);
    EXPECT_EQ(fill(), QColor(ACCENT_HOVER));

    // One press, on the label, the box or the group, toggles once.
    QWidget* places[] = {app_->mode_band._dry_label, box, app_->mode_band._dry_group};
    bool expected = false;
    for (QWidget* w : places) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2));
        expected = !expected;
        EXPECT_EQ(app_->mode_band.dry_var.get(), expected);
        EXPECT_EQ(fill(), QColor(expected ? ACCENT : ACCENT_HOVER));
    }
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(2, 2));
    EXPECT_TRUE(app_->mode_band.dry_var.get());  // only the left button

    QTest::mouseMove(&root_, nowhere());
    EXPECT_FALSE(app_->mode_band._dry_hovering);
    EXPECT_EQ(fill(), QColor(ACCENT));  // on, with or without the pointer
    app_->_toggle_dry();
    EXPECT_EQ(fill(), QColor(BG_FRAME));
    EXPECT_EQ(shown(box, {1, 10}), QColor(WHITE_DARK));  // the border never changes

    EXPECT_THAT(log(), HasSubstr("[DEBUG] vandrel_app_options.cpp:"));
    EXPECT_THAT(log(), HasSubstr("_toggle_dry                | dry_run -> True\n"));
    EXPECT_THAT(log(), HasSubstr("_toggle_dry                | dry_run -> False\n"));
}

TEST_F(OptionControlsTest, LogSwitchLeavesItsRecordEitherWay) {
    QPushButton* button = app_->header_band._log_btn;
    using Look = std::pair<QColor, QColor>;
    EXPECT_TRUE(app_->header_band.log_enabled_var.get());
    EXPECT_EQ(look(button), Look(QColor(ACCENT), QColor(ACCENT)));

    button->click();
    EXPECT_FALSE(app_->header_band.log_enabled_var.get());
    EXPECT_EQ(look(button), Look(QColor(WHITE_DARK), QColor(BG)));  // no fill: the header shows
    hover(button, true);
    EXPECT_EQ(look(button), Look(QColor(WHITE_DARK), QColor(BG_FRAME)));  // fill, same border
    hover(button, false);
    app_->_toggle_dry();  // not written while logging is off
    button->click();
    EXPECT_TRUE(app_->header_band.log_enabled_var.get());
    app_->_toggle_dry();

    const std::string records = log();
    const auto off = records.find("_toggle_log                | logging disabled by user\n");
    const auto on = records.find("_toggle_log                | logging enabled by user\n");
    ASSERT_NE(off, std::string::npos) << records;
    ASSERT_NE(on, std::string::npos) << records;
    EXPECT_THAT(records, HasSubstr("[INFO ] vandrel_app_options.cpp:"));
    // Nothing between the two: the next record after "disabled" is "enabled".
    const auto after_off = records.find('\n', off) + 1;
    EXPECT_EQ(records.rfind('\n', on) + 1, after_off);
    EXPECT_EQ(records.find("dry_run -> True"), std::string::npos);
    EXPECT_NE(records.find("dry_run -> False", on), std::string::npos);
}

TEST(OutputHintTest, JoinsFolderAdmAndSongByThePlatform) {
    struct Case {
        const char* platform;
        const char* output;
        const char* hint;
        const char* home = "/home/eng";
    };
    const Case cases[] = {
        {"linux", "", "<input_folder>/ADM/<song>.wav"},
        // a relative folder is inside the home folder, and the hint says where
        {"linux", "Delivery", "/home/eng/Delivery/ADM/<song>.wav"},
        {"linux", " ./Delivery ", "/home/eng/./Delivery/ADM/<song>.wav"},
        {"darwin", "Out", "/Users/eng/Out/ADM/<song>.wav", "/Users/eng"},
        {"win32", "Delivery", "C:\\Users\\eng\\Delivery\\ADM\\<song>.wav", "C:\\Users\\eng"},
        {"win32", "\\\\nas\\share", "\\\\nas\\share\\ADM\\<song>.wav", "C:\\Users\\eng"},
        {"linux", "   ", "<input_folder>/ADM/<song>.wav"},
        {"linux", "/srv/masters", "/srv/masters/ADM/<song>.wav"},
        {"linux", " /srv/masters/ ", "/srv/masters/ADM/<song>.wav"},
        {"darwin", "/Volumes/Out", "/Volumes/Out/ADM/<song>.wav"},
        {"win32", "", "<input_folder>\\ADM\\<song>.wav"},
        {"win32", "D:\\Masters", "D:\\Masters\\ADM\\<song>.wav"},
        {"win32", "D:\\Masters\\", "D:\\Masters\\ADM\\<song>.wav"},
        {"win32", "D:/Masters/", "D:/Masters/ADM\\<song>.wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(output_hint_text(c.output, c.platform, c.home), c.hint)
            << c.platform << " '" << c.output << "'";
}

TEST_F(OptionControlsTest, HintFollowsTypingAndTheFolderChooser) {
    QLineEdit* entry = app_->output_band._output_entry;
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_Slash);
    EXPECT_EQ(app_->output_band.output_hint->text(), "/ADM/<song>.wav");
    QTest::keyClicks(entry, "out");
    EXPECT_EQ(app_->output_band.output_hint->text(), "/out/ADM/<song>.wav");
    QTest::keyClick(entry, Qt::Key_Slash);
    EXPECT_EQ(app_->output_band.output_hint->text(),
              "/out/ADM/<song>.wav");  // no doubled separator

    QString answer;  // the user cancels
    app_->dialogs.choose_folder_dialog = [&answer] { return answer; };
    app_->_choose_output();
    EXPECT_EQ(app_->output_band.output_var.get(), "/out/");
    answer = "/chosen/folder";
    app_->_choose_output();
    EXPECT_EQ(entry->text(), "/chosen/folder");
    EXPECT_EQ(app_->output_band.output_hint->text(), "/chosen/folder/ADM/<song>.wav");

    app_->output_band.output_var.set("  ");
    EXPECT_EQ(app_->output_band.output_hint->text(), "<input_folder>/ADM/<song>.wav");
}

}  // namespace
}  // namespace vandrel::test
