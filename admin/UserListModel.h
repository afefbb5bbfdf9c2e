#pragma once
// The rows of the user window's list: "SN", "User ID", "User Name", "FP 0" … "FP 9", "PWD", "Card",
// "Privilege", with a check box per row in the "SN" column. A model rather than list items, so a
// terminal's thousands of users list at once.

#include "admin_core/UserEnrollment.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

class TUserListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = 3 + TUserRow::KindCount + 1;
    static constexpr int UserIdColumn = 1;

    explicit TUserListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void Clear();
    // Appends rows numbered on from the current count (1, 2, 3 … after a Clear), unticked.
    void AddRows(const std::vector<TUserRow>& rows);
    // Ticks every row; never unticks.
    void SelectAll();
    void SetTicked(int row, bool ticked);
    // "User ID" texts of the ticked rows, top to bottom.
    QStringList TickedUserIds() const;
    const TUserRow& Row(int row) const { return m_rows[static_cast<std::size_t>(row)].cells; }
    bool Ticked(int row) const { return m_rows[static_cast<std::size_t>(row)].ticked; }

private:
    struct TEntry
    {
        TUserRow cells;
        bool ticked = false;
    };
    std::vector<TEntry> m_rows;
};
