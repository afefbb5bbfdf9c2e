#include "transfer/AttendanceTransfer.h"

#include "core/Environment.h"
#include "device/CommonUnt.h"
#include "device/ReaderConnection.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "transfer/TransferLine.h"

#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>

using namespace Kavrin_Devices_TLB;

namespace {

const QString StatusOk = QStringLiteral("Ok.");
const QString StatusFailed = QStringLiteral("Fail");      // not opened, or an error was raised
const QString StatusStepFailed = QStringLiteral("Fail."); // a step after opening failed

constexpr int CountOffsetNew = 24;     // "GLog Count:"
constexpr int CountOffsetHistory = 32; // "History GLog Count:"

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
        if (m_took)
            m_transfer.m_lock->Release();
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
    m_lock = std::make_unique<TTransferLock>(m_options.transferFile);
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
    m_lastBracketRan = false;
    m_written = -1;
    m_lines.clear();
    m_marks.clear();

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
            NoteProblem(readerIndex, QStringLiteral("the connection did not open"));
            return;
        }
        opened = true;
        // The clock is set on every visit; its outcome does not decide anything.
        TReaderConnection::SetDeviceTime(link);
        busy = true;
        success = TReaderConnection::SetBusy(link, true);
        if (success)
            count = CountRecords();
        m_report.ProcessEvents();
        if (success && !m_counted.ok) {
            // A refused count says nothing about waiting records; calling that "Ok." would hide
            // records that were never fetched.
            success = false;
            NoteProblem(readerIndex, QStringLiteral("the terminal refused the record count"));
            TReaderConnection::SetBusy(link, false);
            busy = false;
        } else if (success && count > 0) {
            m_report.ProcessEvents();
            success = DownloadRecords(readerIndex);
            // A download whose bracket ran marked the terminal idle at its end; one that could not
            // mark it busy sent no idle either.
            busy = !m_lastBracketRan;
        } else {
            const bool busyAccepted = success;
            success = TReaderConnection::SetBusy(link, false);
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
        if (busy && !m_lastBracketRan) {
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
    const TTerminalLink& link = Link();
    if (success) {
        SetStatus(readerIndex, StatusOk);
        TReaderConnection::SetBusy(link, false);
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

bool TAttendanceTransfer::RunInBracket(ByteArray& extraProperty, const std::function<void()>& operation)
{
    // The main window's bracket shows no messages; refusals become the reader's status instead.
    // Once the bracket has marked the terminal busy it also marks it idle, on errors too.
    m_lastBracketRan = false;
    const TTerminalLink& link = Link();
    return RunInBusyBracket(
        *link.Connection, *link.Tools, *link.Device, extraProperty,
        [&] {
            m_lastBracketRan = true;
            operation();
        },
        [](const QString&) {});
}

bool TAttendanceTransfer::DownloadRecords(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    const TLockScope lock(*this);
    const TTerminalLink& link = Link();
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData;
    bool result = false;
    const bool bracketed = RunInBracket(extraProperty, [&] {
        // The terminal keeps its new-record position; the whole range its dates can express, so
        // every counted record comes, whatever its terminal's clock once said.
        extraProperty = LogSelector(m_options.newRecords, false);
        extraData = TransferLogDateRange();
        if (!link.Connection->GetProperty(DeviceProperty::GLog, extraProperty, *link.Device, extraData)) {
            NoteProblem(readerIndex, QStringLiteral("the terminal refused the record request"));
            return;
        }
        std::vector<IRecordExt> records = link.Tools->BytesToGLogRecords(extraData);
        ByteArray().swap(extraData); // a million records: do not hold the reply twice

        // Every line is made before anything is written, so a record that cannot become a line
        // stops the reader with both files untouched.
        TTransferLineWriter lines(m_dateSeparator, m_timeSeparator);
        lines.Reserve(qsizetype(records.size()) * 40);
        const int siraNo = m_readers[readerIndex].SiraNo;
        const qint64 earlyLimit =
            QDateTime(QDate(TransferUsualFirstYear, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 lateLimit = WallClock(TEnvironment::Now()).addDays(1).toMSecsSinceEpoch();
        qint64 early = 0;
        qint64 late = 0;
        for (std::size_t n = 0; n < records.size(); ++n) {
            try {
                lines.Append(siraNo, records[n].UserID, records[n].Clock);
            } catch (const ETransferLineError& e) {
                throw ETransferLineError(QStringLiteral("record %1 of %2: %3")
                                             .arg(n + 1)
                                             .arg(records.size())
                                             .arg(QString::fromUtf8(e.what()))
                                             .toStdString());
            }
            const qint64 at = records[n].Clock.toMSecsSinceEpoch();
            early += at < earlyLimit ? 1 : 0;
            late += at > lateLimit ? 1 : 0;
        }
        std::vector<IRecordExt>().swap(records);

        if (StopRequested()) {
            NoteProblem(readerIndex, QStringLiteral("stopped before writing; nothing was written or erased"));
            return;
        }
        RequireLock();
        TOutputFiles files;
        files.Open(m_options.transferFile, m_options.backupFile);
        try {
            files.WriteLines(lines.Buffer());
            files.FlushAndSync();
            files.Close();
        } catch (const EOutputFileError& e) {
            const QString cutBack = files.RollBack();
            if (cutBack.isEmpty())
                throw;
            throw EOutputFileError(std::string(e.what()) + "; " + cutBack.toStdString());
        }
        m_written = lines.LineCount();
        m_lines = lines.Buffer();
        m_marks = files.Marks();
        TReaderOutcome& outcome = m_outcomes[readerIndex];
        outcome.records = m_written;
        outcome.earlyRecords = early;
        outcome.futureRecords = late;

        m_report.ClearLog();
        m_report.AddLogLines(lines.Buffer());
        for (const QString& torn : files.TornLines())
            NoteNotice(readerIndex, torn);
        if (early > 0)
            NoteNotice(readerIndex,
                       QStringLiteral("%1 of its %2 records are dated before %3-01-01; they were "
                                      "written as they are")
                           .arg(early)
                           .arg(m_written)
                           .arg(TransferUsualFirstYear));
        if (late > 0)
            NoteNotice(readerIndex,
                       QStringLiteral("%1 of its %2 records are dated more than a day after this "
                                      "computer's clock; they were written as they are")
                           .arg(late)
                           .arg(m_written));
        result = true;
    });
    if (!bracketed)
        NoteProblem(readerIndex, QStringLiteral("the terminal refused to be marked busy for the download"));
    return bracketed && result;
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
    if (!m_counted.ok || m_written < 0)
        return QStringLiteral("no complete download preceded the erase");
    const QString files = FilesStillHoldTheLines();
    if (!files.isEmpty())
        return files;
    // The erase takes the whole log. Counters read inside the erase's own busy bracket that still
    // match what was written show that no record the files lack goes with it.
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
    const qint64 counted = m_counted.Chosen(m_options.newRecords);
    if (m_written != counted) {
        return QStringLiteral("the terminal sent %1 records but counts %2").arg(m_written).arg(counted);
    }
    return {};
}

bool TAttendanceTransfer::ClearRecords()
{
    const TLockScope lock(*this);
    const TTerminalLink& link = Link();
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogDateRangeSize); // all zero: the whole log
    bool result = false;
    const bool bracketed = RunInBracket(extraProperty, [&] {
        const QString reason = WhyNotErase();
        if (!reason.isEmpty()) {
            NoteProblem(m_currentReader, reason + QStringLiteral("; its records were not erased"));
            return;
        }
        result = link.Connection->SetProperty(DeviceProperty::GLog, extraProperty, *link.Device, extraData);
        if (!result)
            NoteProblem(m_currentReader, QStringLiteral("the terminal refused to erase its records"));
    });
    if (!bracketed)
        NoteProblem(m_currentReader, QStringLiteral("the terminal refused to be marked busy for the erase"));
    return bracketed && result;
}
