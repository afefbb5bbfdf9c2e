#pragma once
// The lists of the administration windows: columns start at the widths the windows give them, the
// user can drag them wider, and a cell whose text is cut shows its full text as its tooltip.

#include <QStyledItemDelegate>

class QTableView;

class TListColumns : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Makes the view's columns draggable and puts the cut-cell tooltip on every cell.
    static void Install(QTableView* view);
    // Widens column (never narrows it) so that text fits without being cut.
    static void FitText(QTableView* view, int column, const QString& text);
    // Widens the view's window so that every column shows whole, up to the width of its screen.
    static void ShowAllColumns(QTableView* view);
    // Whether the text of the cell at index is cut in the view as it stands.
    static bool IsCut(const QTableView* view, const QModelIndex& index);

    using QStyledItemDelegate::QStyledItemDelegate;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};
