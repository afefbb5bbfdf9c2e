#include "transfer/AttendanceTransfer.h"

#include "core/Environment.h"
#include "device/CommonUnt.h"
#include "device/ReaderConnection.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/TerminalLayouts.h"
#include "transfer/DeliveryLedger.h"
#include "transfer/TransferLine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <limits>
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

void TAttendanceTransfer::NoteProblem(int readerIndex, const QString& text)
{
    if (readerIndex < 0 || readerIndex >= int(m_outcomes.size()))
        return;
    m_outcomes[readerIndex].problem = text;
    m_report.ReaderProblem(readerIndex + 1, text);
}

void TAttendanceTransfer::NoteNotice(int readerIndex, const QString& text)
{
    if (readerIndex < 0 || readerIndex >= int(m_outcomes.size()))
        return;
    m_outcomes[readerIndex].notices << text;
    m_report.ReaderNotice(readerIndex + 1, text);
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

void TAttendanceTransfer::TransferReader(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    const TLockScope lock(*this);
    m_currentReader = readerIndex;
    m_outcomes[readerIndex] = TReaderOutcome{};
    m_outcomes[readerIndex].visited = true;
    // Separators are taken per reader so a change of regional settings applies to the next one.
    m_dateSeparator = TEnvironment::DateSeparator();
    m_timeSeparator = TEnvironment::TimeSeparator();
    m_counted = TCounters{};
    m_written = -1;
    m_fetched = -1;
    m_terminal = -1;
    m_writeProblem.clear();
    m_heldBusy = false;
    m_lines.clear();
    m_marks.clear();
    for (const QString& settled : std::exchange(m_settled, {}))
        NoteNotice(readerIndex, QStringLiteral("before this run: ") + settled);

    // Told however the reader ends, after its lines (the log pane is cleared before they come).
    const auto weakPassword = qScopeGuard([&] {
        if (const QString notice = TReaderConnection::WeakPasswordNotice(m_readers[readerIndex]);
            !notice.isEmpty())
            NoteNotice(readerIndex, notice);
    });
    bool opened = false;
    bool busy = false; // the terminal may be marked busy by us
    bool success = false;
    int count = 0;
    try {
        m_report.ClearLog();
        m_link = m_links ? m_links() : TTerminalLink{};
        const TTerminalLink& link = Link();
        TReaderConnection::ConfigureDevice(*link.Device, m_readers[readerIndex]);
        if (link.Connection->Open(*link.Device) <= 0) {
            SetStatus(readerIndex, StatusFailed);
            const QString why = link.Connection->LastOpenError();
            NoteProblem(readerIndex, why.isEmpty() ? QStringLiteral("the connection did not open")
                                                   : QStringLiteral("the connection did not open: ") + why);
            return;
        }
        opened = true;
        // The clock is set on every visit; its outcome does not decide anything.
        link.SetDeviceTime();
        busy = true;
        success = link.SetBusy(true);
        // One bracket from here to the erase: nobody else takes or stores a record in between.
        m_heldBusy = success;
        if (success)
            count = CountRecords();
        m_report.ProcessEvents();
        if (success && !m_counted.ok) {
            // A refused count says nothing about waiting records; calling that "Ok." would hide
            // records that were never fetched.
            success = false;
            NoteProblem(readerIndex, QStringLiteral("the terminal refused the record count"));
            m_heldBusy = false;
            link.SetBusy(false);
            busy = false;
        } else if (success && count > 0) {
            m_report.ProcessEvents();
            success = DownloadRecords(readerIndex);
        } else {
            const bool busyAccepted = success;
            m_heldBusy = false;
            success = link.SetBusy(false);
            busy = false;
            if (!busyAccepted) {
                // Nothing was counted or fetched: that is no complete transfer, whatever the idle
                // marking says. A terminal held busy by another client refuses us here.
                success = false;
                NoteProblem(readerIndex, QStringLiteral("the terminal refused to be marked busy (another "
                                                        "client may be working with it)"));
            } else if (!success) {
                NoteProblem(readerIndex, QStringLiteral("the terminal refused to be marked idle"));
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        SetStatus(readerIndex, StatusFailed);
        NoteProblem(readerIndex, ErrorText(error));
        m_heldBusy = false;
        if (busy) {
            ByteArray extraProperty = NewByteArray(LogSelectorSize);
            MarkIdleAfterError(extraProperty);
        }
        if (opened)
            m_link.Connection->Close();
        m_link = {};
        return;
    }

    if (success && m_options.erase && count > 0)
        success = ClearRecords();
    m_heldBusy = false;
    const TTerminalLink& link = Link();
    if (success) {
        SetStatus(readerIndex, StatusOk);
        link.SetBusy(false);
    } else {
        SetStatus(readerIndex, StatusStepFailed);
        if (busy) {
            // Marked busy at the start and never released on this path: a terminal left busy
            // refuses its users, so try once more; the reader has failed already.
            ByteArray extraProperty = NewByteArray(LogSelectorSize);
            MarkIdleAfterError(extraProperty);
        }
    }
    link.Connection->Close();
    m_link = {};
    m_lines.clear();
    m_lines.squeeze();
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
    m_counted = ReadCounters();
    if (!m_counted.ok)
        return 0;
    return int(
        std::clamp<qint64>(m_counted.Chosen(m_options.newRecords), 0, std::numeric_limits<int>::max()));
}

bool TAttendanceTransfer::SetDeviceStatus(bool busy, ByteArray& extraProperty)
{
    const TTerminalLink& link = Link();
    return ::SetDeviceStatus(*link.Connection, *link.Tools, *link.Device, busy, extraProperty);
}

void TAttendanceTransfer::MarkIdleAfterError(ByteArray& extraProperty) noexcept
{
    try {
        SetDeviceStatus(false, extraProperty);
    } catch (...) {
        // The connection that just failed usually cannot carry this either; the error that cut
        // the work short is the one to report.
    }
}

bool TAttendanceTransfer::DownloadRecords(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    const TLockScope lock(*this);
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    bool result = false;
    if (m_heldBusy)
        return Download(readerIndex, extraProperty);
    const bool bracketed =
        Link().RunBusy(extraProperty, [&] { result = Download(readerIndex, extraProperty); }, {});
    if (!bracketed)
        NoteProblem(readerIndex, QStringLiteral("the terminal refused to be marked busy for the download"));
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

// Appended and synced like the transfer lines; the header goes into a new file only.
void TAttendanceTransfer::WriteRejected(const QByteArray& rows)
{
    TFileMark mark;
    mark.label = QStringLiteral("rejected-records file");
    mark.path = TDeliveryLedger::RejectedFileFor(m_options.transferFile);
    const QByteArray header =
        QFile::exists(mark.path)
            ? QByteArray()
            : QByteArray("reader,address,device_no,user_id,clock,verify_mode,action,reason\r\n");
    TOutputFiles::AppendAgain(mark, header + rows);
}

namespace {

QByteArray CsvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text.toUtf8();
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return (QLatin1Char('"') + quoted + QLatin1Char('"')).toUtf8();
}

} // namespace

// The run a download notes on the delivery ledger: its keys are written on a thread of their own
// while the lines are made, the larger of the ledger's writes done beside the transfer's own work.
// Dropped from the ledger on every way out until its intent is noted (nothing has been written to
// the files before that).
class TAttendanceTransfer::TNotedRun
{
public:
    TNotedRun(TDeliveryLedger* ledger, qint64 terminal, const TFetchedKeys& keys) : m_ledger(ledger)
    {
        if (ledger)
            m_noting =
                std::async(std::launch::async, [=, &keys] { return ledger->BeginRun(terminal, keys); });
    }
    ~TNotedRun()
    {
        if (!m_ledger || m_kept)
            return;
        try {
            if (const qint64 run = Run(); run >= 0)
                m_ledger->DropRun(run);
        } catch (...) {
            // Left open, it is settled by the next run: it wrote nothing, so it is dropped then.
        }
    }
    TNotedRun(const TNotedRun&) = delete;
    TNotedRun& operator=(const TNotedRun&) = delete;

    // Waits for the keys to be noted; throws what noting them raised.
    qint64 Run()
    {
        if (m_noting.valid())
            m_run = m_noting.get();
        return m_run;
    }
    void Keep() { m_kept = true; }

private:
    TDeliveryLedger* m_ledger;
    std::future<qint64> m_noting;
    qint64 m_run = -1;
    bool m_kept = false;
};

// The download inside the reader's busy bracket: the records are fetched, those the ledger has
// seen are skipped (new-records mode), the rest become lines that reach both files under a noted
// intent.
bool TAttendanceTransfer::Download(int readerIndex, ByteArray& extraProperty)
{
    const TTerminalLink& link = Link();
    const TReader& reader = m_readers[readerIndex];
    // The erase takes the whole log, so with the erase on every record is fetched and accounted
    // for; new records only otherwise. The terminal's new-record position is never moved.
    const bool fetchAll = !m_options.newRecords || m_options.erase;
    TDeliveryLedger* ledger = Ledger();
    qint64 terminal = -1;
    if (ledger) {
        const QString mac = ReadMacAddress();
        if (mac.isEmpty()) {
            NoteProblem(readerIndex,
                        QStringLiteral("the terminal refused its MAC address, which the delivery "
                                       "ledger knows it by; nothing was fetched"));
            return false;
        }
        terminal = m_terminal = ledger->Terminal(mac, reader.CihazNo, reader.SiraNo,
                                                 QStringLiteral("%1:%2").arg(reader.Ip).arg(reader.Port));
    }
    extraProperty = LogSelector(!fetchAll, false);
    ByteArray extraData = TransferLogDateRange();
    if (!link.Connection->GetProperty(DeviceProperty::GLog, extraProperty, *link.Device, extraData)) {
        NoteProblem(readerIndex, QStringLiteral("the terminal refused the record request"));
        return false;
    }
    std::vector<IRecordExt> records = link.Tools->BytesToGLogRecords(extraData);
    ByteArray().swap(extraData); // a million records: do not hold the reply twice

    TFetchedKeys keys; // what the ledger has seen, and the keys it notes for this run
    if (ledger)
        keys = CheckKeys(records, ledger->Delivered(terminal));
    TNotedRun noted(ledger, terminal, keys);

    // Every line is made before anything is written.
    TTransferLineWriter lines(m_dateSeparator, m_timeSeparator);
    lines.Reserve(qsizetype(records.size()) * 40);
    const int siraNo = reader.SiraNo;
    const qint64 earlyLimit =
        QDateTime(QDate(TransferUsualFirstYear, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 lateLimit = WallClock(TEnvironment::Now()).addDays(1).toMSecsSinceEpoch();
    qint64 early = 0;
    qint64 late = 0;
    qint64 skipped = 0;
    qint64 rejected = 0;
    QString firstRejection;
    QByteArray rejectedRows;
    QDateTime oldest;
    for (std::size_t n = 0; n < records.size(); ++n) {
        const IRecordExt& record = records[n];
        if (fetchAll && record.Clock.isValid() && (!oldest.isValid() || record.Clock < oldest))
            oldest = record.Clock;
        const bool delivered = ledger && keys.seen[n];
        if (delivered && m_options.newRecords) {
            ++skipped;
            continue;
        }
        try {
            lines.Append(siraNo, record.UserID, record.Clock);
        } catch (const ETransferLineError& e) {
            const QString reason = QString::fromUtf8(e.what());
            if (!ledger) {
                throw ETransferLineError(QStringLiteral("record %1 of %2: %3")
                                             .arg(n + 1)
                                             .arg(records.size())
                                             .arg(reason)
                                             .toStdString());
            }
            if (delivered)
                continue; // kept in the rejected-records file by an earlier run
            if (rejected++ == 0)
                firstRejection = reason;
            rejectedRows += QByteArray::number(siraNo) + ',' +
                            CsvField(QStringLiteral("%1:%2").arg(reader.Ip).arg(reader.Port)) + ',' +
                            QByteArray::number(record.DeviceNo) + ',' + CsvField(record.UserID) + ',' +
                            CsvField(record.Clock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) + ',' +
                            QByteArray::number(record.VerifyMode) + ',' + QByteArray::number(record.Action) +
                            ',' + CsvField(reason) + "\r\n";
            continue;
        }
        const qint64 at = record.Clock.toMSecsSinceEpoch();
        early += at < earlyLimit ? 1 : 0;
        late += at > lateLimit ? 1 : 0;
    }
    const qint64 fetched = qint64(records.size());
    std::vector<IRecordExt>().swap(records);
    std::vector<bool>().swap(keys.seen);
    const QByteArray digest =
        ledger && lines.LineCount() > 0 ? TDeliveryLedger::Digest(lines.Buffer()) : QByteArray();

    if (StopRequested()) {
        NoteProblem(readerIndex, QStringLiteral("stopped before writing; nothing was written or erased"));
        return false;
    }
    RequireLock();
    if (!rejectedRows.isEmpty())
        WriteRejected(rejectedRows);

    QElapsedTimer writing;
    writing.start();
    std::vector<TFileMark> marks;
    QStringList torn;
    if (lines.LineCount() > 0) {
        const QString check = TOutputFiles::CheckPair(m_options.transferFile, m_options.backupFile);
        if (!check.isEmpty())
            throw EOutputFileError(check.toStdString());
        TOutputFiles files;
        files.Open(m_options.transferFile, m_options.backupFile);
        qint64 run = -1;
        if (ledger) {
            std::vector<TLedgerFileIntent> intents;
            for (const TFileMark& start : files.Starts())
                intents.push_back({start.label, start.path, start.size, lines.Buffer().size(), digest});
            run = noted.Run();
            ledger->NoteIntent(run, intents, lines.LineCount(), skipped);
            noted.Keep();
        }
        try {
            files.WriteLines(lines.Buffer());
            files.FlushAndSync();
            files.Close();
        } catch (const EOutputFileError& e) {
            const QString cutBack = files.RollBack();
            if (cutBack.isEmpty() && run >= 0) {
                ledger->DropRun(run);
                throw;
            }
            // An intent left open is settled from the files' bytes by the next run.
            throw EOutputFileError(std::string(e.what()) + "; " + cutBack.toStdString());
        }
        if (ledger)
            ledger->FinishRun(run);
        marks = files.Marks();
        torn = files.TornLines();
    } else if (ledger) {
        // Nothing to write: rejected records are noted all the same, so they count as kept.
        const qint64 run = noted.Run();
        ledger->NoteIntent(run, {}, 0, skipped);
        noted.Keep();
        ledger->FinishRun(run);
    }
    if (ledger && fetchAll)
        ledger->Prune(terminal, oldest);
    if (writing.elapsed() > m_options.writeLimitMs) {
        m_writeProblem =
            QStringLiteral("writing the files took %1 s, longer than the %2 s allowed; the terminal "
                           "was released")
                .arg(writing.elapsed() / 1000.0, 0, 'f', 1)
                .arg(m_options.writeLimitMs / 1000.0, 0, 'f', 1);
    }

    m_written = lines.LineCount();
    m_fetched = fetched;
    m_lines = lines.Buffer();
    m_marks = marks;
    TReaderOutcome& outcome = m_outcomes[readerIndex];
    outcome.records = m_written;
    outcome.skipped = skipped;
    outcome.rejected = rejected;
    outcome.earlyRecords = early;
    outcome.futureRecords = late;

    m_report.ClearLog();
    m_report.AddLogLines(lines.Buffer());
    for (const QString& text : torn)
        NoteNotice(readerIndex, text);
    if (skipped > 0)
        NoteNotice(
            readerIndex,
            QStringLiteral("%1 records already delivered by an earlier run were skipped").arg(skipped));
    if (rejected > 0)
        NoteNotice(readerIndex,
                   QStringLiteral("%1 records could not become transfer lines (first: %2); they were put "
                                  "in \"%3\" and count as delivered")
                       .arg(rejected)
                       .arg(firstRejection, TDeliveryLedger::RejectedFileFor(m_options.transferFile)));
    if (ledger && m_options.newRecords && m_options.erase && m_counted.ok && m_written > m_counted.newCount) {
        NoteNotice(readerIndex,
                   QStringLiteral("%1 older records the terminal no longer counted as new were written as "
                                  "well: the delivery ledger had no note of them, and the erase takes "
                                  "every record")
                       .arg(m_written - std::max<qint64>(0, m_counted.newCount)));
    }
    if (early > 0)
        NoteNotice(readerIndex, QStringLiteral("%1 of its %2 records are dated before %3-01-01; they were "
                                               "written as they are")
                                    .arg(early)
                                    .arg(m_written)
                                    .arg(TransferUsualFirstYear));
    if (late > 0)
        NoteNotice(readerIndex, QStringLiteral("%1 of its %2 records are dated more than a day after this "
                                               "computer's clock; they were written as they are")
                                    .arg(late)
                                    .arg(m_written));
    return true;
}

// Before the erase, both files must still hold the reader's lines: the payroll side may have taken
// a file away (renamed or removed it) since the lines were synced into it. Such a file gets the
// lines again at its path. Empty when the lines are safe, else why not.
QString TAttendanceTransfer::FilesStillHoldTheLines()
{
    for (TFileMark& mark : m_marks) {
        if (TOutputFiles::StillHolds(mark))
            continue;
        try {
            mark = TOutputFiles::AppendAgain(mark, m_lines);
        } catch (const EOutputFileError& e) {
            return QStringLiteral("the %1 \"%2\" no longer holds the reader's lines and writing them again "
                                  "failed: %3")
                .arg(mark.label, mark.path, QString::fromUtf8(e.what()));
        }
        NoteNotice(m_currentReader, QStringLiteral("the %1 \"%2\" was renamed, removed or cut after the "
                                                   "download; the reader's %3 lines were written to it again")
                                        .arg(mark.label, mark.path)
                                        .arg(m_written));
    }
    return {};
}

// Empty when the erase may go ahead, else its true reason for not doing so.
QString TAttendanceTransfer::WhyNotErase()
{
    if (StopRequested())
        return QStringLiteral("stopped; the records were written but not erased");
    if (!m_counted.ok || m_written < 0 || m_fetched < 0)
        return QStringLiteral("no complete download preceded the erase");
    if (!m_writeProblem.isEmpty())
        return m_writeProblem;
    const QString files = FilesStillHoldTheLines();
    if (!files.isEmpty())
        return files;
    // The erase takes the whole log. Counters read inside the same busy bracket that still match
    // what was fetched show that no record the files lack goes with it.
    const TCounters now = ReadCounters();
    if (!now.ok)
        return QStringLiteral("the terminal refused the record count before the erase");
    if (now.newCount != m_counted.newCount || now.historyCount != m_counted.historyCount) {
        return QStringLiteral("the terminal's record counts changed after the download (new %1 to %2, all %3 "
                              "to %4): a record may have arrived meanwhile")
            .arg(m_counted.newCount)
            .arg(now.newCount)
            .arg(m_counted.historyCount)
            .arg(now.historyCount);
    }
    // Every fetched record is in both files (this run's or an earlier one's, as the ledger says)
    // or in the rejected-records file; the log must hold no record beyond those fetched.
    if (m_fetched != m_counted.historyCount)
        return QStringLiteral("the terminal sent %1 records but counts %2")
            .arg(m_fetched)
            .arg(m_counted.historyCount);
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
            NoteProblem(m_currentReader, reason + QStringLiteral("; its records were not erased"));
            return;
        }
        result = link.Connection->SetProperty(DeviceProperty::GLog, extraProperty, *link.Device, extraData);
        if (!result)
            NoteProblem(m_currentReader, QStringLiteral("the terminal refused to erase its records"));
        else if (m_ledger && m_terminal >= 0)
            m_ledger->Prune(m_terminal, WallClock(TEnvironment::Now())); // the terminal holds nothing now
    };
    if (m_heldBusy) {
        try {
            erase();
        } catch (...) {
            m_heldBusy = false;
            MarkIdleAfterError(extraProperty);
            throw;
        }
        return result;
    }
    const bool bracketed = Link().RunBusy(extraProperty, erase, {});
    if (!bracketed)
        NoteProblem(m_currentReader, QStringLiteral("the terminal refused to be marked busy for the erase"));
    return bracketed && result;
}
