#pragma once
// The transfer of every reader's attendance records into the transfer and backup files, with the
// optional erasing of the terminals' logs. The main window and orvelo-aktar both run it; they only
// differ in how they show what it reports (ITransferReport) and in where the terminal link of each
// reader comes from.
//
// Beyond the bare steps, these rules keep the payroll data whole:
//  * the transfer file and the backup must be regular files (or not there yet) and two different
//    files; otherwise the run stops before any terminal is contacted;
//  * one run at a time per output file: the run holds the locks of the transfer file and of the
//    backup (TOutputLocks) from before the first reader to after the last;
//  * every record reaches both files exactly once: the delivery ledger (TDeliveryLedger) beside
//    the transfer file knows what each terminal's records became; a new-records run writes only
//    what it has not seen, whatever the terminal's new-record position says, and an all-records
//    run writes everything again on purpose;
//  * a reader's lines reach both files completely or not at all (a failed write cuts both files
//    back to where this run's lines began, and only when nothing else wrote after them), and are
//    synced to disk before anything is erased;
//  * a record that cannot become a line goes to the rejected-records file beside the transfer
//    file, with its reason, and never stops the records behind it;
//  * with the erase on, the whole log is fetched (the erase takes the whole log), and the terminal
//    stays marked busy from the download to the erase, so nobody stores or takes a record in
//    between; it is erased only when every record fetched is in both files or the rejected file,
//    both files still hold this run's lines, the counters still match, and writing the files did
//    not outlast WriteLimitMs;
//  * a terminal that was marked busy is marked idle again on every way out (after a stop signal,
//    when the wire sends nothing more, closing the connection releases it);
//  * the file side of a download runs on a thread of its own (TDownloadWrite): files that outlast
//    the write limit, or a stop signal, release the terminal unerased while the write goes on.
//
// A run visits up to `parallel` readers side by side (started in list order, each on a link of its
// own and a thread of its own), but every piece of file and ledger work of the run — the writes,
// the checks before an erase, the pruning after it — happens on the run's own thread, one reader
// at a time, in list order, whatever order the downloads end in. (Making a reader's lines from its
// records is no file work: each visit does it on its own thread, against what the ledger knew of
// its terminal when the visit began.) So each reader's lines stay
// together, readers follow list order, and the files' bytes are those of a run one reader after
// another. The write limit is counted from when the writer takes a reader's records up. What a
// reader reports for the log pane (its row, its lines, its notices) is told in list order too, once
// the readers before it have ended; its status cell as soon as it ends. Readers in flight are
// bounded by the records they hold as well as by number; a terminal listed twice (one address and
// port) is visited once, as its first row. With more than one visit side by side, the connections
// of the readers of the next two rounds are opened ahead of their visits (connect and login; nothing
// is asked and the terminal is not marked busy until its visit), so that a silent or switched-off
// terminal late in the list spends its timeouts while the readers before it are visited.

#include "core/ortakTipler.h"
#include "delivery/OutputFiles.h"
#include "delivery/OutputLocks.h"
#include "delivery/TransferLock.h"
#include "device/TerminalLink.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "transfer/ITransferReport.h"

#include <QByteArray>
#include <QChar>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class TDeliveryLedger;
class TDownloadWrite;
struct TDownloadInput;
struct TLedgerSettleNotice;
struct TDownloadResult;

// Yields the terminal link of the next reader: new objects every call (a model terminal in tests,
// the current objects for the window's single steps). Without one every visit owns a TReaderLink.
using TLinkFactory = std::function<TTerminalLink()>;

constexpr int DefaultWriteLimitMs = 30000;
// Records fetched and not yet through the files, summed over the readers in flight, beyond which no
// further reader starts its download (the earliest unfinished reader always may): a site of large
// logs is then held to a few hundred megabytes.
constexpr qint64 RecordsInFlightLimit = 1500000;

struct TTransferOptions
{
    bool newRecords = true; // the new-records box; false: the all-records box
    bool erase = false;     // "scSil": erase the terminal's log after a complete transfer
    QString transferFile;   // folder text and name text joined as they stand
    QString backupFile;
    int lockWaitMs = TTransferLock::DefaultWaitMs; // how long to wait for another run to finish
    // The file side of a reader's download (ledger, lines, writes and syncs) that takes longer
    // than this is abandoned: the terminal is released and not erased.
    int writeLimitMs = DefaultWriteLimitMs;
    // Only a benchmark measuring the ledger's own cost turns it off; without it every run writes
    // what it fetches, as if nothing had been delivered before.
    bool ledger = true;
    // Asked between the steps, from every visit's thread; true ends the run cleanly: visits in
    // flight end at their next step, the reader being written is all in or all out, nothing more
    // is erased and no further reader is visited.
    std::function<bool()> stopRequested;
    // Readers visited side by side; 1 visits them one after another.
    int parallel = 1;
    // Records in flight beyond which no further reader downloads (tests make it small).
    qint64 recordsInFlightLimit = RecordsInFlightLimit;
};

struct TReaderOutcome
{
    bool visited = false;
    QString status;             // "Ok.", "Fail" or "Fail."
    qint64 records = 0;         // lines written to both files
    qint64 skipped = 0;         // fetched, but delivered by an earlier run
    qint64 rejected = 0;        // could not become lines; put in the rejected-records file
    QString problem;            // why it did not end "Ok."
    qint64 earlyRecords = 0;    // written, but dated before 2013
    qint64 futureRecords = 0;   // written, but dated more than a day after this computer's clock
    qint64 deliveredBefore = 0; // written again by an all-records run, delivered before
    QStringList notices;        // what the payroll side should look at
    qint64 erased = 0;          // records erased from the terminal
    TReaderReason reason;       // the kind of problem
};

class TAttendanceTransfer
{
public:
    TAttendanceTransfer(std::vector<TReader> readers, TTransferOptions options, ITransferReport& report,
                        TLinkFactory links = {});
    ~TAttendanceTransfer();

    void SetReaders(std::vector<TReader> readers);
    void SetOptions(TTransferOptions options);
    // The link the single steps below work on when called on their own (TransferReader takes a new
    // one from the factory).
    void SetLink(const TTerminalLink& link) { m_visit.link = link; }

    // Every reader, the files in list order. Raises, before any reader is visited, EOutputFileError
    // when the two files cannot be written as they are named and ETransferLocked when another run
    // holds one of them. An error that escapes a reader (while erasing, marking the terminal idle
    // after success, or closing) starts no further reader, lets those in flight end, and then
    // propagates to the caller. Blocks throughout; the window calls it off its thread.
    void Run();

    // The steps of one reader.
    void TransferReader(int readerIndex);
    int CountRecords();
    bool DownloadRecords(int readerIndex);
    bool ClearRecords();

    const std::vector<TReaderOutcome>& Outcomes() const { return m_outcomes; }
    bool AllOk() const;
    // True when the run ended early because a stop was requested.
    bool Stopped() const { return m_stopped; }
    // The readers a stopped run did not visit, as grid rows.
    std::vector<int> RowsNotVisited() const;

private:
    struct TCounters
    {
        bool ok = false;
        qint64 newCount = -1;     // "GLog Count:"
        qint64 historyCount = -1; // "History GLog Count:"
        qint64 Chosen(bool newRecords) const { return newRecords ? newCount : historyCount; }
    };
    class TLockScope;
    class TOpenConnection;
    struct TOpenedLink;
    class TBusyHold;
    struct TRunShared;
    // Every call of the report under one lock: visits on several threads report.
    class TSerialReport : public ITransferReport
    {
    public:
        explicit TSerialReport(ITransferReport& target) : m_target(target) {}
        void SetCurrentRow(int row) override;
        void SetStatus(int row, const QString& text) override;
        void ClearLog() override;
        void AddLogLines(const QByteArray& lines) override;
        void ProcessEvents() override;
        void ReaderProblem(int row, const QString& text) override;
        void ReaderNotice(int row, const QString& text) override;
        void ReaderProblemKind(int row, const TReaderReason& reason, const QString& text) override;
        void ReaderNoticeKind(int row, const TReaderReason& reason, const QString& text) override;
        void RunEnded(const TRunSummary& summary) override;

    private:
        ITransferReport& m_target;
        std::mutex m_mutex;
    };

    // What one reader's visit knows from its count to its erase. Every visit starts a new one, so
    // nothing of the reader before is left over; the window's single steps share it as a visit's
    // steps do.
    struct TReaderVisit
    {
        explicit TReaderVisit(int readerIndex = -1);
        int reader;
        // Taken per reader so a change of regional settings applies to the next one.
        QChar dateSeparator;
        QChar timeSeparator;
        TCounters counted; // before the download
        int count = 0;     // records the count chose to fetch
        qint64 written = -1;
        qint64 fetched = -1;
        qint64 terminalRow = -1;   // the ledger's
        bool heldBusy = false;     // the reader's one busy bracket is open
        bool admitted = false;     // its records have room among those in flight
        TBusyHold* busy = nullptr; // the busy bracket of its visit, while open
        // The lines and the files they were synced into, kept until the erase.
        QByteArray lines;
        std::vector<TFileMark> marks;
        TTerminalLink link;
    };

    void CheckReaderIndex(int readerIndex) const;
    const TTerminalLink& Link(const TReaderVisit& visit) const;
    void SetStatus(int readerIndex, const QString& text);
    void NoteProblem(int readerIndex, const TReaderReason& reason, const QString& text);
    void NoteNotice(int readerIndex, const TReaderReason& reason, const QString& text);
    void ReportSummary();
    bool StopRequested();
    bool AcquireLock(); // true when this call took the lock
    void RequireLock() const;
    void VisitReader(TReaderVisit& visit);
    // The reader's link, and its connection opened (a failure to open is told by the result).
    void OpenLink(int readerIndex, TOpenedLink& opened);
    // On a thread of its own, while earlier readers are visited: a silent or switched-off terminal
    // spends its timeouts then, not after them. Only the connection is opened; nothing is asked.
    void OpenAhead(int readerIndex);
    TCounters ReadCounters(const TReaderVisit& visit);
    int CountRecords(TReaderVisit& visit);
    bool DownloadRecords(TReaderVisit& visit);
    bool ClearRecords(TReaderVisit& visit);
    bool FetchInBracket(TReaderVisit& visit, TBusyHold& busy);
    QString WhyNotErase(TReaderVisit& visit);
    QString FilesStillHoldTheLines(TReaderVisit& visit);
    bool Download(TReaderVisit& visit);
    // The file side of a download: on the writer's thread in a run, on the caller's for a step.
    // In a run, a write that left its delivery open (TDownloadInput::leaveOpen) goes to `leftOpen`
    // unreported, for CloseDelivery; `finishedFirst` tells whether its BeginDelivery finished the
    // input's finishFirst (set even when the write raises).
    // `whileSlow` is called while the write is waited for, every poll.
    bool WriteDownload(TReaderVisit& visit, TDownloadInput in,
                       std::unique_ptr<TDownloadWrite>* leftOpen = nullptr, bool* finishedFirst = nullptr,
                       const std::function<void(TDownloadWrite&)>& whileSlow = {});
    bool AwaitWrite(int readerIndex, TDownloadWrite& work,
                    const std::function<void(TDownloadWrite&)>& whileSlow = {});
    // Finishes the delivery a write left open, unless the next reader's BeginDelivery did
    // (`finishedByNext`), prunes its terminal (`ledgerFree`: no write is at work on the ledger),
    // and reports the reader to its visit.
    void CloseDelivery(std::unique_ptr<TDownloadWrite>& open, int readerIndex, bool finishedByNext,
                       bool ledgerFree = true);
    void ReportDownload(TReaderVisit& visit, const TDownloadResult& made);
    QString ReadMacAddress(const TReaderVisit& visit);
    QString ReadSerialNumber(const TReaderVisit& visit);
    // The ledger's terminal and the fetch range; false, with the problem noted, when this run has
    // visited the same terminal under an earlier row.
    bool LookUpTerminal(TReaderVisit& visit, TDownloadInput& in, bool fetchAll,
                        Kavrin_Devices_TLB::ByteArray& extraData);
    // Settling notices of this reader's interrupted delivery, told under it.
    void TakeSettled(int readerIndex);
    TDeliveryLedger* Ledger();

    // The run's writer and what the visits hand it (AttendanceTransfer.cpp).
    void VisitInRun(int readerIndex);
    void WriterLoop();
    bool HandOver(TReaderVisit& visit, TDownloadInput in);
    void TakePrepareTurn(int readerIndex); // within a run only
    void EndPrepareTurn();
    void OnWriter(int readerIndex, const std::function<void()>& job);
    bool AdmitRecords(TReaderVisit& visit, qint64 records, bool wait);
    bool AdmitInBracket(TReaderVisit& visit);
    void ReaderEnded(int readerIndex);
    void ShowReaderLog(int readerIndex, bool notices);

    std::vector<TReader> m_readers;
    TTransferOptions m_options;
    TSerialReport m_report;
    TLinkFactory m_links;
    std::unique_ptr<TOutputLocks> m_lock;
    std::unique_ptr<TDeliveryLedger> m_ledger; // open while the lock is held
    // Writes abandoned to release their terminals, waited for before the locks are let go.
    std::vector<std::unique_ptr<TDownloadWrite>> m_stalledWrites;
    // What settling an interrupted delivery found, for readers whose visits have not taken it yet.
    std::vector<TLedgerSettleNotice> m_settled;
    std::mutex m_settledMutex;
    std::map<qint64, int> m_terminalRows; // the ledger's terminals this run has visited, by row
    QString m_lockProblem;                // why the lock file could not be made; writing is refused then
    std::vector<TReaderOutcome> m_outcomes;
    // What each reader has for the log pane, shown in list order (ShowReaderLog).
    std::vector<QByteArray> m_logLines;
    // A reader's problem and notices, told after its lines.
    struct TLogNote
    {
        bool problem;
        TReaderReason reason;
        QString text;
    };
    std::vector<std::vector<TLogNote>> m_logNotices;
    std::atomic<bool> m_stopped{false};
    TReaderVisit m_visit;              // the single steps'
    std::unique_ptr<TRunShared> m_run; // while Run runs
};
