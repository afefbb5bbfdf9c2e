#include "transfer/AttendanceTransfer.h"

#include "device/CommonUnt.h"
#include "core/Environment.h"
#include "transfer/OutputFiles.h"
#include "device/ReaderConnection.h"
#include "transfer/TransferLine.h"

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
qint64 CounterAt(const ByteArray& reply, int offset)
{
    if (reply.size() < std::size_t(offset) + 4)
        return 0;
    bool ok = false;
    const qint64 value = DeviceTools->BytesToNumberText(reply, offset, 2).toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

TAttendanceTransfer::TAttendanceTransfer(std::vector<TReader> readers, TTransferOptions options,
                                         ITransferReport& report, QObject* owner)
    : m_readers(std::move(readers)), m_options(std::move(options)), m_report(report), m_owner(owner)
{
    m_outcomes.resize(m_readers.size());
}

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

void TAttendanceTransfer::Run()
{
    m_outcomes.assign(m_readers.size(), TReaderOutcome{});
    for (int i = 0; i < int(m_readers.size()); ++i) {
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
    m_currentReader = readerIndex;
    m_outcomes[readerIndex] = TReaderOutcome{};
    m_outcomes[readerIndex].visited = true;
    // Separators are taken per reader so a change of regional settings applies to the next one.
    m_dateSeparator = TEnvironment::DateSeparator();
    m_timeSeparator = TEnvironment::TimeSeparator();
    m_countOk = false;
    m_lastBracketRan = false;
    m_newCount = m_historyCount = m_written = -1;

    bool opened = false;
    bool busy = false; // the terminal may be marked busy by us
    bool success = false;
    int count = 0;
    try {
        m_report.ClearLog();
        TReaderConnection::CreateCurrentObjects(m_owner);
        TReaderConnection::ConfigureDevice(*CurrentDevice, m_readers[readerIndex]);
        if (TReaderConnection::Open() <= 0) {
            SetStatus(readerIndex, StatusFailed);
            NoteProblem(readerIndex, QStringLiteral("the connection did not open"));
            return;
        }
        opened = true;
        // The clock is set on every visit; its outcome does not decide anything.
        TReaderConnection::SetDeviceTime();
        busy = true;
        success = TReaderConnection::SetBusy(true);
        if (success)
            count = CountRecords();
        m_report.ProcessEvents();
        if (success && !m_countOk) {
            // A refused count says nothing about waiting records; calling that "Ok." would hide
            // records that were never fetched.
            success = false;
            NoteProblem(readerIndex, QStringLiteral("the terminal refused the record count"));
            TReaderConnection::SetBusy(false);
            busy = false;
        } else if (success && count > 0) {
            m_report.ProcessEvents();
            success = DownloadRecords(readerIndex);
            // A download whose bracket ran marked the terminal idle at its end; one that could not
            // mark it busy sent no idle either.
            busy = !m_lastBracketRan;
        } else {
            const bool busyAccepted = success;
            success = TReaderConnection::SetBusy(false);
            busy = false;
            if (!busyAccepted) {
                // Nothing was counted or fetched: that is no complete transfer, whatever the idle
                // marking says.
                success = false;
                NoteProblem(readerIndex, QStringLiteral("the terminal refused to be marked busy"));
            } else if (!success) {
                NoteProblem(readerIndex, QStringLiteral("the terminal refused to be marked idle"));
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        SetStatus(readerIndex, StatusFailed);
        NoteProblem(readerIndex, ErrorText(error));
        if (busy && !m_lastBracketRan) {
            ByteArray extraProperty = NewByteArray(2);
            MarkIdleAfterError(extraProperty);
        }
        if (opened)
            TReaderConnection::Close();
        return;
    }

    if (success && m_options.erase && count > 0)
        success = ClearRecords();
    if (success) {
        SetStatus(readerIndex, StatusOk);
        TReaderConnection::SetBusy(false);
    } else {
        SetStatus(readerIndex, StatusStepFailed);
        if (busy) {
            // Marked busy at the start and never released on this path: a terminal left busy
            // refuses its users, so try once more; the reader has failed already.
            ByteArray extraProperty = NewByteArray(2);
            MarkIdleAfterError(extraProperty);
        }
    }
    TReaderConnection::Close();
}

int TAttendanceTransfer::CountRecords()
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = DeviceTools->NumberTextToBytes(QStringLiteral("8"), 3);
    m_countOk = DeviceConnection->GetProperty(8, extraProperty, *CurrentDevice, extraData);
    if (!m_countOk)
        return 0;
    m_newCount = CounterAt(extraData, CountOffsetNew);
    m_historyCount = CounterAt(extraData, CountOffsetHistory);
    const qint64 count = m_options.newRecords ? m_newCount : m_historyCount;
    return int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
}

bool TAttendanceTransfer::SetDeviceStatus(bool busy, ByteArray& extraProperty)
{
    return ::SetDeviceStatus(*DeviceConnection, *DeviceTools, *CurrentDevice, busy, extraProperty);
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
    return RunInBusyBracket(
        *DeviceConnection, *DeviceTools, *CurrentDevice, extraProperty,
        [&] {
            m_lastBracketRan = true;
            operation();
        },
        [](const QString&) {});
}

bool TAttendanceTransfer::DownloadRecords(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogDateRangeSize);
    bool result = false;
    const bool bracketed = RunInBracket(extraProperty, [&] {
        PutByte(extraProperty, 0, m_options.newRecords ? LogSelectNew : LogSelectAll);
        PutByte(extraProperty, 1, 0); // the terminal keeps its new-record position
        PutTerminalDate(extraData, 0, QDate(TransferRangeFirstYear, 1, 1));
        PutTerminalDate(extraData, 3, QDate(TransferRangeLastYear, 1, 1));
        if (!DeviceConnection->GetProperty(13, extraProperty, *CurrentDevice, extraData)) {
            NoteProblem(readerIndex, QStringLiteral("the terminal refused the record request"));
            return;
        }
        std::vector<IRecordExt> records = DeviceTools->BytesToGLogRecords(extraData);
        ByteArray().swap(extraData); // a million records: do not hold the reply twice

        // Every line is made before anything is written, so a record that cannot become a line
        // stops the reader with both files untouched.
        TTransferLineWriter lines(m_dateSeparator, m_timeSeparator);
        lines.Reserve(qsizetype(records.size()) * 40);
        const int siraNo = m_readers[readerIndex].SiraNo;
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
        }
        std::vector<IRecordExt>().swap(records);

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
        m_outcomes[readerIndex].records = m_written;

        m_report.ClearLog();
        m_report.AddLogLines(lines.Buffer());
        result = true;
    });
    if (!bracketed)
        NoteProblem(readerIndex, QStringLiteral("the terminal refused to be marked busy for the download"));
    return bracketed && result;
}

bool TAttendanceTransfer::CountsUnchanged()
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = DeviceTools->NumberTextToBytes(QStringLiteral("8"), 3);
    if (!DeviceConnection->GetProperty(8, extraProperty, *CurrentDevice, extraData))
        return false;
    const qint64 newCount = CounterAt(extraData, CountOffsetNew);
    const qint64 historyCount = CounterAt(extraData, CountOffsetHistory);
    const qint64 chosen = m_options.newRecords ? m_newCount : m_historyCount;
    return m_countOk && newCount == m_newCount && historyCount == m_historyCount && m_written == chosen;
}

bool TAttendanceTransfer::ClearRecords()
{
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogDateRangeSize);
    bool result = false;
    const bool bracketed = RunInBracket(extraProperty, [&] {
        // The erase takes the whole log. Counters read inside the erase's own busy bracket that
        // still match what was written show that no record the files lack goes with it.
        if (!CountsUnchanged()) {
            NoteProblem(m_currentReader, QStringLiteral("the terminal's record counts changed after the "
                                                        "download; its records were not erased"));
            return;
        }
        result = DeviceConnection->SetProperty(13, extraProperty, *CurrentDevice, extraData);
        if (!result)
            NoteProblem(m_currentReader, QStringLiteral("the terminal refused to erase its records"));
    });
    if (!bracketed)
        NoteProblem(m_currentReader, QStringLiteral("the terminal refused to be marked busy for the erase"));
    return bracketed && result;
}
