#include "ui/file_tree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/palette.h"

namespace vandrel {
namespace {

// Every row the same height.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    RowHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// A flat scrollbar: trough BG_FRAME, no border, thumb WHITE_DARK that turns TEXT_DIM under
// the pointer or while dragged, arrow buttons as square as the bar is wide.
class FlatScrollBarStyle : public QProxyStyle {
public:
    explicit FlatScrollBarStyle(int width)
        : QProxyStyle(QStyleFactory::create("Fusion")), width_(width) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return width_;
        if (metric == PM_ScrollBarSliderMin) return width_;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(bar->rect, QColor(BG_FRAME));

        const auto active = [&](SubControl part) {
            return (bar->activeSubControls & part) &&
                   (bar->state & (State_MouseOver | State_Sunken));
        };
        const QRect thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        if (thumb.isValid() && bar->maximum > bar->minimum) {
            painter->fillRect(thumb, QColor(active(SC_ScrollBarSlider) ? TEXT_DIM : WHITE_DARK));
        }
        for (const SubControl part : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
            const QRectF box = subControlRect(CC_ScrollBar, bar, part, widget);
            if (box.isEmpty()) continue;
            const qreal r = box.width() / 4.0;
            const QPointF c = box.center();
            const qreal dir = part == SC_ScrollBarSubLine ? -1.0 : 1.0;
            QPainterPath arrow;
            arrow.moveTo(c.x() - r, c.y() - dir * r / 2);
            arrow.lineTo(c.x() + r, c.y() - dir * r / 2);
            arrow.lineTo(c.x(), c.y() + dir * r / 2);
            arrow.closeSubpath();
            painter->fillPath(arrow, QColor(active(part) ? TEXT_DIM : WHITE_DARK));
        }
        painter->restore();
    }

private:
    int width_;
};

constexpr int ROW_SERIAL_ROLE = Qt::UserRole;

QString tree_style_sheet() {
    return QStringLiteral(
               "QTreeWidget { background: %1; color: %2; border: none; outline: 0; }"
               "QTreeWidget::item { color: %2; border: none; }"
               "QTreeWidget::item:selected { background: %3; color: %4; }"
               "QHeaderView { background: %5; border: none; }"
               "QHeaderView::section { background: %5; color: %6; border: 1px solid %1;"
               " padding: 4px 10px; }"
               "QHeaderView::section:hover, QHeaderView::section:pressed"
               " { background: %5; color: %6; }")
        .arg(QLatin1String(BG_FRAME), QLatin1String(TEXT), QLatin1String(SELECTED_ROW_BG),
             QLatin1String(WHITE), QLatin1String(BG), QLatin1String(TEXT_DIM));
}

}  // namespace

FileTreeLook file_tree_look(std::string_view platform) {
    FileTreeLook look;
    if (platform == PLATFORM_WINDOWS) {
        look.family = QStringLiteral("Segoe UI");
        look.gain_width = 99;
    } else if (platform == PLATFORM_MACOS) {
        look.family = QStringLiteral("Helvetica Neue");
    } else {
        look.family = QStringLiteral("DejaVu Sans");
    }
    return look;
}

FileTree::FileTree(std::string_view platform, QWidget* parent)
    : QTreeWidget(parent),
      look_(file_tree_look(platform)),
      columns_{{"File", 240, 120, true, Qt::AlignLeft | Qt::AlignVCenter},
               {"Gain", look_.gain_width, 70, false, Qt::AlignCenter},
               {"Status", 280, 120, true, Qt::AlignCenter}} {
    setColumnCount(3);
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(new RowHeightDelegate(look_.row_height, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(tree_style_sheet());

    QFont rows(look_.family);
    rows.setPointSize(look_.tree_font);
    setFont(rows);
    QFont headings(look_.family);
    headings.setPointSize(look_.heading_font);
    headings.setBold(true);
    header()->setFont(headings);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setMinimumSectionSize(
        std::min({columns_[0].min_width, columns_[1].min_width, columns_[2].min_width}));
    header()->setHighlightSections(false);

    auto* heading = headerItem();
    for (int c = 0; c < 3; ++c) {
        heading->setText(c, QString::fromLatin1(columns_[c].heading));
        heading->setTextAlignment(c, columns_[c].align);
        header()->setSectionResizeMode(c, QHeaderView::Interactive);
        setColumnWidth(c, columns_[c].width);
    }
    // A column dragged narrower than its least width springs back to it.
    connect(header(), &QHeaderView::sectionResized, this, [this](int c, int, int size) {
        if (c >= 0 && c < 3 && size < columns_[c].min_width)
            setColumnWidth(c, columns_[c].min_width);
    });

    // Eight rows below the headings, and not a pixel less, so that eight rows fit whole.
    ensurePolished();
    header()->ensurePolished();
    setFixedHeight(header()->sizeHint().height() + VISIBLE_ROWS * look_.row_height);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        follow_own_scrollbar();
        report_visible_range();
    });
}

QTreeWidgetItem* FileTree::add_row(const QString& name) {
    auto* row = new QTreeWidgetItem(this);
    row->setText(FILE_COLUMN, name);
    row->setData(FILE_COLUMN, ROW_SERIAL_ROLE, ++last_serial_);
    for (int c = 0; c < 3; ++c)
        row->setTextAlignment(c, columns_[c].align);
    return row;
}

quint64 FileTree::row_serial(const QTreeWidgetItem* row) {
    return row->data(FILE_COLUMN, ROW_SERIAL_ROLE).toULongLong();
}

void FileTree::attach_scrollbar(QScrollBar* bar) {
    auto* style = new FlatScrollBarStyle(look_.scrollbar_width);
    style->setParent(bar);
    bar->setStyle(style);
    bar->setAttribute(Qt::WA_Hover);
    bar->setFixedWidth(look_.scrollbar_width);

    bar_ = bar;
    follow_own_scrollbar();
    connect(bar, &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
}

// The tree sets its own bar's range first and its page after, so the attached bar copies
// both here, once the tree's geometry is settled.
void FileTree::updateGeometries() {
    QTreeWidget::updateGeometries();
    follow_own_scrollbar();
    report_visible_range();
}

void FileTree::follow_own_scrollbar() {
    if (bar_ == nullptr) return;
    const QScrollBar* own = verticalScrollBar();
    bar_->setRange(own->minimum(), own->maximum());
    bar_->setPageStep(own->pageStep());
    bar_->setSingleStep(own->singleStep());
    bar_->setValue(own->value());
}

void FileTree::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        if (on_remove_keys) on_remove_keys();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void FileTree::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    fit_columns();
}

// Spare width (or a shortfall) is shared by the columns that stretch, none going below
// its least width.
void FileTree::fit_columns() {
    const int available = viewport()->width();
    int base = 0;
    int stretching = 0;
    for (const auto& c : columns_) {
        base += c.width;
        if (c.stretch) ++stretching;
    }
    int spare = available - base;
    for (int c = 0; c < 3; ++c) {
        int width = columns_[c].width;
        if (columns_[c].stretch && stretching > 0) {
            const int share = spare / stretching;
            width += share;
            spare -= share;
            --stretching;
        }
        setColumnWidth(c, std::max(width, columns_[c].min_width));
    }
}

void FileTree::report_visible_range() {
    if (!on_visible_range) return;
    const QScrollBar* own = verticalScrollBar();
    const double total = own->maximum() - own->minimum() + own->pageStep();
    if (total <= 0) {
        on_visible_range(0.0, 1.0);
        return;
    }
    const double first = (own->value() - own->minimum()) / total;
    on_visible_range(first, first + own->pageStep() / total);
}

}  // namespace vandrel
