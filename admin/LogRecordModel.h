#pragma once
// The rows of a log window's list: a table model over the compact rows of TLogRows, so the view asks
// only for the cells it shows and a million records list at once.

#include "admin_core/LogManager.h"

#include <QAbstractTableModel>

class TLogRecordModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TLogRecordModel(TLogKind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces every row at once.
    void SetRows(TLogRows&& rows);
    // Appends one row for one record.
    void AddRecordRow(const Kavrin_Devices_TLB::IRecordExt& record);
    const TLogRows& Rows() const { return m_rows; }

private:
    TLogKind m_kind;
    TLogRows m_rows;
};
