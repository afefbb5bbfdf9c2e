/*
 * Shows events that terminals push over UDP as they arrive. A TUdpListener queues datagrams; a
 * timer every BatchIntervalMs takes the whole queue, lets TRealTimeMonitor accept or reject each
 * datagram, and appends the accepted rows to TRealTimeRows and the hex, notice and rejection lines
 * to TMemoLines, which keeps only its newest lines. Listening starts once: after a successful bind
 * the button is disabled, the monitor's start lines are logged, and the timer runs until the
 * window is destroyed.
 */
#include "admin/RealTimeFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

QPointer<TRealTimeForm> RealTimeForm;

int TRealTimeRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TRealTimeRows::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(TRealTimeMonitor::ColumnTitles.size());
}

QVariant TRealTimeRows::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || std::size_t(index.row()) >= m_rows.size())
        return QVariant();
    // A column past the row's own texts yields an empty value, so a short row shows blank cells.
    return m_rows[std::size_t(index.row())].columns.value(index.column());
}

QVariant TRealTimeRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    // A section with no title yields an empty header text in the same way.
    return TRealTimeMonitor::ColumnTitles.value(section);
}

// The caller's rows are moved out, not copied; its vector keeps moved-from elements afterwards.
void TRealTimeRows::Append(std::vector<TRealTimeRow>& rows)
{
    if (rows.empty())
        return;
    const int first = int(m_rows.size());
    // One insert notice per batch, however many rows it holds.
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

int TMemoLines::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TMemoLines::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || std::size_t(index.row()) >= m_lines.size())
        return QVariant();
    return m_lines[std::size_t(index.row())];
}

void TMemoLines::Append(QStringList lines)
{
    if (lines.isEmpty())
        return;
    // More new lines than the whole capacity keep only the newest: with a capacity of 1000, 1500
    // new lines are cut to their last 1000.
    if (lines.size() > m_capacity)
        lines = lines.mid(lines.size() - m_capacity);
    // Oldest lines go first: 900 held plus 300 new with a capacity of 1000 removes the first 200
    // before inserting.
    const int overflow = int(m_lines.size()) + int(lines.size()) - m_capacity;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, overflow - 1);
        m_lines.erase(m_lines.begin(), m_lines.begin() + overflow);
        endRemoveRows();
    }
    const int first = int(m_lines.size());
    beginInsertRows(QModelIndex(), first, first + int(lines.size()) - 1);
    m_lines.insert(m_lines.end(), lines.begin(), lines.end());
    endInsertRows();
}

QString TMemoLines::Text() const
{
    // Lines are joined with newlines and no trailing one.
    QStringList lines(m_lines.begin(), m_lines.end());
    return lines.join(QLatin1Char('\n'));
}

TRealTimeForm::TRealTimeForm(QWidget* owner, const std::vector<TReader>& readers)
    : TAdminForm(owner, QStringLiteral("RealTimeForm")), m_monitor(readers)
{
    auto* grid = new QGridLayout(this);
    cbbMode = new QComboBox(this);
    cbbMode->setObjectName(QStringLiteral("cbbMode"));
    cbbMode->addItem(QStringLiteral("UDP"));
    // UDP is the only mode, so the box is shown but cannot be changed.
    cbbMode->setEnabled(false);
    edtPort = new QLineEdit(QStringLiteral("5055"), this);
    edtPort->setObjectName(QStringLiteral("edtPort"));
    btnListen = new QPushButton(QStringLiteral("Listen"), this);
    btnListen->setObjectName(QStringLiteral("btnListen"));

    Rows = new TRealTimeRows(this);
    lvRecord = new QTableView(this);
    lvRecord->setObjectName(QStringLiteral("lvRecord"));
    lvRecord->setModel(Rows);
    lvRecord->setShowGrid(true);
    lvRecord->verticalHeader()->hide();
    // Every row the same height: the view then never measures the rows a flood adds.
    lvRecord->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvRecord->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvRecord->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // -1 leaves column 0 at the view's default width.
    const int widths[] = {-1, 100, 100, 100, 100, 100, 200};
    for (int column = 0; column < int(std::size(widths)); ++column) {
        if (widths[column] > 0)
            lvRecord->setColumnWidth(column, widths[column]);
    }
    // The log model keeps at most MemoLines lines.
    Memo = new TMemoLines(MemoLines, this);
    mmoDataLog = new QListView(this);
    mmoDataLog->setObjectName(QStringLiteral("mmoDataLog"));
    mmoDataLog->setModel(Memo);
    // Every line is taken to be as tall as the first, so the view never measures each line of a
    // long log.
    mmoDataLog->setUniformItemSizes(true);
    mmoDataLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mmoDataLog->setSelectionMode(QAbstractItemView::ExtendedSelection);

    grid->addWidget(new QLabel(QStringLiteral("Monitor Mode:"), this), 0, 0);
    grid->addWidget(cbbMode, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("UDP Port:"), this), 0, 2);
    grid->addWidget(edtPort, 0, 3);
    grid->addWidget(btnListen, 0, 4);
    grid->addWidget(lvRecord, 1, 0, 1, 5);
    grid->addWidget(new QLabel(QStringLiteral("Real time data:"), this), 2, 0, 1, 5);
    grid->addWidget(mmoDataLog, 3, 0, 1, 5);
    MakeResizable(QSize(860, 560));

    connect(btnListen, &QPushButton::clicked, this, [this] { btnListenClick(); });
    // The timer is only configured here; btnListenClick starts it after a bind succeeds.
    m_batchTimer.setInterval(BatchIntervalMs);
    connect(&m_batchTimer, &QTimer::timeout, this, [this] { ProcessPending(); });
    FormCreate();
}

TRealTimeForm::~TRealTimeForm()
{
    // Stops batching before the listener is freed.
    FormDestroy();
}

void TRealTimeForm::FormCreate()
{
    // Made at creation; ProcessPending still checks for null, because FormDestroy resets it.
    UdpListener = std::make_unique<TUdpListener>();
}

void TRealTimeForm::btnListenClick()
{
    // The terminals are only read from (their event keys), so no busy bracket and no operation
    // guard: a bad port or a bind failure is told in a box and "Listen" stays available.
    const QString text = edtPort->text().trimmed();
    bool ok = false;
    // Decimal only: "0x13BF" fails to parse, while "70000" parses and is then rejected by the
    // range check.
    const uint port = text.toUInt(&ok, 10);
    if (!ok || port < 1 || port > 65535) {
        ShowMessage(QStringLiteral("'%1' is not a valid UDP port (a whole number from 1 to 65535)")
                        .arg(edtPort->text()));
        return;
    }
    QString error;
    // A failed bind returns before the button is disabled, so another port can be tried.
    if (!UdpListener->Listen(quint16(port), error)) {
        ShowMessage(QStringLiteral("Could not bind socket to UDP port %1: %2").arg(port).arg(error));
        return;
    }
    btnListen->setEnabled(false);
    // Bound before the keys are read, so nothing sent after the reading is missed; what arrives
    // meanwhile waits in the queue and is judged against what the readers said.
    Memo->Append(m_monitor.Start());
    // Batches start only after the monitor's start lines are in the log, so they come before any
    // datagram's lines.
    m_batchTimer.start();
}

void TRealTimeForm::FormDestroy()
{
    m_batchTimer.stop();
    // Any later timer call then returns at the null check.
    UdpListener.reset();
}

void TRealTimeForm::ProcessPending()
{
    if (!UdpListener)
        return;
    std::size_t dropped = 0;
    // Takes everything queued at once and learns how many datagrams were discarded unread.
    std::vector<TUdpDatagram> batch = UdpListener->Take(&dropped);
    // A flood of rejections that has ended still gets its closing line.
    QStringList lines = m_rejections.EndSecondIfOver();
    // With nothing new, neither list is touched or scrolled.
    if (batch.empty() && dropped == 0 && lines.isEmpty())
        return;
    std::vector<TRealTimeRow> rows;
    rows.reserve(batch.size());
    if (dropped > 0)
        lines << QStringLiteral("%1 datagram(s) dropped unread: the window could not keep up").arg(dropped);
    for (const TUdpDatagram& datagram : batch) {
        // Datagrams are judged in the order they were queued.
        TRealTimeOutcome outcome = m_monitor.Take(datagram.data, datagram.sender);
        if (!outcome.notice.isEmpty())
            lines << outcome.notice;
        if (outcome.accepted) {
            rows.push_back(std::move(outcome.row));
            lines << TRealTimeMonitor::HexLine(datagram.data, datagram.sender, datagram.senderPort);
        } else {
            // The rejection tracker turns each rejection into log text; EndSecondIfOver above
            // closes a flood it has been counting.
            lines << m_rejections.Rejected(outcome.rejection, datagram.data, datagram.sender,
                                           datagram.senderPort);
        }
    }
    // The list follows the newest rows unless the operator scrolled up to read older ones.
    QScrollBar* scroll = lvRecord->verticalScrollBar();
    // Read before appending, because the append raises the maximum and would end following.
    const bool following = scroll->value() == scroll->maximum();
    Rows->Append(rows);
    if (following)
        lvRecord->scrollToBottom();
    Memo->Append(lines);
    // The log always jumps to its newest line.
    mmoDataLog->scrollToBottom();
}

void ShowRealTimeMonitor(const std::vector<TReader>& readers)
{
    ShowAdminForm(RealTimeForm, readers);
}
