#pragma once
// The file side of one reader's download: the records checked against the delivery ledger, made
// into lines (PrepareLines, done beforehand by a visit that has what the ledger knows of its
// terminal) and written to both files under a noted intent, the rejected ones kept, the ledger
// pruned. It runs on a thread of its own while the terminal's side waits for it within the write
// limit: a transfer file on a share that stops answering must not hold the terminal busy, since a
// busy terminal refuses its users' punches. Abandoned, the work writes nothing it has not begun
// writing; a write that has begun is carried to its end (or cut back) so that both files stay
// whole, and whoever holds the files' locks waits for that before letting them go.

#include "core/ortakTipler.h"
#include "delivery/DeliveryLedger.h"
#include "delivery/OutputFiles.h"
#include "delivery/TransferLine.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <vector>

struct TPreparedLines;

struct TDownloadInput
{
    TReader reader;
    bool newRecords = true; // skip what the ledger has seen
    bool fetchAll = false;  // the records are the terminal's whole log
    QString transferFile;
    QString backupFile;
    QChar dateSeparator;
    QChar timeSeparator;
    qint64 lateLimitMs = 0;            // records after this are dated ahead of this computer's clock
    TDeliveryLedger* ledger = nullptr; // none: everything fetched is written
    QString mac;                       // the terminal's, as the ledger knows it
    qint64 terminalRow = -1;           // the ledger's, when the caller looked it up; else by `mac`
    qint64 mark = 0;                   // the terminal's mark (TTerminalMark::through)
    // The terminal's new-record count, with the whole log fetched in stored order: the records
    // before the last `newCount` are those it no longer counted as new. -1: not known.
    qint64 newCount = -1;
    Kavrin_Devices_TLB::TGLogRecords records; // read where they were received
    // What the ledger has delivered of the terminal, when the caller read it on the ledger's thread
    // (TDeliveryLedger::Delivered) and no rebuilt lines wait to be matched: the lines can then be
    // made anywhere, before the records' turn to be written (PrepareLines).
    std::optional<std::vector<TRecordKey>> delivered;
    std::unique_ptr<TPreparedLines> prepared; // the lines, once made; the records are gone then
    // In a run, where the next reader's lines wait already: the delivery is left open once its lines
    // are synced (TDownloadResult::openDelivery), for the next reader's BeginDelivery to finish
    // (`finishFirst`) in its own transaction, one commit fewer a reader. The terminal's prune waits
    // for that too.
    bool leaveOpen = false;
    qint64 finishFirst = -1;
};

struct TDownloadResult
{
    explicit TDownloadResult(QChar dateSeparator, QChar timeSeparator) : lines(dateSeparator, timeSeparator)
    {}
    TTransferLineWriter lines; // written to both files
    qint64 fetched = 0;
    qint64 early = 0; // dated before TransferUsualFirstYear
    qint64 late = 0;  // dated ahead of this computer's clock
    qint64 skipped = 0;
    qint64 rejected = 0;
    qint64 olderWritten = 0;    // written, though the terminal no longer counted them as new
    qint64 deliveredBefore = 0; // written again (all records asked for) though delivered before
    QString firstRejection;
    qint64 terminalRow = -1; // the ledger's
    std::vector<TFileMark> marks;
    QStringList torn;
    qint64 openDelivery = -1;          // left open (leaveOpen), its lines synced in both files
    std::optional<qint64> pruneOldest; // the prune due once it is finished (seconds since the epoch)
};

// A download's lines and what the ledger is to note of them, made before they are written.
struct TPreparedLines
{
    std::unique_ptr<TDownloadResult> made;
    TFetchedKeys keys; // without `seen`, which served the lines
    QByteArray rejectedRows;
    std::optional<qint64> oldest; // the oldest record clock of all (seconds since the epoch)
    QByteArray digest;            // of the lines, for the ledger's intent
};

// Makes the lines of `in`'s records and drops the records. Without the ledger (`in.ledger` null and
// no `in.delivered`) everything fetched becomes a line. Needs no ledger when `in.delivered` is
// given; otherwise `ledger` is read, on the caller's thread.
void PrepareLines(TDownloadInput& in, TDeliveryLedger* ledger);

// The lines of a GLog reply made while it arrives (IReplyArrival), by a visit that has what the
// ledger delivered of its terminal (or runs without the ledger): what PrepareLines makes of the whole
// reply. A record that keeps it from knowing that on the way (one the reply's check refuses, one
// whose keys arrival order cannot decide, one that cannot be a line without the ledger) ends the work
// there, and PrepareLines makes the lines after the call, as without it.
class TArrivingLines final : public Kavrin_Devices_TLB::IReplyArrival
{
public:
    // `in` as it will be handed to PrepareLines but for its records; it must outlive this.
    explicit TArrivingLines(const TDownloadInput& in);
    ~TArrivingLines() override;
    TArrivingLines(const TArrivingLines&) = delete;
    TArrivingLines& operator=(const TArrivingLines&) = delete;

    void Arrived(const std::uint8_t* data, std::size_t arrived, std::size_t size) noexcept override;
    // When the lines of all of `in.records`, the reply as it was received, were made as it arrived:
    // they become `in.prepared`, as PrepareLines would leave it, and true.
    bool Take(TDownloadInput& in);

private:
    struct TMaking;
    const TDownloadInput& m_in;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_count = 0;
    std::size_t m_next = 0; // the first record not made yet
    bool m_stopped = false;
    std::unique_ptr<TMaking> m_making;
};

class TDownloadWrite
{
public:
    // Starts the work.
    explicit TDownloadWrite(TDownloadInput input);
    // Waits for the work to end.
    ~TDownloadWrite();
    TDownloadWrite(const TDownloadWrite&) = delete;
    TDownloadWrite& operator=(const TDownloadWrite&) = delete;

    // True when the work has ended, waiting at most `ms`.
    bool WaitFor(int ms);
    // What the work did; throws what it raised. Only once it has ended.
    TDownloadResult& Result();
    // Nothing more is written unless writing has begun; the work still ends as described above.
    // True when writing had begun.
    bool Abandon();
    // Whether the delivery's BeginDelivery finished `finishFirst`: once true, whatever happens after.
    bool FinishedFirst() const { return m_finishedFirst; }

private:
    enum EStage
    {
        Preparing,
        Writing,
        Abandoned
    };
    void Work();
    bool BeginWriting(); // false once abandoned: nothing is written then

    TDownloadInput m_input;
    std::unique_ptr<TDownloadResult> m_result;
    std::atomic<int> m_stage{Preparing};
    std::atomic<bool> m_finishedFirst{false};
    std::future<void> m_work;
};
