#pragma once
// The reader grid of the main window: one row per configured reader (sequence number, address,
// port, a masked password, model, and the status the last transfer or clock run left), painted
// in the window's own row colours. Rows are grid rows: 0 is the header, reader i is row i + 1.
// The status texts and their reasons (the status cell's tooltip) belong to rows, not to readers:
// they survive a reload of the reader list.
//
// Keyboard: Tab, Shift+Tab and Ctrl+Tab leave the grid for the window's next or previous control
// (the arrow keys move between rows); Enter asks to edit the current row, Insert to add a reader,
// Delete to delete the current one. The window decides what each request does.

#include "core/ortakTipler.h"

#include <QColor>
#include <QString>
#include <QTableWidget>

#include <vector>

class TReaderGrid : public QTableWidget
{
    Q_OBJECT
public:
    static constexpr int StatusColumn = 5;

    explicit TReaderGrid(QWidget* parent);

    // Shows the readers in their order; status texts stay with their rows. Makes the first row
    // current when none is.
    void ShowReaders(const std::vector<TReader>& readers);

    void SetStatusCell(int row, const QString& text);
    QString StatusCell(int row) const;
    void SetStatusReason(int row, const QString& text);
    QString StatusReason(int row) const;
    int CurrentRow() const { return currentRow() + 1; }
    QString CellText(int row, int col) const; // what the grid shows, header row included

    // Background of a grid row: the current row, odd rows and even rows (the header is row 0)
    // each have their colour.
    static QColor CellBackground(int row, int currentRow);

signals:
    void EditRequested();
    void InsertRequested();
    void DeleteRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QString> m_statusCells;   // indexed by grid row
    std::vector<QString> m_statusReasons; // likewise
};
