/*
 * Implements the main window's reader table on QTableWidget, with a delegate and a header view
 * that paint every cell and section by one colour rule, CellBackground. Grid rows count the header
 * as 0, so widget row i is grid row i + 1 in every public method. Status texts and tooltips live
 * in two row-indexed vectors apart from the items, so ShowReaders can rebuild the reader cells and
 * put back each row's status. The key handler turns Enter, Insert and Delete into request signals
 * for the window.
 */
#include "app/ReaderGrid.h"

#include "controls/Palette.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

const QColor kCurrentRow(152, 201, 241);
const QColor kEvenRow(239, 239, 239);
const QColor kGridLine(192, 192, 192);

constexpr int kColumnCount = 6;
// Pixel widths of the six columns; header sections are fixed, so these widths stay as set.
constexpr int kColumnWidths[kColumnCount] = {30, 100, 40, 30, 90, 38};
const char* const kHeaders[kColumnCount] = {" S.No",  "               IP", "   Port",
                                            " Şifre", "            Model", "Durum"};
constexpr int kRowHeight = 17;
// The grid shows that a reader has a password, never the number itself.
const char* const kPasswordMask = " ****";

QFont GridFont()
{
    QFont font("Tahoma");
    font.setPointSize(8);
    return font;
}

// Draws every cell itself: current row, odd and even rows each have their colour, the text sits
// 2 px right of and below the cell's corner.
class TReaderCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Widget rows become grid rows by adding 1, and no current row becomes -1, which no grid row
    // equals, so then nothing is highlighted. Example: with widget row 2 current, index row 2 is
    // grid row 3 and gets kCurrentRow, while index row 1 is grid row 2, even, and gets kEvenRow.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* table = static_cast<const QTableWidget*>(parent());
        const int gridRow = index.row() + 1;
        const int currentRow = table->currentRow() < 0 ? -1 : table->currentRow() + 1;
        painter->save();
        painter->fillRect(option.rect, TReaderGrid::CellBackground(gridRow, currentRow));
        painter->setPen(kGridLine);
        // Only a right-hand line is drawn for each cell, because the built-in grid is switched
        // off.
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->setPen(Qt::black);
        painter->setFont(GridFont());
        painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
};

// The header row is row 0 of the grid and is drawn by the same rule (row 0 is even: grey).
class TReaderHeader : public QHeaderView
{
public:
    explicit TReaderHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        painter->save();
        // A current row of -1 keeps the header from ever taking the highlight colour.
        painter->fillRect(rect, TReaderGrid::CellBackground(0, -1));
        painter->setPen(kGrey);
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->setPen(Qt::black);
        painter->setFont(GridFont());
        painter->drawText(rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          model()->headerData(logicalIndex, Qt::Horizontal).toString());
        painter->restore();
    }
};

} // namespace

TReaderGrid::TReaderGrid(QWidget* parent) : QTableWidget(0, kColumnCount, parent)
{
    setHorizontalHeader(new TReaderHeader(this));
    setItemDelegate(new TReaderCellDelegate(this));
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setFixedHeight(kRowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setMinimumSectionSize(1);
    for (int col = 0; col < kColumnCount; ++col) {
        setHorizontalHeaderItem(col, new QTableWidgetItem(QString::fromUtf8(kHeaders[col])));
        setColumnWidth(col, kColumnWidths[col]);
    }
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moving from cell to cell kept the keyboard inside the grid for good.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFont(GridFont());
}

QColor TReaderGrid::CellBackground(int row, int currentRow)
{
    if (row == currentRow)
        return kCurrentRow;
    // Example: grid row 1, the first reader, is white, row 2 and the header row 0 are grey, and
    // the current row overrides either.
    return row % 2 == 1 ? QColor(Qt::white) : kEvenRow;
}

void TReaderGrid::ShowReaders(const std::vector<TReader>& readers)
{
    const int count = static_cast<int>(readers.size());
    // setRowCount grows or trims the table; rows that remain keep their items, and only missing
    // items are created below.
    setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const TReader& reader = readers[static_cast<size_t>(i)];
        // Texts for the five columns before StatusColumn, each with a leading space; the password
        // column always shows the mask, whatever the number.
        const QString texts[StatusColumn] = {
            QString(" %1").arg(reader.SiraNo), QString(" %1").arg(reader.Ip), QString(" %1").arg(reader.Port),
            QString::fromUtf8(kPasswordMask), QString(" %1").arg(reader.ModelText)};
        for (int col = 0; col < StatusColumn; ++col) {
            QTableWidgetItem* cell = item(i, col);
            if (!cell) {
                cell = new QTableWidgetItem;
                setItem(i, col, cell);
            }
            cell->setText(texts[col]);
        }
        if (!item(i, StatusColumn))
            setItem(i, StatusColumn, new QTableWidgetItem);
        // The status comes from the row's stored text and reason, not from the reader, so a reader
        // that moves to another row shows that row's status.
        item(i, StatusColumn)->setText(StatusCell(i + 1));
        item(i, StatusColumn)->setToolTip(StatusReason(i + 1));
    }
    // An existing current row is kept, and with no readers nothing is made current.
    if (currentRow() < 0 && count > 0)
        setCurrentCell(0, 0);
    viewport()->update();
}

namespace {

// Keeps a row's text in the list, grown as needed.
void StoreRowText(std::vector<QString>& texts, int row, const QString& text)
{
    // A row past the end pads the vector with empty strings, so a status can be stored for a row
    // that does not exist yet.
    if (texts.size() <= static_cast<size_t>(row))
        texts.resize(static_cast<size_t>(row) + 1);
    texts[static_cast<size_t>(row)] = text;
}

QString RowText(const std::vector<QString>& texts, int row)
{
    // Negative rows and rows never stored read as empty.
    if (row < 0 || static_cast<size_t>(row) >= texts.size())
        return {};
    return texts[static_cast<size_t>(row)];
}

} // namespace

void TReaderGrid::SetStatusCell(int row, const QString& text)
{
    // Grid row 0 is the header and has no status.
    if (row < 1)
        return;
    StoreRowText(m_statusCells, row, text);
    // The text is stored even for rows past the table's end, and ShowReaders shows it once such a
    // row exists.
    if (row <= rowCount()) {
        if (QTableWidgetItem* cell = item(row - 1, StatusColumn))
            cell->setText(text);
    }
}

QString TReaderGrid::StatusCell(int row) const
{
    return RowText(m_statusCells, row);
}

void TReaderGrid::SetStatusReason(int row, const QString& text)
{
    if (row < 1)
        return;
    StoreRowText(m_statusReasons, row, text);
    if (row <= rowCount()) {
        if (QTableWidgetItem* cell = item(row - 1, StatusColumn))
            cell->setToolTip(text);
    }
}

QString TReaderGrid::StatusReason(int row) const
{
    return RowText(m_statusReasons, row);
}

QString TReaderGrid::CellText(int row, int col) const
{
    if (col < 0 || col >= kColumnCount)
        return {};
    // Row 0 answers with the header caption; other rows map to widget row row - 1, and a missing
    // item gives an empty string.
    if (row == 0)
        return QString::fromUtf8(kHeaders[col]);
    const QTableWidgetItem* cell = item(row - 1, col);
    return cell ? cell->text() : QString();
}

void TReaderGrid::keyPressEvent(QKeyEvent* event)
{
    // Plain Tab and Shift+Tab already leave (no tab navigation); Ctrl+Tab, which leaves a control
    // that keeps Tab, does the same here.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        // Ctrl+Tab moves forward; Ctrl+Backtab or Ctrl+Shift+Tab moves back.
        focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    // The chosen signal as a member pointer; Insert alone needs no current row, so it works on an
    // empty grid.
    void (TReaderGrid::*request)() = nullptr;
    bool needsRow = true;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        request = &TReaderGrid::EditRequested;
        break;
    case Qt::Key_Insert:
        request = &TReaderGrid::InsertRequested;
        needsRow = false;
        break;
    case Qt::Key_Delete:
        request = &TReaderGrid::DeleteRequested;
        break;
    default:
        break;
    }
    // Shift does not count against plain, so Shift+Delete still requests a delete; with Ctrl, Alt
    // or Meta held, the key goes to QTableWidget as usual.
    const bool plain = (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    if (request && plain) {
        // A recognised key is consumed even when no row is current and nothing is emitted.
        if (!needsRow || currentRow() >= 0)
            emit(this->*request)();
        return;
    }
    QTableWidget::keyPressEvent(event);
}
