#pragma once
// The delivery ledger: an SQLite database beside the transfer file ("<transfer file>.ledger") that
// remembers, per terminal, every record that reached both the transfer file and the backup file,
// so that no record is written twice and none is erased before it is safely kept.
//
// A terminal is its MAC address and device number. A record is known by its key: the record's
// device number, user ID, date-time, verify mode and action, plus its occurrence among identical
// records of one fetch (a terminal may store the same punch twice in one second; each is a line).
//
// Writing is crash-consistent:
//  1. BeginRun notes the run, open, with the keys about to be written (the caller makes its lines
//     meanwhile: the keys are the larger write);
//  2. NoteIntent notes, per file, where this run's bytes start, how long they are and their
//     digest; nothing is written to the files before it. The rows of the records that cannot
//     become lines are part of it, bound for the rejected-records file and written first;
//  3. the caller appends to both files and syncs them;
//  4. FinishRun marks the run done.
// A run found open (the process was killed, the disk filled) is settled by SettleOpenRuns from the
// files' own bytes: its records count as delivered only when the bytes are there. A file that
// holds them completes the other; when neither holds them, bytes of ours that end a file (or stop
// short) are taken back and the run is dropped, so its records are written again, once.
//
// Pruning: a run's keys are dropped once all of them are more than PruneMarginDays older than the
// oldest record the terminal held at its last complete fetch (or than the erase that emptied it).
// Such records are no longer on the terminal, so they cannot be fetched again; the margin covers a
// terminal whose clock was set back.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <future>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;

// Raised with a text that names the ledger file and what failed.
class ELedgerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Held as four words so that a million keys sort and compare without a call per comparison: the
// clock (seconds from 2000) and the device number, the user ID's eight UTF-16 characters, then
// verify mode, action and occurrence. The clock leads, so keys in arrival order are nearly sorted.
struct TRecordKey
{
    quint64 w[4] = {0, 0, 0, 0};
    bool operator<(const TRecordKey& other) const
    {
        for (int i = 0; i < 4; ++i) {
            if (w[i] != other.w[i])
                return w[i] < other.w[i];
        }
        return false;
    }
    bool operator==(const TRecordKey& other) const
    {
        return w[0] == other.w[0] && w[1] == other.w[1] && w[2] == other.w[2] && w[3] == other.w[3];
    }
};

// One fetch held against the ledger: which records it has seen already, and the keys of the rest,
// packed as the ledger stores them. Each key carries its occurrence among identical records of the
// fetch.
struct TFetchedKeys
{
    std::vector<bool> seen; // per record, in fetched order
    QByteArray unseenPacked;
    qint64 unseen = 0;
    qint64 newestUnseen = 0; // seconds since the epoch, as the records' clocks read
};
// `delivered` sorted, as Delivered() gives it.
TFetchedKeys CheckKeys(const std::vector<Kavrin_Devices_TLB::IRecordExt>& records,
                       const std::vector<TRecordKey>& delivered);

// Where one file gets this run's bytes.
struct TLedgerFileIntent
{
    QString label; // "transfer file" / "backup file" / "rejected-records file"
    QString path;
    qint64 start = 0;  // offset of this run's first byte
    qint64 length = 0; // bytes this run appends
    QByteArray digest; // of those bytes (Digest)
    // The rejected-records file gets bytes of its own, appended and synced before the lines: the
    // run's lines being there shows they are there too.
    bool rejected = false;
};

// What the ledger holds for one reader, for `orvelo-aktar ledger`.
struct TLedgerSummary
{
    QString mac;
    int deviceNo = 0;
    qint64 records = 0; // delivered records the ledger still remembers
    qint64 runs = 0;
    QDateTime lastRun; // local time of the last run that wrote or skipped records
    qint64 lastWritten = 0;
    qint64 lastSkipped = 0;
    qint64 openRuns = 0; // not yet settled
};

class TDeliveryLedger
{
public:
    static constexpr int PruneMarginDays = 31;

    static QString LedgerFileFor(const QString& transferFile);
    // The CSV of records that could not become transfer lines.
    static QString RejectedFileFor(const QString& transferFile);
    // What a run's bytes are checked by at settling: XXH3's 128-bit hash, named in the run's note
    // so that a digest of another kind is never taken for it.
    static constexpr const char* DigestAlgorithm = "xxh3-128";
    static QByteArray Digest(const QByteArray& bytes);

    // Opens (creating when missing) the ledger of the transfer file; throws ELedgerError.
    explicit TDeliveryLedger(const QString& transferFile);
    // Opens an existing ledger read-only; nullopt-like: throws ELedgerError when missing.
    static std::vector<TLedgerSummary> ReadSummaries(const QString& transferFile, int siraNo);
    ~TDeliveryLedger();
    TDeliveryLedger(const TDeliveryLedger&) = delete;
    TDeliveryLedger& operator=(const TDeliveryLedger&) = delete;

    const QString& Path() const { return m_path; }

    // Settles every run left open; returns what the payroll side should know (bytes completed in
    // one file from the other, runs dropped).
    QStringList SettleOpenRuns();

    qint64 Terminal(const QString& mac, int deviceNo, int siraNo, const QString& address);
    // The terminal's delivered keys, sorted.
    std::vector<TRecordKey> Delivered(qint64 terminal);
    // Notes a run, open, with the keys of the records not delivered yet. Returns the run.
    qint64 BeginRun(qint64 terminal, const TFetchedKeys& keys);
    // Notes where the run's lines go, and how many were written and skipped.
    void NoteIntent(qint64 run, const std::vector<TLedgerFileIntent>& files, qint64 written, qint64 skipped);
    void FinishRun(qint64 run);
    // The run's bytes are not in the files (rolled back): its records are not delivered.
    void DropRun(qint64 run);
    // A run that failed after its intent: its bytes are taken back where they are the files' last
    // ones, and the run is dropped; where that cannot be done it stays open, for SettleOpenRuns.
    void UndoRun(qint64 run);
    // Applies the pruning rule: oldestHeld is the oldest record clock the terminal held at a
    // complete fetch (or the time of the erase that emptied it).
    void Prune(qint64 terminal, const QDateTime& oldestHeld);

    // Lines written by conversions: a line is known by its text's digest and its occurrence among
    // equal lines of one pass, whatever source file it came from. A conversion's run is an ordinary
    // run without a terminal (its terminal column holds the conversion's own number, negated), so it
    // is noted, settled, undone and dropped exactly as a transfer's run; its lines count only while
    // that run is there and done.
    struct TConvertedKey
    {
        quint64 high = 0;
        quint64 low = 0;
        quint32 occurrence = 0;
        auto operator<=>(const TConvertedKey&) const = default;
    };
    struct TConvertedLine
    {
        TConvertedKey key;
        qint64 started = 0; // when the conversion that wrote it began, seconds since the epoch
        bool operator<(const TConvertedLine& other) const { return key < other.key; }
    };
    static TConvertedKey ConvertedKey(const char* line, qsizetype size, quint32 occurrence);
    // The lines of every conversion whose run is done, sorted by key.
    std::vector<TConvertedLine> ConvertedLines();
    // Notes a conversion's run, open, with the keys of the lines it is about to write; the lines
    // of conversions whose runs were dropped are forgotten first. Returns the run.
    qint64 BeginConversion(const QString& sourceFile, const std::vector<TConvertedKey>& lineKeys);

private:
    void EnsureConversionTables();
    void Exec(const char* sql);
    [[noreturn]] void Fail(const QString& what) const;
    void Begin();
    void Commit();
    void Rollback() noexcept;
    bool SettleRun(const QString& filesJson, QStringList& notices);
    // Takes this run's bytes out of the files: partial ones, and whole ones that end the file.
    // False when some file grew past them.
    bool TakeBack(const std::vector<TLedgerFileIntent>& files, const std::vector<bool>& holds) const;
    std::vector<TLedgerFileIntent> Intents(const QString& filesJson, std::vector<bool>& holds) const;
    QByteArray Digest(const QByteArray& bytes, const QString& algorithm) const;

    QString m_path;
    sqlite3* m_db = nullptr;
};

// The run a download notes on the ledger: its keys are written on a thread of their own while the
// caller makes its lines, the larger of the ledger's writes done beside the transfer's own work.
// Dropped from the ledger on every way out until its intent is noted (nothing has been written to
// the files before that). Without a ledger it does nothing.
class TNotedRun
{
public:
    // `keys` must outlive this object.
    TNotedRun(TDeliveryLedger* ledger, qint64 terminal, const TFetchedKeys& keys);
    ~TNotedRun();
    TNotedRun(const TNotedRun&) = delete;
    TNotedRun& operator=(const TNotedRun&) = delete;

    // Waits for the keys to be noted; throws what noting them raised.
    qint64 Run();
    // The intent is noted: from here the caller settles the run.
    void Keep() { m_kept = true; }

private:
    TDeliveryLedger* m_ledger;
    std::future<qint64> m_noting;
    qint64 m_run = -1;
    bool m_kept = false;
};
