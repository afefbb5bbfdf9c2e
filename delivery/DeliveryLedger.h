#pragma once
// The delivery ledger: an SQLite database beside the transfer file ("<transfer file>.ledger") that
// remembers, per terminal, every record that reached both the transfer file and the backup file,
// so that no record is written twice and none is erased before it is safely kept.
//
// A terminal is its serial number where it gives one (a renumbered terminal, or one with a new
// network card, stays the same terminal), else its MAC address and device number (several
// terminals may answer behind one address). A terminal that numbers its records (GLog bytes
// 28..31, never a number twice, not even after an erase) is known by its mark: every record
// numbered up to it has been delivered, so a run asks only for the records after it and the ledger
// keeps no keys for it between runs. A record that carries no number is known by its key: the
// record's device number, user ID, date-time, verify mode and action, plus its occurrence among
// identical records of one fetch (a terminal may store the same punch twice in one second; each is
// a line); the erase that empties such a terminal forgets its keys, since nothing fetched after it
// can be a record from before it.
//
// Writing is crash-consistent:
//  1. BeginDelivery notes the delivery, open, with the keys of its records not delivered yet and,
//     per file, where this delivery's bytes start, how long they are and their digest: its
//     intent, in one transaction; nothing is written to the files before it. The rows of the
//     records that cannot become lines are part of it, bound for the rejected-records file and
//     written first (NoteIntent notes the intent of a delivery begun without one);
//  2. the caller appends to both files and syncs them;
//  3. FinishDelivery marks the delivery done (or, in a run, the next reader's BeginDelivery does, in
//     its own transaction, once these bytes are synced).
// A delivery found open (the process was killed, the disk filled) is settled by SettleOpenDeliveries from the
// files' own bytes: its records count as delivered only when the bytes are there. A file that
// holds them completes the other; when neither holds them, bytes of ours that end a file (or stop
// short) are taken back and the delivery is dropped, so its records are written again, once.
//
// Pruning: a delivery's keys are dropped once all of them are more than PruneMarginDays older than the
// oldest record the terminal held at its last complete fetch, or older than the first day a
// new-records run asks for (PruneMarginDays before the newest record delivered). Such records
// are no longer on the terminal, or never asked for again; the margin covers a terminal whose
// clock was set back.
//
// The ledger is kept with a rollback journal (no write-ahead log): at rest it is one file, which a
// copy of the folder keeps whole, and SQLite's locking works for it on a network share as well.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>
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
// clock (seconds from 2000, the whole word, so the last second of 2255 has a key of its own), the
// user ID's eight UTF-16 characters, then verify mode, action, occurrence and the device number.
// The clock leads, so keys in arrival order are nearly sorted.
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
    std::vector<bool> seen;  // per record, in fetched order
    QByteArray unseenPacked; // none when every record carries a number (`through` names them)
    qint64 unseen = 0;
    qint64 newestUnseen = 0; // seconds since the epoch, as the records' clocks read
    // The highest record number fetched when every record fetched carried one, else 0: the
    // delivery moves the terminal's mark there once it is done.
    quint32 through = 0;
};
// `delivered` sorted, as Delivered() gives it; `mark` the terminal's (TTerminalMark::through): a
// numbered record is seen when its number is not above a positive mark, whatever its fields.
TFetchedKeys CheckKeys(const std::vector<Kavrin_Devices_TLB::IRecordExt>& records,
                       const std::vector<TRecordKey>& delivered, qint64 mark = 0);
// The same for a reply read in place: the same keys as for its decoded records.
TFetchedKeys CheckKeys(const Kavrin_Devices_TLB::TGLogRecords& records,
                       const std::vector<TRecordKey>& delivered, qint64 mark = 0);

class TKeysInOrder;

// CheckKeys for a reply's records taken one by one as they arrive, for as long as arrival order can
// give CheckKeys's answer: Add is false, and the keys are to be thrown away, at a record out of key
// order, or at one without a number after numbered ones (CheckKeys would then pack every key). The
// records are added in order from the first, each once its clock is known to be valid.
class TKeysOnArrival
{
public:
    // `delivered` and `mark` as for CheckKeys (`delivered` must outlive this); `records` how many
    // the reply holds.
    TKeysOnArrival(const std::vector<TRecordKey>& delivered, std::size_t records, qint64 mark);
    ~TKeysOnArrival();
    TKeysOnArrival(const TKeysOnArrival&) = delete;
    TKeysOnArrival& operator=(const TKeysOnArrival&) = delete;

    // `seen` as CheckKeys's seen[] of the record.
    bool Add(const Kavrin_Devices_TLB::TGLogRecordView& record, bool& seen);
    // What CheckKeys gives, once every record was added.
    TFetchedKeys Finish();

private:
    const std::vector<TRecordKey>& m_delivered;
    std::size_t m_records;
    qint64 m_mark;
    std::size_t m_added = 0;
    quint32 m_through = 0;
    bool m_numbered = false;
    TFetchedKeys m_keys;
    std::unique_ptr<TKeysInOrder> m_inOrder;
};

// What the ledger knows of a terminal before its records are fetched.
struct TTerminalMark
{
    // Every record numbered up to this has been delivered; 0: the terminal has not shown numbered
    // records to this ledger yet (the run fetches every record and knows them by their keys).
    qint64 through = 0;
    qint64 newest = 0; // the newest record clock delivered (seconds since the epoch), 0: none
};

// Where one file gets this delivery's bytes.
struct TLedgerFileIntent
{
    QString label; // "transfer file" / "backup file" / "rejected-records file"
    QString path;
    qint64 start = 0;  // offset of this delivery's first byte
    qint64 length = 0; // bytes this delivery appends
    QByteArray digest; // of those bytes (Digest)
    // The rejected-records file gets bytes of its own, appended and synced before the lines: the
    // delivery's lines being there shows they are there too.
    bool rejected = false;
};

// What settling an interrupted delivery found, and the order number of the reader whose delivery it
// was.
struct TLedgerSettleNotice
{
    int siraNo = 0;
    QString text;
};

// What the ledger holds for one reader, for `orvelo-aktar ledger`.
struct TLedgerSummary
{
    QString mac;
    QString serial;         // empty when the terminal gives none
    qint64 through = 0;     // every record numbered up to this is delivered
    qint64 newestClock = 0; // seconds since the epoch
    int deviceNo = 0;
    qint64 records = 0; // lines its finished deliveries wrote
    qint64 deliveries = 0;
    QDateTime lastDelivery; // local time of the last delivery, which wrote or skipped records
    qint64 lastWritten = 0;
    qint64 lastSkipped = 0;
    qint64 openDeliveries = 0; // not yet settled
};

class TDeliveryLedger
{
public:
    static constexpr int PruneMarginDays = 31;

    static QString LedgerFileFor(const QString& transferFile);
    // The CSV of records that could not become transfer lines.
    static QString RejectedFileFor(const QString& transferFile);
    // What a delivery's bytes are checked by at settling: XXH3's 128-bit hash, named in the
    // delivery's note
    // so that a digest of another kind is never taken for it.
    static constexpr const char* DigestAlgorithm = "xxh3-128";
    static QByteArray Digest(const QByteArray& bytes);
    // Digest of bytes that come piece by piece: the same as Digest of them all.
    class TDigesting
    {
    public:
        TDigesting();
        ~TDigesting();
        TDigesting(const TDigesting&) = delete;
        TDigesting& operator=(const TDigesting&) = delete;
        void Add(const char* bytes, qsizetype size);
        QByteArray Digest() const;

    private:
        struct TState;
        std::unique_ptr<TState> m_state;
    };

    // Opens (creating when missing) the ledger of the transfer file; throws ELedgerError.
    explicit TDeliveryLedger(const QString& transferFile);
    // Opens an existing ledger read-only; nullopt-like: throws ELedgerError when missing.
    static std::vector<TLedgerSummary> ReadSummaries(const QString& transferFile, int siraNo);
    ~TDeliveryLedger();
    TDeliveryLedger(const TDeliveryLedger&) = delete;
    TDeliveryLedger& operator=(const TDeliveryLedger&) = delete;

    const QString& Path() const { return m_path; }

    // Settles every delivery left open; returns what the payroll side should know (bytes completed
    // in one file from the other, deliveries dropped).
    QStringList SettleOpenDeliveries();

    qint64 Terminal(const QString& mac, int deviceNo, int siraNo, const QString& address);
    // The terminal known by its serial number when it gives one (a row noted before serials were
    // asked for is claimed by its MAC address and device number), else as above.
    qint64 Terminal(const QString& mac, const QString& serial, int deviceNo, int siraNo,
                    const QString& address);
    TTerminalMark Mark(qint64 terminalRow);
    // The terminal's log was erased after a complete delivery: no record fetched from now on can
    // be one of those its keys name, so they are all forgotten.
    void ForgetErased(qint64 terminalRow);
    // Settling, with the order number of the reader each notice belongs to.
    std::vector<TLedgerSettleNotice> SettleOpenDeliveriesByReader();

    // The command that rebuilds a lost or damaged ledger, for the messages that name it.
    static constexpr const char* RebuildCommand = "orvelo-aktar [--settings FILE] ledger --rebuild";
    // Empty when a run may open the ledger of the transfer file; else why not: the ledger is
    // missing (or empty) while the backup file already holds lines, so a new ledger would take
    // every record still on the terminals for undelivered.
    static QString WhyNotOpen(const QString& transferFile, const QString& backupFile);
    // Rebuilds the ledger from the backup file, which holds every line ever delivered: a ledger
    // there is kept under another name, and the new one remembers every line of the backup, so
    // that a terminal's first run after it skips the records whose lines the backup holds (as many
    // of each as it holds). Returns what was done; throws ELedgerError naming the file and line.
    static QString RebuildFromBackup(const QString& transferFile, const QString& backupFile);
    // Marks as seen the records not seen yet whose lines the rebuilt ledger remembers for the
    // reader's order number; only for a terminal the ledger has no mark for.
    void MatchRebuiltLines(int siraNo, const std::vector<Kavrin_Devices_TLB::IRecordExt>& records,
                           TFetchedKeys& keys);
    void MatchRebuiltLines(int siraNo, const Kavrin_Devices_TLB::TGLogRecords& records, TFetchedKeys& keys);
    // True when the rebuilt ledger remembers lines of the reader's order number.
    bool HasRebuiltLines(int siraNo);
    // The terminal's delivered keys, sorted.
    std::vector<TRecordKey> Delivered(qint64 terminalRow);
    // Notes a delivery, open, with the keys of the records not delivered yet and its intent (as
    // NoteIntent notes it), in one transaction: one commit, so one round of syncs. Returns the
    // delivery. `finishFirst`, when not -1, is an earlier delivery (another terminal's) whose bytes are
    // synced: the same transaction finishes it, as FinishDelivery would, so that a run of readers
    // takes one commit a reader fewer.
    qint64 BeginDelivery(qint64 terminalRow, const TFetchedKeys& keys,
                         const std::vector<TLedgerFileIntent>& files = {}, qint64 written = 0,
                         qint64 skipped = 0, qint64 finishFirst = -1);
    // Notes where the delivery's lines go, and how many were written and skipped.
    void NoteIntent(qint64 delivery, const std::vector<TLedgerFileIntent>& files, qint64 written,
                    qint64 skipped);
    void FinishDelivery(qint64 delivery);
    // The delivery's bytes are not in the files (rolled back): its records are not delivered.
    void DropDelivery(qint64 delivery);
    // A delivery that failed after its intent: its bytes are taken back where they are the files'
    // last ones, and the delivery is dropped; where that cannot be done it stays open, for
    // SettleOpenDeliveries.
    void UndoDelivery(qint64 delivery);
    // Applies the pruning rule: oldestHeld is the oldest record clock the terminal held at a
    // complete fetch (or the time of the erase that emptied it).
    void Prune(qint64 terminalRow, const QDateTime& oldestHeld);

    // Lines written by conversions: a line is known by its text's digest and its occurrence among
    // equal lines of one pass, whatever source file it came from. A conversion's delivery is an
    // ordinary delivery without a terminal (its terminal column holds the conversion's own number,
    // negated), so it is noted, settled, undone and dropped exactly as a transfer's delivery; its
    // lines count only while that delivery is there and done.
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
    // The lines of every conversion whose delivery is done, sorted by key.
    std::vector<TConvertedLine> ConvertedLines();
    // Notes a conversion's delivery, open, with the keys of the lines it is about to write; the
    // lines of conversions whose deliveries were dropped are forgotten first. Returns the delivery.
    qint64 BeginConversion(const QString& sourceFile, const std::vector<TConvertedKey>& lineKeys);

private:
    void EnsureConversionTables();
    void Exec(const char* sql);
    [[noreturn]] void Fail(const QString& what) const;
    void Begin();
    void Commit();
    void Rollback() noexcept;
    bool SettleDelivery(const QString& filesJson, QStringList& notices);
    void Migrate();
    bool HasColumn(const char* table, const char* column);
    // Takes this delivery's bytes out of the files: partial ones, and whole ones that end the file.
    // False when some file grew past them.
    bool TakeBack(const std::vector<TLedgerFileIntent>& files, const std::vector<bool>& holds) const;
    std::vector<TLedgerFileIntent> Intents(const QString& filesJson, std::vector<bool>& holds) const;
    qint64 InsertDelivery(qint64 terminalRow, const TFetchedKeys& keys);
    // FinishDelivery's work, inside the caller's transaction.
    void MarkDone(qint64 delivery);
    template <class Records> void MatchRebuiltLinesOf(int siraNo, const Records& records, TFetchedKeys& keys);
    QByteArray Digest(const QByteArray& bytes, const QString& algorithm) const;

    QString m_path;
    sqlite3* m_db = nullptr;
};
