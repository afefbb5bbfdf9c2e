#pragma once
// "RealTimeForm": listens on a UDP port for the terminals' real-time events and shows each punch
// as a row, every datagram in the memo, and what was refused and why. "Listen" also reads every
// configured reader's event key and public signing key (TRealTimeMonitor::Start); a reader not
// reached is named in the memo with the reason.
//
// Floods are taken in batches: the listener's thread queues the datagrams, and a timer on the
// window's thread turns each batch into rows (one insertion for the whole batch) and memo lines
// (only the last MemoLines of them are kept), so the window stays responsive. The memo is a list
// of lines for the same reason: a text box lays out every line it is given, a list only the ones
// in view.

#include "admin/AdminForm.h"
#include "admin_core/RealTimeMonitor.h"
#include "admin_core/UdpListener.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

class QComboBox;
class QLineEdit;
class QListView;
class QPushButton;
class QTableView;

// Every row the monitor accepted; the list never drops one.
class TRealTimeRows : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Append(std::vector<TRealTimeRow>& rows);
    const QStringList& Row(int row) const { return m_rows[std::size_t(row)].columns; }

private:
    std::vector<TRealTimeRow> m_rows;
};

// The memo's lines: only the last capacity are kept. A list model, so that a flood costs only the
// lines in view to draw and a dropped line costs nothing to lay out.
class TMemoLines : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit TMemoLines(int capacity, QObject* parent = nullptr)
        : QAbstractListModel(parent), m_capacity(capacity)
    {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Append(QStringList lines);
    // Every kept line, joined by line ends.
    QString Text() const;

private:
    int m_capacity;
    std::deque<QString> m_lines;
};

class TRealTimeForm : public TAdminForm
{
    Q_OBJECT
public:
    static constexpr int MemoLines = 1000;
    static constexpr int BatchIntervalMs = 50;

    explicit TRealTimeForm(QWidget* owner, const std::vector<TReader>& readers = {});
    ~TRealTimeForm() override;

    QComboBox* cbbMode = nullptr;
    QLineEdit* edtPort = nullptr;
    QPushButton* btnListen = nullptr;
    QTableView* lvRecord = nullptr;
    QListView* mmoDataLog = nullptr;
    TRealTimeRows* Rows = nullptr;
    TMemoLines* Memo = nullptr;
    std::unique_ptr<TUdpListener> UdpListener;

    void FormCreate();
    void btnListenClick();
    void FormDestroy();

    // Takes what the listener has queued and shows it; the timer calls it while listening.
    void ProcessPending();

private:
    TRealTimeMonitor m_monitor;
    TRejectionSummary m_rejections;
    QTimer m_batchTimer;
};

extern QPointer<TRealTimeForm> RealTimeForm;

// The readers of the settings file tell the monitor whose events to believe; it asks each of them
// for its keys when "Listen" starts it.
void ShowRealTimeMonitor(const std::vector<TReader>& readers);
