#include "controls/ListColumns.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include <algorithm>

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

void TListColumns::ShowAllColumns(QTableView* view)
{
    // The viewport's room as it will be: rows just added may not have brought their scroll bar yet.
    const QSize room = view->maximumViewportSize();
    int available = room.width();
    if (view->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
        (view->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
         view->verticalHeader()->length() > room.height()))
        available -=
            view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar());
    const int missing = view->horizontalHeader()->length() - available;
    if (missing <= 0)
        return;
    QWidget* window = view->window();
    int width = window->width() + missing;
    if (const QScreen* screen = window->screen(); screen && screen->availableGeometry().width() > 0)
        width = std::min(width, screen->availableGeometry().width());
    width = std::max(width, window->width());
    const int stillMissing = missing - (width - window->width());
    window->resize(width, window->height());
    if (stillMissing <= 0)
        return;
    // A screen too narrow for the window: the last column gives up the room its texts do not need.
    const int last = view->horizontalHeader()->count() - 1;
    const QModelIndex first = view->model()->index(0, last);
    const int caption = view->horizontalHeader()->fontMetrics().horizontalAdvance(
        view->model()->headerData(last, Qt::Horizontal).toString());
    const int needed =
        std::max(caption, TextWidth(view, first.data(Qt::DisplayRole).toString())) + CellRoom(view, first);
    view->setColumnWidth(last, std::max(needed, view->columnWidth(last) - stillMissing));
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
