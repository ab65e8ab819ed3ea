// Builds the window under the screen scaling that the environment gives Qt (e.g.
// QT_SCALE_FACTOR=1.25 for a 120-dpi screen) and prints what a screen shows, in device
// pixels: the window's size, a row's height, the scrollbar's width and the tree's fonts;
// then the window's icon sizes and the header's logo.

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QScrollBar>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "ui/dark_appearance.h"
#include "ui/file_tree.h"
#include "vandrel/vandrel_app.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vandrel::apply_dark_appearance(app);
    QWidget root;
    vandrel::VandrelApp window(&root);
    root.show();
    for (int i = 0; i < 9; ++i)
        window._maybe_add_file(QStringLiteral("/m/%1.wav").arg(i));
    QApplication::processEvents();

    const QPixmap shot = root.grab();
    const double ratio = shot.devicePixelRatio();
    const auto device = [ratio](int logical) {
        return static_cast<int>(std::lround(logical * ratio));
    };
    const QRect row = window.files_band.file_tree->visualItemRect(window.file_ids[0]);
    // Fonts as the sizes they amount to on a 96-dpi screen.
    std::printf("window %dx%d row %d scrollbar %d tree-font %.2f heading-font %.2f\n", shot.width(),
                shot.height(), device(row.height()),
                device(window.files_band._tree_scrollbar->width()),
                window.files_band.file_tree->font().pointSizeF() * ratio,
                window.files_band.file_tree->header()->font().pointSizeF() * ratio);
    // The window's icon sizes and the header's logo.
    QStringList sizes;
    for (const QSize& size : root.windowIcon().availableSizes())
        sizes << QString::number(size.width()) + "x" + QString::number(size.height());
    std::printf("icons %s header-logo %s\n", sizes.isEmpty() ? "none" : qPrintable(sizes.join(',')),
                window.header_band._header_icon.isNull()
                    ? "none"
                    : qPrintable(QStringLiteral("%1x%2")
                                     .arg(window.header_band._header_icon.width())
                                     .arg(window.header_band._header_icon.height())));
    return 0;
}
