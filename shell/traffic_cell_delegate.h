#pragma once

#include <QStyledItemDelegate>

namespace quillon {

// Draws a table cell's text laid out once. The standard delegate lays each
// text out five times over (to place it, to find out whether it must be cut
// short, to draw it), and in a flood, where every repaint shows new rows,
// that was most of what the monitor cost. Text too long for its cell is
// still cut short with an ellipsis.
class TrafficCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quillon
