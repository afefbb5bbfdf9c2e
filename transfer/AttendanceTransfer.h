#pragma once
// The transfer of every reader's attendance records into the transfer and backup files, with the
// optional erasing of the terminals' logs. The main window and orvelo-aktar both run it; they only
// differ in how they show what it reports (ITransferReport).
//
// Beyond the bare steps, three rules keep the payroll data whole:
//  * a reader's lines reach both files completely or not at all (a failed write cuts both files
//    back to where they stood before that reader), and are synced to disk before anything is
//    erased;
//  * the log is erased only when, inside the erase's busy bracket, the terminal's counters still
//    show exactly the records that were written, so a punch stored meanwhile is never lost;
//  * a terminal that was marked busy is marked idle again on every way out.

#include "transfer/ITransferReport.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "core/ortakTipler.h"

#include <QChar>
#include <QString>

#include <functional>
#include <vector>

class QObject;

struct TTransferOptions
{
    bool newRecords = true; // the new-records box; false: the all-records box
    bool erase = false;     // "scSil": erase the terminal's log after a complete transfer
    QString transferFile;   // folder text and name text joined as they stand
    QString backupFile;
};

struct TReaderOutcome
{
    bool visited = false;
    QString status;     // "Ok.", "Fail" or "Fail."
    qint64 records = 0; // lines written to both files
    QString problem;    // why it did not end "Ok."
};

class TAttendanceTransfer
{
public:
    // owner becomes the owner of the connection and tools objects made for each reader.
    TAttendanceTransfer(std::vector<TReader> readers, TTransferOptions options, ITransferReport& report,
                        QObject* owner);

    void SetReaders(std::vector<TReader> readers);
    void SetOptions(TTransferOptions options);

    // Every reader in list order. An error that escapes a reader (while erasing, marking the
    // terminal idle after success, or closing) ends the run and propagates to the caller.
    void Run();

    // The steps of one reader; usable on their own on the current objects.
    void TransferReader(int readerIndex);
    int CountRecords();
    bool DownloadRecords(int readerIndex);
    bool ClearRecords();

    const std::vector<TReaderOutcome>& Outcomes() const { return m_outcomes; }
    bool AllOk() const;

private:
    void CheckReaderIndex(int readerIndex) const;
    void SetStatus(int readerIndex, const QString& text);
    void NoteProblem(int readerIndex, const QString& text);
    bool SetDeviceStatus(bool busy, Kavrin_Devices_TLB::ByteArray& extraProperty);
    void MarkIdleAfterError(Kavrin_Devices_TLB::ByteArray& extraProperty) noexcept;
    bool RunInBracket(Kavrin_Devices_TLB::ByteArray& extraProperty, const std::function<void()>& operation);
    bool CountsUnchanged();

    std::vector<TReader> m_readers;
    TTransferOptions m_options;
    ITransferReport& m_report;
    QObject* m_owner;
    QChar m_dateSeparator;
    QChar m_timeSeparator;
    std::vector<TReaderOutcome> m_outcomes;

    // What the counters said before the download, and how many records were written.
    bool m_countOk = false;
    qint64 m_newCount = -1;
    qint64 m_historyCount = -1;
    qint64 m_written = -1;
    int m_currentReader = -1;
    bool m_lastBracketRan = false;
};
