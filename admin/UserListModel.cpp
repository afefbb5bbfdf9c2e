/*
 * Serves the user rows to a table view. Each entry pairs a TUserRow with its tick flag. data()
 * maps the columns to SN, User ID, User Name, one Y/N column per enrolment kind, and Privilege,
 * and only column 0 is checkable. Clear and AddRows wrap their changes in the model's reset and
 * insert notifications so attached views stay in step. SelectAll and SetTicked report changes to
 * the check role of column 0 only.
 */
#include "admin/UserListModel.h"

TUserListModel::TUserListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TUserListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows or columns.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TUserListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TUserListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const TEntry& entry = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == Qt::CheckStateRole && column == 0)
        return entry.ticked ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole)
        return QVariant();
    // SN is the row position plus one, not a stored value, so numbering always runs 1, 2, 3 … from
    // the top.
    if (column == 0)
        return QString::number(index.row() + 1);
    if (column == UserIdColumn)
        return entry.cells.UserID;
    if (column == 2)
        return entry.cells.UserName;
    // Column 3 is kind 0. For example, column 5 gives kind 2 and shows Enrolled[2] as Y or N.
    // Columns from 3 + KindCount on show Privilege.
    const int kind = column - 3;
    if (kind < TUserRow::KindCount)
        return entry.cells.Enrolled[static_cast<std::size_t>(kind)] ? QStringLiteral("Y")
                                                                    : QStringLiteral("N");
    return entry.cells.Privilege;
}

bool TUserListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    // Any value other than Qt::Checked unticks. Going through SetTicked makes the view receive
    // dataChanged.
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TUserListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant TUserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return QStringLiteral("SN");
    if (section == UserIdColumn)
        return QStringLiteral("User ID");
    if (section == 2)
        return QStringLiteral("User Name");
    const int kind = section - 3;
    // Sections 3 to 12 read "FP 0" to "FP 9", section 13 "PWD", section 14 "Card", and every later
    // section "Privilege".
    if (kind < 10)
        return QStringLiteral("FP %1").arg(kind);
    if (kind == 10)
        return QStringLiteral("PWD");
    if (kind == 11)
        return QStringLiteral("Card");
    return QStringLiteral("Privilege");
}

void TUserListModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void TUserListModel::AddRows(const std::vector<TUserRow>& rows)
{
    if (rows.empty())
        return;
    const int first = rowCount();
    // The bounds are inclusive: with 5 rows present and 3 added, first is 5 and the last is 7.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    m_rows.reserve(m_rows.size() + rows.size());
    for (const TUserRow& row : rows)
        m_rows.push_back({row, false});
    endInsertRows();
}

void TUserListModel::SelectAll()
{
    if (m_rows.empty())
        return;
    for (TEntry& entry : m_rows)
        entry.ticked = true;
    // One signal spans rows 0 to the last in column 0, instead of one signal per row.
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

void TUserListModel::SetTicked(int row, bool ticked)
{
    // Rows outside the list are ignored without a signal.
    if (row < 0 || row >= rowCount())
        return;
    m_rows[static_cast<std::size_t>(row)].ticked = ticked;
    emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

QStringList TUserListModel::TickedUserIds() const
{
    QStringList ids;
    for (const TEntry& entry : m_rows) {
        if (entry.ticked)
            ids << entry.cells.UserID;
    }
    return ids;
}
