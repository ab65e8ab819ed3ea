#pragma once
// The file list's view: flat rows of three columns (File, Gain, Status) with their own
// look, and beside the tree a scrollbar that the window shows only while some rows are
// out of sight.

#include <QString>
#include <QTreeWidget>
#include <functional>
#include <string_view>

#include "host/platform.h"

class QScrollBar;

namespace vandrel {

// The tree's sizes, fonts and platform-dependent widths. Sizes are logical pixels and the
// fonts point sizes; Qt scales both with the screen.
struct FileTreeLook {
    QString family;     // "Segoe UI", "Helvetica Neue", else "DejaVu Sans"
    int tree_font = 8;  // points
    int heading_font = 9;
    int row_height = 20;
    int scrollbar_width = 14;  // also the arrows' size
    int gain_width = 90;       // 99 on Windows
};
FileTreeLook file_tree_look(std::string_view platform = current_platform());

// A column's heading, start width, least width, whether it takes a share of spare width,
// and its alignment (heading and cells alike).
struct FileTreeColumn {
    const char* heading;
    int width;
    int min_width;
    bool stretch;
    Qt::Alignment align;
};

class FileTree : public QTreeWidget {
public:
    enum Column { FILE_COLUMN = 0, GAIN_COLUMN = 1, STATUS_COLUMN = 2 };
    static constexpr int VISIBLE_ROWS = 8;

    explicit FileTree(std::string_view platform = current_platform(), QWidget* parent = nullptr);

    const FileTreeColumn& column_spec(Column c) const { return columns_[c]; }

    // A new last row showing `name`, with empty gain and status.
    QTreeWidgetItem* add_row(const QString& name);

    // A number that names `row` for the tree's whole life, never given to another row.
    static quint64 row_serial(const QTreeWidgetItem* row);
    // Where a row keeps its master's facts (text), once they are read.
    static constexpr int FACTS_ROLE = Qt::UserRole + 1;

    // Delete or BackSpace pressed while the tree has the keyboard focus.
    std::function<void()> on_remove_keys;
    // The visible part of the list changed: fractions of it at the top and the bottom.
    std::function<void(double first, double last)> on_visible_range;

    // Makes `bar` scroll the tree, styled like it; the tree's own bar stays hidden.
    void attach_scrollbar(QScrollBar* bar);

protected:
    void updateGeometries() override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit_columns();
    void follow_own_scrollbar();
    void report_visible_range();

    FileTreeLook look_;
    FileTreeColumn columns_[3];
    quint64 last_serial_ = 0;
    QScrollBar* bar_ = nullptr;
};

}  // namespace vandrel
