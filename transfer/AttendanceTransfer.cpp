#include "transfer/AttendanceTransfer.h"

#include "core/Environment.h"
#include "device/ReaderConnection.h"
#include "device/TerminalDates.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/TerminalLayouts.h"
#include "transfer/DeliveryLedger.h"
#include "transfer/DownloadWrite.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace Kavrin_Devices_TLB;

namespace {

const QString StatusOk = QStringLiteral("Ok.");
const QString StatusFailed = QStringLiteral("Fail");      // not opened, or an error was raised
const QString StatusStepFailed = QStringLiteral("Fail."); // a step after opening failed

constexpr int CountOffsetNew = CounterOffset(CounterField::NewGLog);         // "GLog Count:"
constexpr int CountOffsetHistory = CounterOffset(CounterField::HistoryGLog); // "History GLog Count:"

QString ErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A counter as a whole number; anything that is not one counts as 0.
qint64 CounterAt(ITq5080Tools& tools, const ByteArray& reply, int offset)
{
    if (reply.size() < std::size_t(offset) + 4)
        return 0;
    bool ok = false;
    const qint64 value = tools.BytesToNumberText(reply, offset, 2).toLongLong(&ok);
    return ok ? value : 0;
}

// A reading of this computer's clock in the form the records' clocks take (wall clock, no zone).
QDateTime WallClock(const QDateTime& now)
{
    return QDateTime(now.date(), now.time(), Qt::UTC);
}

} // namespace

// Holds the transfer file's lock for a step called on its own; inside a run the run holds it.
class TAttendanceTransfer::TLockScope
{
public:
    explicit TLockScope(TAttendanceTransfer& transfer) : m_transfer(transfer), m_took(transfer.AcquireLock())
    {}
    ~TLockScope()
    {
        if (m_took) {
            // A write abandoned to release its terminal still works on the files: the locks and
            // the ledger are kept until it ends.
            m_transfer.m_stalledWrites.clear();
            m_transfer.m_ledger.reset();
            m_transfer.m_lock->Release();
        }
    }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    TAttendanceTransfer& m_transfer;
    bool m_took;
};

TAttendanceTransfer::TAttendanceTransfer(std::vector<TReader> readers, TTransferOptions options,
                                         ITransferReport& report, TLinkFactory links)
    : m_readers(std::move(readers)), m_options(std::move(options)), m_report(report),
      m_links(std::move(links))
{
    m_outcomes.resize(m_readers.size());
}

TAttendanceTransfer::TAttendanceTransfer(std::vector<TReader> readers, TTransferOptions options,
                                         ITransferReport& report, QObject* owner)
    : TAttendanceTransfer(std::move(readers), std::move(options), report,
                          TReaderConnection::CurrentObjectsFactory(owner))
{}

TAttendanceTransfer::~TAttendanceTransfer() = default;

void TAttendanceTransfer::SetReaders(std::vector<TReader> readers)
{
    m_readers = std::move(readers);
    m_outcomes.assign(m_readers.size(), TReaderOutcome{});
}

void TAttendanceTransfer::SetOptions(TTransferOptions options)
{
    m_options = std::move(options);
}

bool TAttendanceTransfer::AllOk() const
{
    for (const TReaderOutcome& outcome : m_outcomes) {
        if (outcome.status != StatusOk)
            return false;
    }
    return true;
}

const TTerminalLink& TAttendanceTransfer::Link() const
{
    if (!m_link.IsSet())
        throw EComponentError("No terminal connection has been set up");
    return m_link;
}

void TAttendanceTransfer::SetStatus(int readerIndex, const QString& text)
{
    m_outcomes[readerIndex].status = text;
    m_report.SetStatus(readerIndex + 1, text);
}

void TAttendanceTransfer::NoteProblem(int readerIndex, const TReaderReason& reason, const QString& text)
{
    if (readerIndex < 0 || readerIndex >= int(m_outcomes.size()))
        return;
    m_outcomes[readerIndex].problem = text;
    m_outcomes[readerIndex].reason = reason;
    m_report.ReaderProblemKind(readerIndex + 1, reason, text);
}

void TAttendanceTransfer::NoteNotice(int readerIndex, const TReaderReason& reason, const QString& text)
{
    if (readerIndex < 0 || readerIndex >= int(m_outcomes.size()))
        return;
    m_outcomes[readerIndex].notices << text;
    m_report.ReaderNoticeKind(readerIndex + 1, reason, text);
}

void TAttendanceTransfer::ReportSummary()
{
    TRunSummary summary;
    summary.readers = int(m_readers.size());
    summary.stopped = m_stopped;
    for (int i = 0; i < int(m_outcomes.size()); ++i) {
        const TReaderOutcome& outcome = m_outcomes[i];
        if (!outcome.visited)
            continue;
        if (outcome.status == StatusOk)
            ++summary.transferred;
        else
            summary.failedRows.push_back(i + 1);
        summary.records += outcome.records;
        summary.skipped += outcome.skipped;
        summary.rejected += outcome.rejected;
        summary.erased += outcome.erased;
    }
    m_report.RunEnded(summary);
}

bool TAttendanceTransfer::StopRequested()
{
    if (m_options.stopRequested && m_options.stopRequested())
        m_stopped = true;
    return m_stopped;
}

bool TAttendanceTransfer::AcquireLock()
{
    if (m_lock && m_lock->Held())
        return false;
    m_lock = std::make_unique<TOutputLocks>(m_options.transferFile, m_options.backupFile);
    m_lockProblem.clear();
    try {
        m_lock->Acquire(m_options.lockWaitMs, [this] { m_report.ProcessEvents(); });
    } catch (const ETransferLocked& e) {
        if (e.HeldByOther())
            throw;
        // Nothing can be written without the lock; the readers fail at their write step, which
        // names the file, exactly as when the transfer file itself cannot be made.
        m_lockProblem = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

void TAttendanceTransfer::RequireLock() const
{
    if (!m_lock || !m_lock->Held()) {
        throw EOutputFileError(
            (m_lockProblem.isEmpty() ? QStringLiteral("The transfer file is not locked") : m_lockProblem)
                .toStdString());
    }
}

void TAttendanceTransfer::Run()
{
    m_outcomes.assign(m_readers.size(), TReaderOutcome{});
    m_stopped = false;
    const QString files = TOutputFiles::CheckPair(m_options.transferFile, m_options.backupFile);
    if (!files.isEmpty())
        throw EOutputFileError((files + QStringLiteral("; no reader was contacted")).toStdString());
    const TLockScope lock(*this);
    for (int i = 0; i < int(m_readers.size()); ++i) {
        if (StopRequested())
            break;
        m_report.SetCurrentRow(i + 1);
        TransferReader(i);
    }
    ReportSummary();
}

void TAttendanceTransfer::CheckReaderIndex(int readerIndex) const
{
    if (readerIndex < 0 || readerIndex >= int(m_readers.size())) {
        throw std::out_of_range(QStringLiteral("There is no reader %1 among %2")
                                    .arg(readerIndex + 1)
                                    .arg(m_readers.size())
                                    .toStdString());
    }
}

TAttendanceTransfer::TReaderVisit::TReaderVisit(int readerIndex)
    : reader(readerIndex), dateSeparator(TEnvironment::DateSeparator()),
      timeSeparator(TEnvironment::TimeSeparator())
{}

// The reader's connection, closed however its visit ends; Close() on the way that ends well lets
// its error be seen.
class TAttendanceTransfer::TOpenConnection
{
public:
    explicit TOpenConnection(TAttendanceTransfer& transfer) : m_transfer(transfer) {}
    ~TOpenConnection()
    {
        if (!m_closed) {
            try {
                m_transfer.m_link.Connection->Close();
            } catch (...) {
                // An error is on its way out already; it is the one that explains the failure.
            }
        }
        m_transfer.m_link = {};
    }
    TOpenConnection(const TOpenConnection&) = delete;
    TOpenConnection& operator=(const TOpenConnection&) = delete;

    void Close()
    {
        m_closed = true;
        m_transfer.m_link.Connection->Close();
    }

private:
    TAttendanceTransfer& m_transfer;
    bool m_closed = false;
};

// The terminal marked busy by this visit: marked idle again however the visit ends, once, unless
// the visit marked it idle itself. A terminal left busy refuses its users.
class TAttendanceTransfer::TBusyHold
{
public:
    explicit TBusyHold(TAttendanceTransfer& transfer) : m_transfer(transfer) {}
    ~TBusyHold()
    {
        m_transfer.m_visit.heldBusy = false;
        if (m_held) {
            try {
                m_transfer.Link().SetBusy(false);
            } catch (...) {
                // The connection that just failed usually cannot carry this either; the error that
                // cut the work short is the one to report.
            }
        }
    }
    TBusyHold(const TBusyHold&) = delete;
    TBusyHold& operator=(const TBusyHold&) = delete;

    // True when the terminal accepted; the bracket is open then.
    bool Mark()
    {
        m_held = true; // a marking that fails half-way may still have taken effect
        m_transfer.m_visit.heldBusy = m_transfer.Link().SetBusy(true);
        return m_transfer.m_visit.heldBusy;
    }
    // The terminal's answer to being marked idle.
    bool Idle()
    {
        m_transfer.m_visit.heldBusy = false;
        const bool accepted = m_transfer.Link().SetBusy(false);
        m_held = false;
        return accepted;
    }
    void Release()
    {
        m_transfer.m_visit.heldBusy = false;
        m_held = false;
    }

private:
    TAttendanceTransfer& m_transfer;
    bool m_held = false;
};

void TAttendanceTransfer::TransferReader(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    const TLockScope lock(*this);
    m_visit = TReaderVisit(readerIndex);
    m_outcomes[readerIndex] = TReaderOutcome{};
    m_outcomes[readerIndex].visited = true;
    for (const QString& settled : std::exchange(m_settled, {}))
        NoteNotice(readerIndex, {TReasonKind::SettledBefore, {}},
                   QStringLiteral("before this run: ") + settled);

    // Told however the reader ends, after its lines (the log pane is cleared before they come).
    const auto weakPassword = qScopeGuard([&] {
        if (const QString notice = TReaderConnection::WeakPasswordNotice(m_readers[readerIndex]);
            !notice.isEmpty())
            NoteNotice(readerIndex, {TReasonKind::WeakPassword, {}}, notice);
    });
    // Left in this order: the terminal is marked idle before its connection is closed.
    std::optional<TOpenConnection> connection;
    std::optional<TBusyHold> busy;
    bool success = false;
    try {
        m_report.ClearLog();
        m_link = m_links ? m_links() : TTerminalLink{};
        const TTerminalLink& link = Link();
        TReaderConnection::ConfigureDevice(*link.Device, m_readers[readerIndex]);
        if (link.Connection->Open(*link.Device) <= 0) {
            SetStatus(readerIndex, StatusFailed);
            const QString why = link.Connection->LastOpenError();
            NoteProblem(readerIndex, {ReasonKindOf(link.Connection->LastOpenFailureKind()), {}},
                        why.isEmpty() ? QStringLiteral("the connection did not open")
                                      : QStringLiteral("the connection did not open: ") + why);
            return;
        }
        connection.emplace(*this);
        // The clock is set on every visit; its outcome does not decide anything.
        link.SetDeviceTime();
        busy.emplace(*this);
        success = FetchInBracket(readerIndex, *busy);
    } catch (...) {
        SetStatus(readerIndex, StatusFailed);
        NoteProblem(readerIndex,
                    ReasonOf(std::current_exception(), m_options.transferFile, m_options.backupFile),
                    ErrorText(std::current_exception()));
        return;
    }

    // Errors from here on end the run: the lines are in both files, and what the terminal does
    // about the erase and the idle marking is no longer this reader's alone to judge.
    if (success && m_options.erase && m_visit.count > 0)
        success = ClearRecords();
    if (success) {
        SetStatus(readerIndex, StatusOk);
        busy->Release();
        Link().SetBusy(false);
    } else {
        // Marked idle on the way out if the bracket is still open; the reader has failed already.
        SetStatus(readerIndex, StatusStepFailed);
    }
    busy.reset();
    connection->Close();
    m_visit.lines = QByteArray();
}

// One bracket from the busy marking to the erase: nobody else takes or stores a record in
// between. False when the reader did not get through its download; the problem is noted.
bool TAttendanceTransfer::FetchInBracket(int readerIndex, TBusyHold& busy)
{
    const bool busyAccepted = busy.Mark();
    if (busyAccepted)
        m_visit.count = CountRecords();
    m_report.ProcessEvents();
    if (busyAccepted && !m_visit.counted.ok) {
        // A refused count says nothing about waiting records; calling that "Ok." would hide
        // records that were never fetched.
        NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}},
                    QStringLiteral("the terminal refused the record count"));
        busy.Idle();
        return false;
    }
    if (busyAccepted && m_visit.count > 0) {
        m_report.ProcessEvents();
        return DownloadRecords(readerIndex);
    }
    const bool idleAccepted = busy.Idle();
    if (!busyAccepted) {
        // Nothing was counted or fetched: that is no complete transfer, whatever the idle
        // marking says. A terminal held busy by another client refuses us here.
        NoteProblem(readerIndex, {TReasonKind::TerminalBusy, {}},
                    QStringLiteral("the terminal refused to be marked busy (another "
                                   "client may be working with it)"));
        return false;
    }
    if (!idleAccepted)
        NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}},
                    QStringLiteral("the terminal refused to be marked idle"));
    return idleAccepted;
}

TAttendanceTransfer::TCounters TAttendanceTransfer::ReadCounters()
{
    const TTerminalLink& link = Link();
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = link.Tools->NumberTextToBytes(QString::number(RequestCode::Counters), 3);
    TCounters counters;
    counters.ok =
        link.Connection->GetProperty(DeviceProperty::Counters, extraProperty, *link.Device, extraData);
    if (counters.ok) {
        counters.newCount = CounterAt(*link.Tools, extraData, CountOffsetNew);
        counters.historyCount = CounterAt(*link.Tools, extraData, CountOffsetHistory);
    }
    return counters;
}

int TAttendanceTransfer::CountRecords()
{
    m_visit.counted = ReadCounters();
    if (!m_visit.counted.ok)
        return 0;
    return int(
        std::clamp<qint64>(m_visit.counted.Chosen(m_options.newRecords), 0, std::numeric_limits<int>::max()));
}

bool TAttendanceTransfer::DownloadRecords(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    const TLockScope lock(*this);
    m_visit.reader = readerIndex;
    if (m_visit.heldBusy)
        return Download(readerIndex);
    bool result = false;
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    const bool bracketed = Link().RunBusy(extraProperty, [&] { result = Download(readerIndex); }, {});
    if (!bracketed)
        NoteProblem(readerIndex, {TReasonKind::TerminalBusy, {}},
                    QStringLiteral("the terminal refused to be marked busy for the download"));
    return bracketed && result;
}

TDeliveryLedger* TAttendanceTransfer::Ledger()
{
    if (!m_options.ledger)
        return nullptr;
    if (!m_ledger) {
        RequireLock();
        try {
            auto ledger = std::make_unique<TDeliveryLedger>(m_options.transferFile);
            m_settled = ledger->SettleOpenRuns();
            m_ledger = std::move(ledger);
        } catch (const ELedgerError& e) {
            throw EOutputFileError(e.what());
        }
    }
    return m_ledger.get();
}

QString TAttendanceTransfer::ReadMacAddress()
{
    const TTerminalLink& link = Link();
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogSelectorSize);
    if (!link.Connection->GetProperty(DeviceProperty::MacAddress, extraProperty, *link.Device, extraData) ||
        extraData.size() < 6)
        return {};
    QString mac;
    for (int i = 0; i < 6; ++i)
        mac += QStringLiteral("%1%2")
                   .arg(i == 0 ? QString() : QStringLiteral(":"))
                   .arg(extraData[std::size_t(i)], 2, 16, QChar('0'))
                   .toUpper();
    return mac;
}

// The download inside the reader's busy bracket: the terminal's side. The records are fetched
// here; the file side (TDownloadWrite) runs on a thread of its own while this one waits for it
// within the write limit.
bool TAttendanceTransfer::Download(int readerIndex)
{
    if (!m_stalledWrites.empty()) {
        NoteProblem(readerIndex, {TReasonKind::EarlierWriteUnfinished, {}},
                    QStringLiteral("the files have not finished an earlier reader's write; "
                                   "nothing was fetched, written or erased"));
        return false;
    }
    const TTerminalLink& link = Link();
    // The erase takes the whole log, so with the erase on every record is fetched and accounted
    // for; new records only otherwise. The terminal's new-record position is never moved.
    const bool fetchAll = !m_options.newRecords || m_options.erase;
    TDownloadInput in;
    in.ledger = Ledger();
    if (in.ledger) {
        in.mac = ReadMacAddress();
        if (in.mac.isEmpty()) {
            NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}},
                        QStringLiteral("the terminal refused its MAC address, which the delivery "
                                       "ledger knows it by; nothing was fetched"));
            return false;
        }
    }
    ByteArray extraProperty = LogSelector(!fetchAll, false);
    ByteArray extraData = TransferLogDateRange();
    if (!link.Connection->GetProperty(DeviceProperty::GLog, extraProperty, *link.Device, extraData)) {
        NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}},
                    QStringLiteral("the terminal refused the record request"));
        return false;
    }
    in.records = link.Tools->BytesToGLogRecords(extraData);
    ByteArray().swap(extraData); // a million records: do not hold the reply twice
    in.reader = m_readers[readerIndex];
    in.newRecords = m_options.newRecords;
    in.fetchAll = fetchAll;
    in.transferFile = m_options.transferFile;
    in.backupFile = m_options.backupFile;
    in.dateSeparator = m_visit.dateSeparator;
    in.timeSeparator = m_visit.timeSeparator;
    in.lateLimitMs = WallClock(TEnvironment::Now()).addDays(1).toMSecsSinceEpoch();
    RequireLock();

    auto work = std::make_unique<TDownloadWrite>(std::move(in));
    if (!AwaitWrite(readerIndex, *work)) {
        m_stalledWrites.push_back(std::move(work));
        return false;
    }
    TDownloadResult& made = work->Result();
    m_visit.terminal = made.terminal;
    m_visit.written = made.lines.LineCount();
    m_visit.fetched = made.fetched;
    m_visit.lines = made.lines.Buffer();
    m_visit.marks = made.marks;
    ReportDownload(readerIndex, made);
    return true;
}

// Waits for the file side of a download. False, with the problem noted and the work abandoned,
// when a stop is asked for or the work outlasts the write limit: the terminal is released then and
// its records are not erased. A write that has begun goes on to its end, waited for before the
// files' locks are let go, so that its lines reach both files or neither.
bool TAttendanceTransfer::AwaitWrite(int readerIndex, TDownloadWrite& work)
{
    constexpr int PollMs = 50;
    QElapsedTimer waited;
    waited.start();
    while (!work.WaitFor(PollMs)) {
        m_report.ProcessEvents();
        const bool stop = StopRequested();
        if (!stop && waited.elapsed() <= m_options.writeLimitMs)
            continue;
        const bool began = work.Abandon();
        const QString why = stop ? QStringLiteral("stopped")
                                 : QStringLiteral("the files took longer than the %1 s allowed")
                                       .arg(m_options.writeLimitMs / 1000.0, 0, 'f', 1);
        NoteProblem(
            readerIndex,
            stop ? TReaderReason{TReasonKind::Stopped, {}}
                 : TReaderReason{TReasonKind::WriteTooSlow,
                                 {QString::number(m_options.writeLimitMs / 1000.0, 'f', 1)}},
            began  ? why + QStringLiteral(" while the lines were being written; the terminal was released "
                                           "and its records were not erased (the lines reach both files or "
                                           "neither when the write ends)")
            : stop ? QStringLiteral("stopped before writing; nothing was written or erased")
                   : why + QStringLiteral("; nothing was written or erased, and the terminal was released"));
        return false;
    }
    return true;
}

void TAttendanceTransfer::ReportDownload(int readerIndex, const TDownloadResult& made)
{
    const qint64 written = made.lines.LineCount();
    TReaderOutcome& outcome = m_outcomes[readerIndex];
    outcome.records = written;
    outcome.skipped = made.skipped;
    outcome.rejected = made.rejected;
    outcome.earlyRecords = made.early;
    outcome.futureRecords = made.late;

    m_report.ClearLog();
    m_report.AddLogLines(made.lines.Buffer());
    for (const QString& text : made.torn)
        NoteNotice(readerIndex, {TReasonKind::TornLine, {}}, text);
    if (made.skipped > 0)
        NoteNotice(
            readerIndex, {TReasonKind::Skipped, {QString::number(made.skipped)}},
            QStringLiteral("%1 records already delivered by an earlier run were skipped").arg(made.skipped));
    if (made.rejected > 0)
        NoteNotice(
            readerIndex,
            {TReasonKind::Rejected,
             {QString::number(made.rejected), TDeliveryLedger::RejectedFileFor(m_options.transferFile)}},
            QStringLiteral("%1 records could not become transfer lines (first: %2); they were put "
                           "in \"%3\" and count as delivered")
                .arg(made.rejected)
                .arg(made.firstRejection, TDeliveryLedger::RejectedFileFor(m_options.transferFile)));
    const TCounters& counted = m_visit.counted;
    if (m_ledger && m_options.newRecords && m_options.erase && counted.ok && written > counted.newCount) {
        NoteNotice(
            readerIndex,
            {TReasonKind::OlderWritten, {QString::number(written - std::max<qint64>(0, counted.newCount))}},
            QStringLiteral("%1 older records the terminal no longer counted as new were written as "
                           "well: the delivery ledger had no note of them, and the erase takes "
                           "every record")
                .arg(written - std::max<qint64>(0, counted.newCount)));
    }
    if (made.early > 0)
        NoteNotice(readerIndex,
                   {TReasonKind::EarlyDates,
                    {QString::number(made.early), QString::number(written),
                     QString::number(TransferUsualFirstYear)}},
                   QStringLiteral("%1 of its %2 records are dated before %3-01-01; they were "
                                  "written as they are")
                       .arg(made.early)
                       .arg(written)
                       .arg(TransferUsualFirstYear));
    if (made.late > 0)
        NoteNotice(readerIndex,
                   {TReasonKind::FutureDates, {QString::number(made.late), QString::number(written)}},
                   QStringLiteral("%1 of its %2 records are dated more than a day after this "
                                  "computer's clock; they were written as they are")
                       .arg(made.late)
                       .arg(written));
}

// Before the erase, both files must still hold the reader's lines: the payroll side may have taken
// a file away (renamed or removed it) since the lines were synced into it. Such a file gets the
// lines again at its path. Empty when the lines are safe, else why not.
QString TAttendanceTransfer::FilesStillHoldTheLines()
{
    for (TFileMark& mark : m_visit.marks) {
        if (TOutputFiles::StillHolds(mark))
            continue;
        try {
            mark = TOutputFiles::AppendAgain(mark, m_visit.lines);
        } catch (const EOutputFileError& e) {
            return QStringLiteral("the %1 \"%2\" no longer holds the reader's lines and writing them again "
                                  "failed: %3")
                .arg(mark.label, mark.path, QString::fromUtf8(e.what()));
        }
        NoteNotice(m_visit.reader, {TReasonKind::WrittenAgain, {mark.path, QString::number(m_visit.written)}},
                   QStringLiteral("the %1 \"%2\" was renamed, removed or cut after the "
                                  "download; the reader's %3 lines were written to it again")
                       .arg(mark.label, mark.path)
                       .arg(m_visit.written));
    }
    return {};
}

// Empty when the erase may go ahead, else its true reason for not doing so.
QString TAttendanceTransfer::WhyNotErase()
{
    if (StopRequested())
        return QStringLiteral("stopped; the records were written but not erased");
    if (!m_visit.counted.ok || m_visit.written < 0 || m_visit.fetched < 0)
        return QStringLiteral("no complete download preceded the erase");
    const QString files = FilesStillHoldTheLines();
    if (!files.isEmpty())
        return files;
    // The erase takes the whole log. Counters read inside the same busy bracket that still match
    // what was fetched show that no record the files lack goes with it.
    const TCounters now = ReadCounters();
    if (!now.ok)
        return QStringLiteral("the terminal refused the record count before the erase");
    if (now.newCount != m_visit.counted.newCount || now.historyCount != m_visit.counted.historyCount) {
        return QStringLiteral("the terminal's record counts changed after the download (new %1 to %2, all %3 "
                              "to %4): a record may have arrived meanwhile")
            .arg(m_visit.counted.newCount)
            .arg(now.newCount)
            .arg(m_visit.counted.historyCount)
            .arg(now.historyCount);
    }
    // Every fetched record is in both files (this run's or an earlier one's, as the ledger says)
    // or in the rejected-records file; the log must hold no record beyond those fetched.
    if (m_visit.fetched != m_visit.counted.historyCount)
        return QStringLiteral("the terminal sent %1 records but counts %2")
            .arg(m_visit.fetched)
            .arg(m_visit.counted.historyCount);
    return {};
}

bool TAttendanceTransfer::ClearRecords()
{
    const TLockScope lock(*this);
    const TTerminalLink& link = Link();
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogDateRangeSize); // all zero: the whole log
    bool result = false;
    const auto erase = [&] {
        const QString reason = WhyNotErase();
        if (!reason.isEmpty()) {
            NoteProblem(m_visit.reader, {StopRequested() ? TReasonKind::Stopped : TReasonKind::NotErased, {}},
                        reason + QStringLiteral("; its records were not erased"));
            return;
        }
        result = link.Connection->SetProperty(DeviceProperty::GLog, extraProperty, *link.Device, extraData);
        if (result && m_visit.reader >= 0 && m_visit.reader < int(m_outcomes.size()))
            m_outcomes[m_visit.reader].erased = std::max<qint64>(m_visit.fetched, 0);
        if (!result)
            NoteProblem(m_visit.reader, {TReasonKind::EraseRefused, {}},
                        QStringLiteral("the terminal refused to erase its records"));
        else if (m_ledger && m_visit.terminal >= 0)
            m_ledger->Prune(m_visit.terminal,
                            WallClock(TEnvironment::Now())); // the terminal holds nothing now
    };
    // Inside a visit's bracket the visit marks the terminal idle, whichever way this ends.
    if (m_visit.heldBusy) {
        erase();
        return result;
    }
    const bool bracketed = Link().RunBusy(extraProperty, erase, {});
    if (!bracketed)
        NoteProblem(m_visit.reader, {TReasonKind::TerminalBusy, {}},
                    QStringLiteral("the terminal refused to be marked busy for the erase"));
    return bracketed && result;
}
