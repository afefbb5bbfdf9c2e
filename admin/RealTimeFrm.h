#pragma once
// "RealTimeForm": listens on a UDP port for the terminals' real-time events and shows each punch
// as a row, every datagram in the memo, and what was refused and why.
//
// Floods are taken in batches: the listener's thread queues the datagrams, and a timer on the
// window's thread turns each batch into rows (one insertion for the whole batch) and memo lines
// (only the last MemoLines of them are kept), so the window stays responsive.

#include "admin/AdminForm.h"
#include "admin/RealTimeMonitor.h"
#include "admin/UdpListener.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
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
    QPlainTextEdit* mmoDataLog = nullptr;
    TRealTimeRows* Rows = nullptr;
    std::unique_ptr<TUdpListener> UdpListener;

    void FormCreate();
    void btnListenClick();
    void FormDestroy();

    // Takes what the listener has queued and shows it; the timer calls it while listening.
    void ProcessPending();

private:
    TRealTimeMonitor m_monitor;
    QTimer m_batchTimer;
};

extern QPointer<TRealTimeForm> RealTimeForm;

// The readers of the settings file tell the monitor whose events to believe and with which
// password to check them.
void ShowRealTimeMonitor(const std::vector<TReader>& readers);
