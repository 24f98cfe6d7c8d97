/*
 * Paints an item view cell in two passes: the style draws the cell with its text removed, then the
 * text goes on top from one QTextLayout. The same laid-out line gives the width for the fit test
 * and is drawn when it fits. Only text too wide for the cell is laid out again, for the ellipsis.
 */
#include "shell/traffic_cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <utility>

namespace quillon {

void TrafficCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Taking the text out here keeps the style from drawing it too, which would put it on the cell
    // twice.
    const QString text = std::exchange(cell.text, {});
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // Background, selection and focus as the style draws them.
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (text.isEmpty())
        return;

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget).adjusted(margin, 0, -margin, 0);
    QTextLayout layout(text, cell.font);
    layout.beginLayout();
    // No width is set, so the natural width read below is that of the unbroken line.
    QTextLine line = layout.createLine();
    layout.endLayout();
    const bool selected = cell.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    if (line.naturalTextWidth() <= room.width()) {
        const QRect placed = QStyle::alignedRect(cell.direction, cell.displayAlignment,
                                                 QSize(qCeil(line.naturalTextWidth()), qCeil(line.height())), room);
        line.draw(painter, placed.topLeft());
    } else {
        // Cut text fills the room, so the cell's own alignment no longer matters.
        painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          cell.fontMetrics.elidedText(text, Qt::ElideRight, room.width()));
    }
    painter->restore();
}

}  // namespace quillon
