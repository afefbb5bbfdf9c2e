/*
 * Serves the log list's cells from a TLogRows held by value, with header titles from the kind's
 * column table. Rows are either replaced wholesale under a model reset or appended one at a time
 * under an insert notice.
 */
#include "admin/LogRecordModel.h"

TLogRecordModel::TLogRecordModel(TLogKind kind, QObject* parent)
    : QAbstractTableModel(parent), m_kind(kind), m_rows(kind)
{}

int TLogRecordModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: any valid parent is a cell, which has no children.
    return parent.isValid() ? 0 : m_rows.Count();
}

int TLogRecordModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LogColumnCount;
}

QVariant TLogRecordModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return m_rows.CellText(index.row(), index.column());
}

QVariant TLogRecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= LogColumnCount)
        return QVariant();
    return QString::fromLatin1(LogKindTable(m_kind).columns[static_cast<std::size_t>(section)]);
}

void TLogRecordModel::SetRows(TLogRows&& rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void TLogRecordModel::AddRecordRow(const Kavrin_Devices_TLB::IRecordExt& record)
{
    // The new row's index is the count before the append.
    const int row = m_rows.Count();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.AddRecordRow(record);
    endInsertRows();
}
