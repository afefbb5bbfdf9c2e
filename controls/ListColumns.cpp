#include "controls/ListColumns.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QTableView>
#include <QToolTip>

namespace {

// Room a cell keeps beside its text: the style's margins on both sides, a check box where the cell
// has one, and a little air so a text that just fits is not drawn against the grid line.
int CellRoom(const QAbstractItemView* view, const QModelIndex& index)
{
    QStyle* style = view->style();
    int room = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 8;
    if (index.isValid() && index.data(Qt::CheckStateRole).isValid())
        room += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view) +
                style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, view);
    return room;
}

int TextWidth(const QAbstractItemView* view, const QString& text)
{
    return view->fontMetrics().horizontalAdvance(text);
}

} // namespace

void TListColumns::Install(QTableView* view)
{
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->setItemDelegate(new TListColumns(view));
}

void TListColumns::FitText(QTableView* view, int column, const QString& text)
{
    const int wanted = TextWidth(view, text) + CellRoom(view, view->model()->index(0, column));
    if (view->columnWidth(column) < wanted)
        view->setColumnWidth(column, wanted);
}

bool TListColumns::IsCut(const QTableView* view, const QModelIndex& index)
{
    const QString text = index.data(Qt::DisplayRole).toString();
    return !text.isEmpty() &&
           TextWidth(view, text) + CellRoom(view, index) > view->columnWidth(index.column());
}

bool TListColumns::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto* table = qobject_cast<const QTableView*>(view);
    if (table && IsCut(table, index)) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view);
        return true;
    }
    QToolTip::hideText();
    return true;
}
