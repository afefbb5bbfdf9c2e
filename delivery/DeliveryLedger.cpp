#include "delivery/DeliveryLedger.h"

#include "core/FileSystem.h"
#include "delivery/OutputFiles.h"
#include "delivery/TransferLine.h"
#include "delivery/TransferLock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sodium.h>
#include <sqlite3.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

using Kavrin_Devices_TLB::IRecordExt;
using Kavrin_Devices_TLB::TGLogRecords;
using Kavrin_Devices_TLB::TGLogRecordView;

namespace {

// Terminal dates run from 2000; a key holds the clock as seconds from then.
constexpr qint64 Epoch2000 = 946684800;
// The clock of a record whose clock is no date: after every real one (2255 ends near 2^33).
constexpr quint64 NoClock = 0xFFFFFFFFFFull;

qint64 KeySeconds(const TRecordKey& key)
{
    return key.w[0] >= NoClock ? 0 : qint64(key.w[0]) + Epoch2000;
}

// A record's fields as a key; `seconds` since the epoch, or none when the clock is no date.
TRecordKey KeyOf(std::optional<qint64> seconds, QStringView userId, int verifyMode, int action,
                 qint32 deviceNo)
{
    TRecordKey key;
    const qint64 since2000 = seconds ? *seconds - Epoch2000 : -1;
    key.w[0] = since2000 < 0 || quint64(since2000) >= NoClock ? NoClock : quint64(since2000);
    // The record has room for 8 UTF-16 characters; the key holds exactly that room.
    const qsizetype chars = std::min<qsizetype>(userId.size(), 8);
    for (qsizetype i = 0; i < chars; ++i)
        key.w[1 + i / 4] |= quint64(userId[i].unicode()) << (48 - 16 * (i % 4));
    key.w[3] = quint64(quint8(verifyMode)) << 56 | quint64(quint8(action)) << 48 | quint32(deviceNo);
    return key;
}

// The fields keys and rebuilt lines are made of, read alike from decoded records and from a reply
// read in place.
std::optional<qint64> ClockSecondsOf(const IRecordExt& record)
{
    return record.Clock.isValid() ? std::optional<qint64>(record.Clock.toSecsSinceEpoch()) : std::nullopt;
}

std::optional<qint64> ClockSecondsOf(const TGLogRecordView& record)
{
    return record.ClockSeconds(); // a checked reply's clocks are all dates
}

quint32 RecordNoOf(const IRecordExt& record)
{
    return record.RecordNo;
}

quint32 RecordNoOf(const TGLogRecordView& record)
{
    return record.RecordNo();
}

TRecordKey KeyOf(const IRecordExt& record)
{
    return KeyOf(ClockSecondsOf(record), record.UserID, record.VerifyMode, record.Action, record.DeviceNo);
}

TRecordKey KeyOf(const TGLogRecordView& record)
{
    char16_t userId[Kavrin_Devices_TLB::IdTextLength];
    const int length = record.UserIdChars(userId);
    return KeyOf(ClockSecondsOf(record), QStringView(userId, length), record.VerifyMode(), record.Action(),
                 record.DeviceNo());
}

// A record's user number as a line shows it; none when its user ID is not a decimal number.
std::optional<qint32> UserNumberOf(const IRecordExt& record)
{
    return ParseUserNumber(record.UserID);
}

std::optional<qint32> UserNumberOf(const TGLogRecordView& record)
{
    char16_t userId[Kavrin_Devices_TLB::IdTextLength];
    const int length = record.UserIdChars(userId);
    return ParseUserNumber(QStringView(userId, length));
}

quint64 Occurrence(const TRecordKey& key)
{
    return key.w[3] >> 32 & 0xFFFF;
}

// Sorted keys, stored packed: a million keys take about ten megabytes instead of thirty-two, which
// is what the ledger's sync costs. Per key: the clock's rise from the key before, the device
// number, the user ID (its length and ASCII bytes, or 0xFF and the 16 raw bytes), verify mode,
// action and occurrence, each a variable-length number.
constexpr int MaxPackedKey = 40;

char* PutNumber(char* out, quint64 value)
{
    while (value >= 0x80) {
        *out++ = char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

bool GetNumber(const unsigned char*& at, const unsigned char* end, quint64& value)
{
    value = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
        const unsigned char byte = *at++;
        value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// Writes at most MaxPackedKey bytes; returns the end.
char* PackKey(char* out, const TRecordKey& key, quint64& clock)
{
    out = PutNumber(out, key.w[0] - clock);
    clock = key.w[0];
    out = PutNumber(out, key.w[3] & 0xFFFFFFFF);
    char ascii[8];
    int length = 0;
    bool plain = true;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        const quint64 c = key.w[1 + i / 4] >> (48 - 16 * (i % 4)) & 0xFFFF;
        // Only an ID that ends at its first NUL packs as text.
        plain = plain && c < 0x80 && !(ended && c != 0);
        ended = ended || c == 0;
        if (c != 0)
            ascii[length++] = char(c);
    }
    if (plain) {
        *out++ = char(length);
        std::memcpy(out, ascii, std::size_t(length));
        out += length;
    } else {
        *out++ = char(0xFF);
        for (int word = 1; word <= 2; ++word) {
            for (int shift = 56; shift >= 0; shift -= 8)
                *out++ = char(key.w[word] >> shift & 0xFF);
        }
    }
    out = PutNumber(out, key.w[3] >> 56);
    out = PutNumber(out, key.w[3] >> 48 & 0xFF);
    return PutNumber(out, Occurrence(key));
}

bool UnpackKeys(const unsigned char* at, const unsigned char* end, std::vector<TRecordKey>& keys)
{
    quint64 clock = 0;
    while (at < end) {
        TRecordKey key;
        quint64 rise, device, verify, action, occurrence;
        if (!GetNumber(at, end, rise) || !GetNumber(at, end, device) || at >= end)
            return false;
        clock += rise;
        key.w[0] = clock;
        const unsigned char length = *at++;
        if (length == 0xFF) {
            if (end - at < 16)
                return false;
            for (int word = 1; word <= 2; ++word) {
                for (int i = 0; i < 8; ++i)
                    key.w[word] = key.w[word] << 8 | *at++;
            }
        } else {
            if (length > 8 || end - at < length)
                return false;
            for (int i = 0; i < length; ++i)
                key.w[1 + i / 4] |= quint64(*at++) << (48 - 16 * (i % 4));
        }
        if (!GetNumber(at, end, verify) || !GetNumber(at, end, action) || !GetNumber(at, end, occurrence))
            return false;
        key.w[3] = (verify & 0xFF) << 56 | (action & 0xFF) << 48 | (occurrence & 0xFFFF) << 32 |
                   (device & 0xFFFFFFFF);
        keys.push_back(key);
    }
    return true;
}

// SQLite's text; for a damaged file also which file it is and what mends it.
QString SqliteText(sqlite3* db)
{
    QString text = QString::fromUtf8(sqlite3_errmsg(db));
    const int code = sqlite3_errcode(db) & 0xFF;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        text +=
            QStringLiteral(" (the delivery ledger \"%1\" is damaged: restore it from a copy, or rebuild it "
                           "from the backup file with \"%2\")")
                .arg(QString::fromUtf8(sqlite3_db_filename(db, "main")),
                     QLatin1String(TDeliveryLedger::RebuildCommand));
    }
    return text;
}

// One prepared statement, finalized on every way out.
class TStatement
{
public:
    TStatement(sqlite3* db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw ELedgerError(SqliteText(db).toStdString());
    }
    ~TStatement() { sqlite3_finalize(m_stmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int at, qint64 value)
    {
        sqlite3_bind_int64(m_stmt, at, value);
        return *this;
    }
    TStatement& Bind(int at, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_stmt, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    TStatement& BindBlob(int at, const void* data, qint64 size)
    {
        sqlite3_bind_blob64(m_stmt, at, data, sqlite3_uint64(size), SQLITE_STATIC);
        return *this;
    }
    // True while there is a row.
    bool Step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw ELedgerError(SqliteText(m_db).toStdString());
        return false;
    }
    qint64 Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QString Text(int column) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column)),
                                 sqlite3_column_bytes(m_stmt, column));
    }
    const void* Blob(int column) const { return sqlite3_column_blob(m_stmt, column); }
    qint64 Bytes(int column) const { return sqlite3_column_bytes(m_stmt, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    sqlite3_stmt* Handle() const { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// The ledger's form, as PRAGMA user_version: 0 the first one (terminals by MAC address and device
// number only), 1 with serial numbers and marks, 2 with what one reader's download notes called a
// delivery (up to 1 a "run", which is what the whole transfer is called).
constexpr int SchemaVersion = 2;

const char* const TerminalTable = R"(
CREATE TABLE %1(
  id INTEGER PRIMARY KEY,
  mac TEXT NOT NULL,
  device_no INTEGER NOT NULL,
  sira_no INTEGER NOT NULL,
  address TEXT NOT NULL,
  serial TEXT,
  through INTEGER NOT NULL DEFAULT 0,
  newest INTEGER NOT NULL DEFAULT 0);
)";

const char* const Schema = R"(
CREATE UNIQUE INDEX IF NOT EXISTS terminal_serial ON terminal(serial) WHERE serial IS NOT NULL;
CREATE INDEX IF NOT EXISTS terminal_mac ON terminal(mac, device_no);
CREATE TABLE IF NOT EXISTS delivery(
  id INTEGER PRIMARY KEY,
  terminal INTEGER NOT NULL REFERENCES terminal(id),
  state TEXT NOT NULL CHECK(state IN ('open', 'done')),
  started INTEGER NOT NULL,
  written INTEGER NOT NULL,
  skipped INTEGER NOT NULL,
  files TEXT NOT NULL,
  through INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS batch(
  delivery INTEGER PRIMARY KEY REFERENCES delivery(id),
  terminal INTEGER NOT NULL,
  newest INTEGER NOT NULL,
  count INTEGER NOT NULL,
  keys BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS batch_terminal ON batch(terminal);
CREATE TABLE IF NOT EXISTS rebuilt_line(
  sira_no INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  clock INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY(sira_no, user_no, clock)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS delivery_open ON delivery(state) WHERE state = 'open';
)";

QString FilePathOf(const QString& transferFile, const char* suffix)
{
    // Beside the lock file, so that every name of one transfer file meets at one ledger.
    QString path = TTransferLock::LockFileFor(transferFile);
    path.chop(int(qstrlen(".lock")));
    return path + QLatin1String(suffix);
}

qint64 FileSize(const QString& path)
{
    const FileSystem::TFileIdentity found = FileSystem::Identify(path);
    return found.Exists() ? found.size : -1;
}

// The bytes [start, start + length) of the file, or an empty array when it does not hold them.
QByteArray BytesAt(const QString& path, qint64 start, qint64 length)
{
    QFile file(path);
    if (FileSize(path) < start + length || !file.open(QIODevice::ReadOnly) || !file.seek(start))
        return {};
    QByteArray bytes = file.read(length);
    return bytes.size() == length ? bytes : QByteArray();
}

// -1: the key decides; else whether the record's number is at or below the terminal's mark.
template <class Record> int SeenByNumber(const Record& record, qint64 mark)
{
    const quint32 number = RecordNoOf(record);
    if (mark <= 0 || number == 0)
        return -1;
    return qint64(number) <= mark ? 1 : 0;
}

} // namespace

// Walks the fetched keys in key order against the delivered ones, which are sorted too: each key is
// either seen already or packed for the ledger.
class TKeyMerge
{
public:
    // `pack`: the unseen keys are packed for the ledger; records that all carry numbers are named by
    // the mark their delivery moves, so theirs are not.
    TKeyMerge(const std::vector<TRecordKey>& delivered, std::size_t records, TFetchedKeys& keys, bool pack)
        : m_next(delivered.begin()), m_end(delivered.end()), m_keys(keys), m_pack(pack)
    {
        keys.seen.assign(records, false);
        if (!pack)
            return;
        keys.unseenPacked.resize(qsizetype(records) * MaxPackedKey);
        FileSystem::AdviseHugePages(keys.unseenPacked.constData(), keys.unseenPacked.size());
        m_packed = keys.unseenPacked.data();
    }

    // `decided`: the record's number already says whether it was seen; its key is only packed.
    void Add(const TRecordKey& fetched, std::size_t index, int decided = -1)
    {
        // Identical records of one fetch are told apart by their order of arrival.
        m_occurrence = m_any && fetched == m_previous ? m_occurrence + 1 : 0;
        m_previous = fetched;
        m_any = true;
        TRecordKey key = fetched;
        key.w[3] |= std::min<quint64>(m_occurrence, 0xFFFF) << 32;
        while (m_next != m_end && *m_next < key)
            ++m_next;
        if (decided < 0 ? m_next != m_end && *m_next == key : decided == 1) {
            m_keys.seen[index] = true;
            return;
        }
        if (m_pack)
            m_packed = PackKey(m_packed, key, m_packedClock);
        ++m_keys.unseen;
        if (key.w[0] != NoClock)
            m_keys.newestUnseen = KeySeconds(key);
    }

    void Finish()
    {
        if (m_pack)
            m_keys.unseenPacked.truncate(m_packed - m_keys.unseenPacked.constData());
    }

private:
    std::vector<TRecordKey>::const_iterator m_next;
    std::vector<TRecordKey>::const_iterator m_end;
    TFetchedKeys& m_keys;
    bool m_pack;
    char* m_packed = nullptr;
    quint64 m_packedClock = 0;
    quint64 m_occurrence = 0;
    TRecordKey m_previous;
    bool m_any = false;
};

// Records arrive in the order of their clocks, which lead the key, so mostly they are in key order
// as they come and need neither a sorted copy nor an index.
class TKeysInOrder
{
public:
    TKeysInOrder(const std::vector<TRecordKey>& delivered, std::size_t records, TFetchedKeys& keys, bool pack)
        : m_merge(delivered, records, keys, pack), m_keys(keys)
    {}
    // False, adding nothing, when the record is out of key order: what was added is to be thrown
    // away then.
    template <class Record> bool Add(const Record& record, std::size_t index, qint64 mark)
    {
        const TRecordKey key = KeyOf(record);
        if (m_any && key < m_previous)
            return false;
        m_merge.Add(key, index, SeenByNumber(record, mark));
        m_previous = key;
        m_any = true;
        return true;
    }
    bool Seen(std::size_t index) const { return m_keys.seen[index]; }
    void Finish() { m_merge.Finish(); }

private:
    TKeyMerge m_merge;
    TFetchedKeys& m_keys;
    TRecordKey m_previous;
    bool m_any = false;
};

namespace {

template <class Records>
bool CheckKeysInArrivalOrder(const Records& records, const std::vector<TRecordKey>& delivered, qint64 mark,
                             TFetchedKeys& keys, bool pack)
{
    TKeysInOrder inOrder(delivered, records.size(), keys, pack);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!inOrder.Add(records[i], i, mark))
            return false;
    }
    inOrder.Finish();
    return true;
}

// The highest number fetched, or 0 when a record came without one.
template <class Records> quint32 NumberedThrough(const Records& records)
{
    quint32 through = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const quint32 number = RecordNoOf(records[i]);
        if (number == 0)
            return 0;
        through = std::max(through, number);
    }
    return through;
}

template <class Records>
TFetchedKeys CheckKeysOf(const Records& records, const std::vector<TRecordKey>& delivered, qint64 mark)
{
    TFetchedKeys keys;
    const quint32 through = NumberedThrough(records);
    const bool pack = through == 0;
    if (CheckKeysInArrivalOrder(records, delivered, mark, keys, pack)) {
        keys.through = through;
        return keys;
    }

    struct TIndexed
    {
        TRecordKey key;
        quint32 index;
        bool operator<(const TIndexed& other) const
        {
            return key == other.key ? index < other.index : key < other.key;
        }
    };
    std::vector<TIndexed> indexed;
    indexed.reserve(records.size());
    FileSystem::AdviseHugePages(indexed.data(), qsizetype(indexed.capacity() * sizeof(TIndexed)));
    for (std::size_t i = 0; i < records.size(); ++i)
        indexed.push_back({KeyOf(records[i]), quint32(i)});
    std::sort(indexed.begin(), indexed.end());

    keys = TFetchedKeys{};
    TKeyMerge merge(delivered, records.size(), keys, pack);
    for (const TIndexed& entry : indexed)
        merge.Add(entry.key, entry.index, SeenByNumber(records[entry.index], mark));
    merge.Finish();
    keys.through = through;
    return keys;
}

} // namespace

TFetchedKeys CheckKeys(const std::vector<IRecordExt>& records, const std::vector<TRecordKey>& delivered,
                       qint64 mark)
{
    return CheckKeysOf(records, delivered, mark);
}

TFetchedKeys CheckKeys(const TGLogRecords& records, const std::vector<TRecordKey>& delivered, qint64 mark)
{
    return CheckKeysOf(records, delivered, mark);
}

TKeysOnArrival::TKeysOnArrival(const std::vector<TRecordKey>& delivered, std::size_t records, qint64 mark)
    : m_delivered(delivered), m_records(records), m_mark(mark)
{}

TKeysOnArrival::~TKeysOnArrival() = default;

bool TKeysOnArrival::Add(const TGLogRecordView& record, bool& seen)
{
    const quint32 number = RecordNoOf(record);
    if (!m_inOrder) {
        // The first record tells: CheckKeys packs the keys unless every record carries a number.
        m_numbered = number != 0;
        m_inOrder = std::make_unique<TKeysInOrder>(m_delivered, m_records, m_keys, !m_numbered);
    }
    if (m_numbered && number == 0)
        return false;
    if (m_added >= m_records || !m_inOrder->Add(record, m_added, m_mark))
        return false;
    m_through = std::max(m_through, number);
    seen = m_inOrder->Seen(m_added++);
    return true;
}

TFetchedKeys TKeysOnArrival::Finish()
{
    if (!m_inOrder)
        m_inOrder = std::make_unique<TKeysInOrder>(m_delivered, m_records, m_keys, true);
    m_inOrder->Finish();
    m_keys.through = m_numbered ? m_through : 0;
    return std::move(m_keys);
}

QString TDeliveryLedger::LedgerFileFor(const QString& transferFile)
{
    return FilePathOf(transferFile, ".ledger");
}

QString TDeliveryLedger::RejectedFileFor(const QString& transferFile)
{
    return FilePathOf(transferFile, ".rejected.csv");
}

namespace {

// A digest as the ledger notes it: the hash's canonical (big-endian) bytes.
QByteArray CanonicalDigest(XXH128_hash_t hash)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

} // namespace

QByteArray TDeliveryLedger::Digest(const QByteArray& bytes)
{
    return CanonicalDigest(XXH3_128bits(bytes.constData(), std::size_t(bytes.size())));
}

struct TDeliveryLedger::TDigesting::TState
{
    TState() : state(XXH3_createState())
    {
        if (!state)
            throw std::bad_alloc();
        XXH3_128bits_reset(state);
    }
    ~TState() { XXH3_freeState(state); }
    XXH3_state_t* state;
};

TDeliveryLedger::TDigesting::TDigesting() : m_state(std::make_unique<TState>()) {}

TDeliveryLedger::TDigesting::~TDigesting() = default;

void TDeliveryLedger::TDigesting::Add(const char* bytes, qsizetype size)
{
    XXH3_128bits_update(m_state->state, bytes, std::size_t(size));
}

QByteArray TDeliveryLedger::TDigesting::Digest() const
{
    return CanonicalDigest(XXH3_128bits_digest(m_state->state));
}

QByteArray TDeliveryLedger::Digest(const QByteArray& bytes, const QString& algorithm) const
{
    if (algorithm == QLatin1String(DigestAlgorithm))
        return Digest(bytes);
    if (algorithm.isEmpty()) {
        // Deliveries noted before the digest changed carry a BLAKE2b-256 digest and no algorithm.
        unsigned char digest[32];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.constData()),
                           quint64(bytes.size()), nullptr, 0);
        return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    throw ELedgerError(
        QStringLiteral("The delivery ledger \"%1\" holds a delivery whose digest (%2) this program "
                       "does not know; it was written by a newer program")
            .arg(m_path, algorithm)
            .toStdString());
}

TDeliveryLedger::TDeliveryLedger(const QString& transferFile) : m_path(LedgerFileFor(transferFile))
{
    const QByteArray name = QFile::encodeName(m_path);
    if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const QString why = m_db ? SqliteText(m_db) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw ELedgerError(
            QStringLiteral("Cannot open the delivery ledger \"%1\": %2").arg(m_path, why).toStdString());
    }
    sqlite3_busy_timeout(m_db, 10000);
    try {
        // A ledger kept in write-ahead mode by an earlier program is brought back into its one
        // file here: a copy of the folder, or the payroll side cleaning it, must not part the two,
        // and write-ahead mode is not safe on a network share.
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=FULL");
        Migrate();
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

void TDeliveryLedger::Migrate()
{
    Begin();
    try {
        qint64 was = 0;
        bool hasTerminals = false;
        {
            // Finalized before the tables change: an open statement locks them.
            TStatement version(m_db, "PRAGMA user_version");
            version.Step();
            was = version.Int(0);
            TStatement table(m_db,
                             "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'terminal'");
            table.Step();
            hasTerminals = table.Int(0) > 0;
        }
        if (was > SchemaVersion) {
            Fail(QStringLiteral("it was written by a newer program (form %1; this program knows up to %2)")
                     .arg(was)
                     .arg(SchemaVersion));
        }
        if (!hasTerminals) {
            Exec(QString::fromLatin1(TerminalTable).arg(QLatin1String("terminal")).toUtf8().constData());
        } else if (was < 1) {
            // The first form made (MAC address, device number) unique, which a renumbering of two
            // terminals behind one address would break; the table is made anew, rows kept.
            Exec(QString::fromLatin1(TerminalTable).arg(QLatin1String("terminal_new")).toUtf8().constData());
            Exec("INSERT INTO terminal_new(id, mac, device_no, sira_no, address) "
                 "SELECT id, mac, device_no, sira_no, address FROM terminal");
            Exec("UPDATE terminal_new SET newest = coalesce((SELECT max(b.newest) FROM batch b JOIN run r "
                 "ON r.id = b.run WHERE b.terminal = terminal_new.id AND r.state = 'done'), 0)");
            Exec("DROP TABLE terminal");
            Exec("ALTER TABLE terminal_new RENAME TO terminal");
            Exec("ALTER TABLE run ADD COLUMN through INTEGER NOT NULL DEFAULT 0");
        }
        if (was < 2 && HasColumn("batch", "run")) {
            // The deliveries of the earlier forms, under their earlier names; rows and keys are kept
            // (renaming the table carries the batches' references along).
            Exec("ALTER TABLE run RENAME TO delivery");
            Exec("ALTER TABLE batch RENAME COLUMN run TO delivery");
            Exec("DROP INDEX IF EXISTS run_open");
            if (HasColumn("conversion", "run"))
                Exec("ALTER TABLE conversion RENAME COLUMN run TO delivery");
        }
        Exec(Schema);
        Exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion).toUtf8().constData());
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

bool TDeliveryLedger::HasColumn(const char* table, const char* column)
{
    TStatement find(m_db, "SELECT count(*) FROM pragma_table_info(?) WHERE name = ?");
    find.Bind(1, QString::fromLatin1(table)).Bind(2, QString::fromLatin1(column)).Step();
    return find.Int(0) > 0;
}

TDeliveryLedger::~TDeliveryLedger()
{
    sqlite3_close(m_db);
}

void TDeliveryLedger::Fail(const QString& what) const
{
    throw ELedgerError(QStringLiteral("The delivery ledger \"%1\": %2: %3")
                           .arg(m_path, what, SqliteText(m_db))
                           .toStdString());
}

void TDeliveryLedger::Exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        sqlite3_free(error);
        const QString text = SqliteText(m_db);
        throw ELedgerError(QStringLiteral("The delivery ledger \"%1\": %2").arg(m_path, text).toStdString());
    }
}

void TDeliveryLedger::Begin()
{
    Exec("BEGIN IMMEDIATE");
}

void TDeliveryLedger::Commit()
{
    Exec("COMMIT");
}

void TDeliveryLedger::Rollback() noexcept
{
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

qint64 TDeliveryLedger::Terminal(const QString& mac, int deviceNo, int siraNo, const QString& address)
{
    try {
        // Written only when new or changed: every write is a sync.
        TStatement find(m_db, "SELECT id FROM terminal WHERE mac = ? AND device_no = ? ORDER BY id LIMIT 1");
        find.Bind(1, mac).Bind(2, deviceNo);
        if (!find.Step()) {
            TStatement insert(m_db,
                              "INSERT INTO terminal(mac, device_no, sira_no, address) VALUES(?, ?, ?, ?)");
            insert.Bind(1, mac).Bind(2, deviceNo).Bind(3, siraNo).Bind(4, address).Step();
            return sqlite3_last_insert_rowid(m_db);
        }
        const qint64 id = find.Int(0);
        TStatement update(m_db, "UPDATE terminal SET sira_no = ?, address = ? WHERE id = ? AND "
                                "(sira_no IS NOT ? OR address IS NOT ?)");
        update.Bind(1, siraNo).Bind(2, address).Bind(3, id).Bind(4, siraNo).Bind(5, address).Step();
        return id;
    } catch (const ELedgerError& e) {
        Fail(QString::fromUtf8(e.what()));
    }
}

qint64 TDeliveryLedger::Terminal(const QString& mac, const QString& serial, int deviceNo, int siraNo,
                                 const QString& address)
{
    if (serial.isEmpty())
        return Terminal(mac, deviceNo, siraNo, address);
    try {
        Begin();
        qint64 id = -1;
        {
            TStatement bySerial(m_db, "SELECT id FROM terminal WHERE serial = ?");
            bySerial.Bind(1, serial);
            if (bySerial.Step())
                id = bySerial.Int(0);
        }
        if (id < 0) {
            // Noted before its serial was asked for: the same MAC address and device number.
            TStatement byAddress(
                m_db, "SELECT id FROM terminal WHERE mac = ? AND device_no = ? AND serial IS NULL");
            byAddress.Bind(1, mac).Bind(2, deviceNo);
            if (byAddress.Step())
                id = byAddress.Int(0);
        }
        if (id < 0) {
            TStatement insert(m_db, "INSERT INTO terminal(mac, device_no, sira_no, address, serial) "
                                    "VALUES(?, ?, ?, ?, ?)");
            insert.Bind(1, mac).Bind(2, deviceNo).Bind(3, siraNo).Bind(4, address).Bind(5, serial).Step();
            id = sqlite3_last_insert_rowid(m_db);
        } else {
            // Written only when changed: every write is a sync.
            TStatement update(m_db, "UPDATE terminal SET mac = ?, device_no = ?, sira_no = ?, address = ?, "
                                    "serial = ? WHERE id = ? AND (mac IS NOT ? OR device_no IS NOT ? OR "
                                    "sira_no IS NOT ? OR address IS NOT ? OR serial IS NOT ?)");
            update.Bind(1, mac)
                .Bind(2, deviceNo)
                .Bind(3, siraNo)
                .Bind(4, address)
                .Bind(5, serial)
                .Bind(6, id);
            update.Bind(7, mac).Bind(8, deviceNo).Bind(9, siraNo).Bind(10, address).Bind(11, serial).Step();
        }
        Commit();
        return id;
    } catch (const ELedgerError& e) {
        Rollback();
        Fail(QString::fromUtf8(e.what()));
    }
}

TTerminalMark TDeliveryLedger::Mark(qint64 terminalRow)
{
    TStatement row(m_db, "SELECT through, newest FROM terminal WHERE id = ?");
    row.Bind(1, terminalRow);
    TTerminalMark mark;
    if (row.Step()) {
        mark.through = row.Int(0);
        mark.newest = row.Int(1);
    }
    return mark;
}

void TDeliveryLedger::ForgetErased(qint64 terminalRow)
{
    try {
        Begin();
        TStatement(m_db, "DELETE FROM batch WHERE terminal = ? AND delivery IN (SELECT id FROM delivery "
                         "WHERE state = 'done')")
            .Bind(1, terminalRow)
            .Step();
        // Nothing delivered bounds the next fetch of a terminal without numbers any more: its
        // clock may be set back before it.
        TStatement(m_db, "UPDATE terminal SET newest = 0 WHERE id = ?").Bind(1, terminalRow).Step();
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

std::vector<TRecordKey> TDeliveryLedger::Delivered(qint64 terminalRow)
{
    std::vector<TRecordKey> keys;
    TStatement size(m_db, "SELECT coalesce(sum(count), 0), count(*) FROM batch WHERE terminal = ?");
    size.Bind(1, terminalRow).Step();
    keys.reserve(std::size_t(size.Int(0)));
    FileSystem::AdviseHugePages(keys.data(), qsizetype(keys.capacity() * sizeof(TRecordKey)));
    const qint64 batches = size.Int(1);
    TStatement rows(m_db, "SELECT keys, delivery FROM batch WHERE terminal = ?");
    rows.Bind(1, terminalRow);
    while (rows.Step()) {
        const auto* data = static_cast<const unsigned char*>(rows.Blob(0));
        if (!UnpackKeys(data, data + rows.Bytes(0), keys)) {
            throw ELedgerError(
                QStringLiteral("The delivery ledger \"%1\" is damaged: the keys of delivery %2 cannot "
                               "be read")
                    .arg(m_path)
                    .arg(rows.Int(1))
                    .toStdString());
        }
    }
    // Every batch is stored sorted; one batch needs no sorting at all (batches of a ledger from
    // before the device number moved to the end of the key are sorted again).
    if (batches > 1 || !std::is_sorted(keys.begin(), keys.end()))
        std::sort(keys.begin(), keys.end());
    return keys;
}

qint64 TDeliveryLedger::InsertDelivery(qint64 terminalRow, const TFetchedKeys& keys)
{
    TStatement delivery(m_db, "INSERT INTO delivery(terminal, state, started, written, skipped, files, "
                              "through) VALUES(?, 'open', ?, 0, 0, '[]', ?)");
    delivery.Bind(1, terminalRow)
        .Bind(2, QDateTime::currentSecsSinceEpoch())
        .Bind(3, qint64(keys.through))
        .Step();
    const qint64 id = sqlite3_last_insert_rowid(m_db);
    TStatement batch(m_db,
                     "INSERT INTO batch(delivery, terminal, newest, count, keys) VALUES(?, ?, ?, ?, ?)");
    // Records that all carry numbers are named by the mark the delivery moves once it is done
    // (settled done after an interruption too, before any later delivery of the terminal), and
    // by nothing while it is dropped: their keys would be written only to be deleted again, so
    // CheckKeys does not pack them.
    const bool byMark = keys.through > 0;
    batch.Bind(1, id).Bind(2, terminalRow).Bind(3, keys.newestUnseen).Bind(4, byMark ? 0 : keys.unseen);
    batch.BindBlob(5, keys.unseenPacked.constData(), keys.unseenPacked.size());
    batch.Step();
    return id;
}

void TDeliveryLedger::NoteIntent(qint64 delivery, const std::vector<TLedgerFileIntent>& files, qint64 written,
                                 qint64 skipped)
{
    QJsonArray intents;
    for (const TLedgerFileIntent& file : files) {
        intents.append(
            QJsonObject{{"label", file.label},
                        {"path", file.path},
                        {"start", file.start},
                        {"length", file.length},
                        {"digest", QString::fromLatin1(file.digest.toHex())},
                        {"algorithm", QLatin1String(DigestAlgorithm)},
                        {"kind", file.rejected ? QStringLiteral("rejected") : QStringLiteral("lines")}});
    }
    TStatement note(
        m_db, "UPDATE delivery SET files = ?, written = ?, skipped = ? WHERE id = ? AND state = 'open'");
    try {
        note.Bind(1, QString::fromUtf8(QJsonDocument(intents).toJson(QJsonDocument::Compact)))
            .Bind(2, written)
            .Bind(3, skipped)
            .Bind(4, delivery)
            .Step();
    } catch (const ELedgerError& e) {
        Fail(QStringLiteral("cannot note where delivery %1 writes (%2)")
                 .arg(delivery)
                 .arg(QString::fromUtf8(e.what())));
    }
    if (sqlite3_changes(m_db) != 1)
        Fail(QStringLiteral("delivery %1 is no longer open").arg(delivery));
}

qint64 TDeliveryLedger::BeginDelivery(qint64 terminalRow, const TFetchedKeys& keys,
                                      const std::vector<TLedgerFileIntent>& files, qint64 written,
                                      qint64 skipped, qint64 finishFirst)
{
    qint64 id = -1;
    try {
        Begin();
        if (finishFirst >= 0)
            MarkDone(finishFirst);
        id = InsertDelivery(terminalRow, keys);
    } catch (const ELedgerError& e) {
        Rollback();
        throw ELedgerError(QStringLiteral("Cannot note the delivery in the delivery ledger \"%1\": %2")
                               .arg(m_path, QString::fromUtf8(e.what()))
                               .toStdString());
    }
    try {
        NoteIntent(id, files, written, skipped); // names the ledger when it fails
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
    return id;
}

void TDeliveryLedger::FinishDelivery(qint64 delivery)
{
    try {
        Begin();
        MarkDone(delivery);
        Commit();
    } catch (const ELedgerError& e) {
        Rollback();
        Fail(QStringLiteral("cannot mark delivery %1 done (%2)")
                 .arg(delivery)
                 .arg(QString::fromUtf8(e.what())));
    }
}

void TDeliveryLedger::MarkDone(qint64 delivery)
{
    TStatement(m_db, "UPDATE delivery SET state = 'done' WHERE id = ?").Bind(1, delivery).Step();
    TStatement(m_db,
               "UPDATE terminal SET newest = max(newest, coalesce((SELECT newest FROM batch WHERE delivery = "
               "?1), 0)) WHERE id = (SELECT terminal FROM delivery WHERE id = ?1)")
        .Bind(1, delivery)
        .Step();
    // A delivery whose records all carried numbers fetched every record after the terminal's mark:
    // the mark moves to its highest number, and no key of the terminal is needed any more.
    TStatement mark(m_db, "UPDATE terminal SET through = d.through FROM delivery d WHERE d.id = ? AND "
                          "terminal.id = d.terminal AND d.through > terminal.through");
    mark.Bind(1, delivery).Step();
    if (sqlite3_changes(m_db) > 0) {
        TStatement(m_db,
                   "DELETE FROM batch WHERE terminal = (SELECT terminal FROM delivery WHERE id = ?) AND "
                   "delivery IN (SELECT id FROM delivery WHERE state = 'done')")
            .Bind(1, delivery)
            .Step();
    }
}

void TDeliveryLedger::DropDelivery(qint64 delivery)
{
    Begin();
    try {
        TStatement(m_db, "DELETE FROM batch WHERE delivery = ?").Bind(1, delivery).Step();
        TStatement(m_db, "DELETE FROM delivery WHERE id = ?").Bind(1, delivery).Step();
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

void TDeliveryLedger::Prune(qint64 terminalRow, const QDateTime& oldestHeld)
{
    if (!oldestHeld.isValid())
        return;
    const qint64 limit = oldestHeld.toSecsSinceEpoch() - qint64(PruneMarginDays) * 86400;
    TStatement(m_db, "DELETE FROM batch WHERE terminal = ? AND newest < ? AND delivery IN "
                     "(SELECT id FROM delivery WHERE state = 'done')")
        .Bind(1, terminalRow)
        .Bind(2, limit)
        .Step();
}

QStringList TDeliveryLedger::SettleOpenDeliveries()
{
    QStringList notices;
    for (const TLedgerSettleNotice& notice : SettleOpenDeliveriesByReader())
        notices << notice.text;
    return notices;
}

std::vector<TLedgerSettleNotice> TDeliveryLedger::SettleOpenDeliveriesByReader()
{
    struct TOpen
    {
        qint64 delivery;
        QString files;
        int siraNo;
    };
    std::vector<TOpen> open;
    {
        TStatement rows(
            m_db, "SELECT d.id, d.files, coalesce(t.sira_no, 0) FROM delivery d LEFT JOIN terminal t ON "
                  "t.id = d.terminal WHERE d.state = 'open' ORDER BY d.id");
        while (rows.Step())
            open.push_back({rows.Int(0), rows.Text(1), int(rows.Int(2))});
    }
    std::vector<TLedgerSettleNotice> notices;
    for (const TOpen& o : open) {
        QStringList texts;
        if (SettleDelivery(o.files, texts))
            FinishDelivery(o.delivery);
        else
            DropDelivery(o.delivery);
        for (const QString& text : texts)
            notices.push_back({o.siraNo, text});
    }
    return notices;
}

// The delivery's intents as noted, and which of the files hold their bytes now.
std::vector<TLedgerFileIntent> TDeliveryLedger::Intents(const QString& filesJson,
                                                        std::vector<bool>& holds) const
{
    std::vector<TLedgerFileIntent> files;
    holds.clear();
    for (const QJsonValue& value : QJsonDocument::fromJson(filesJson.toUtf8()).array()) {
        const QJsonObject o = value.toObject();
        TLedgerFileIntent f{o.value("label").toString(),
                            o.value("path").toString(),
                            o.value("start").toInteger(),
                            o.value("length").toInteger(),
                            QByteArray::fromHex(o.value("digest").toString().toLatin1()),
                            o.value("kind").toString() == QLatin1String("rejected")};
        const QByteArray bytes = BytesAt(f.path, f.start, f.length);
        holds.push_back(bytes.size() == f.length &&
                        Digest(bytes, o.value("algorithm").toString()) == f.digest);
        files.push_back(std::move(f));
    }
    return files;
}

bool TDeliveryLedger::TakeBack(const std::vector<TLedgerFileIntent>& files,
                               const std::vector<bool>& holds) const
{
    bool all = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TLedgerFileIntent& f = files[i];
        const qint64 size = FileSize(f.path);
        const bool partial = size > f.start && size < f.start + f.length;
        const bool whole = holds[i] && size == f.start + f.length;
        if (partial || whole)
            all = FileSystem::CutBack(f.path, f.start) && all;
        else if (holds[i])
            all = false; // bytes came after ours: ours stay
    }
    return all;
}

void TDeliveryLedger::UndoDelivery(qint64 delivery)
{
    TStatement row(m_db, "SELECT files FROM delivery WHERE id = ? AND state = 'open'");
    row.Bind(1, delivery);
    if (!row.Step())
        return;
    std::vector<bool> holds;
    const std::vector<TLedgerFileIntent> files = Intents(row.Text(0), holds);
    if (TakeBack(files, holds))
        DropDelivery(delivery);
}

// True when the delivery's lines are (now) in every file it wrote them to. The delivery counts as
// done when one file holds its lines (or, for a delivery with none, the rejected-records file its
// rows): the others are completed from it. Otherwise its bytes are taken back and it is dropped.
bool TDeliveryLedger::SettleDelivery(const QString& filesJson, QStringList& notices)
{
    std::vector<bool> holds;
    const std::vector<TLedgerFileIntent> files = Intents(filesJson, holds);
    const bool hasLines = std::any_of(files.begin(), files.end(), [](const auto& f) { return !f.rejected; });
    // The file that holds the delivery's lines (or, with none, its rows): the others are completed from it.
    std::size_t from = files.size();
    for (std::size_t i = 0; i < files.size() && from == files.size(); ++i) {
        if (holds[i] && files[i].rejected != hasLines)
            from = i;
    }
    if (from == files.size()) {
        TakeBack(files, holds);
        notices << QStringLiteral("an interrupted delivery had not written its lines to the transfer and "
                                  "backup files; its records count as not delivered and are written again");
        return false;
    }
    // Bytes of ours that stop short of the end are cut away; a file that grew past them with other
    // bytes is left alone.
    const auto cutPartial = [](const TLedgerFileIntent& f) {
        const qint64 size = FileSize(f.path);
        if (size > f.start && size < f.start + f.length)
            return FileSystem::CutBack(f.path, f.start);
        return true;
    };
    const QString& sourceLabel = files[from].label;
    // The backup is the witness the payroll side does not take: the transfer file gets the lines
    // before it does, so a transfer file that lacks them while the backup holds them was taken
    // (renamed, removed or emptied) with them, and gets them no second time.
    bool backupHolds = false;
    for (std::size_t i = 0; i < files.size(); ++i)
        backupHolds = backupHolds || (holds[i] && files[i].label == QLatin1String(TOutputFiles::BackupLabel));
    QByteArray source; // read when a file lacks it
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TLedgerFileIntent& f = files[i];
        if (holds[i] || f.rejected)
            continue; // the rows were synced before the lines were begun
        if (backupHolds && f.label == QLatin1String(TOutputFiles::TransferLabel)) {
            notices
                << QStringLiteral(
                       "the transfer file \"%1\" no longer holds the %2 bytes of an interrupted "
                       "delivery that the backup file holds: the payroll side took them with the file, so "
                       "they were not written to it again")
                       .arg(f.path)
                       .arg(f.length);
            continue;
        }
        if (FileSize(f.path) >= f.start + f.length || !cutPartial(f)) {
            notices << QStringLiteral(
                           "the %1 \"%2\" changed after an interrupted delivery and does not hold its "
                           "%3 bytes; it was left as it is (the %4 holds them)")
                           .arg(f.label, f.path)
                           .arg(f.length)
                           .arg(sourceLabel);
            continue;
        }
        if (source.isEmpty())
            source = BytesAt(files[from].path, files[from].start, files[from].length);
        TFileMark mark;
        mark.label = f.label;
        mark.path = f.path;
        try {
            TOutputFiles::AppendAgain(mark, source);
        } catch (const EOutputFileError& e) {
            throw ELedgerError(
                QStringLiteral("An interrupted delivery's lines could not be completed in the %1 "
                               "\"%2\": %3")
                    .arg(f.label, f.path, QString::fromUtf8(e.what()))
                    .toStdString());
        }
        notices << QStringLiteral(
                       "the %1 \"%2\" lacked the lines of an interrupted delivery; they were copied "
                       "to it from the %3")
                       .arg(f.label, f.path, sourceLabel);
    }
    return true;
}

namespace {

// A transfer line's order number, user number and clock (seconds since the epoch, wall clock as
// UTC); false for a line that is none.
bool ParseBackupLine(const QByteArray& line, qint64& siraNo, qint64& userNo, qint64& clock)
{
    static const QRegularExpression form(QStringLiteral(
        "^(-?\\d+),(-?\\d+),-?\\d+,(\\d{4})\\D(\\d\\d)\\D(\\d\\d) (\\d\\d)\\D(\\d\\d)\\D(\\d\\d)$"));
    const QRegularExpressionMatch m = form.match(QString::fromUtf8(line));
    if (!m.hasMatch())
        return false;
    const QDateTime at(QDate(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt()),
                       QTime(m.captured(6).toInt(), m.captured(7).toInt(), m.captured(8).toInt()), Qt::UTC);
    bool siraOk = false, userOk = false;
    siraNo = m.captured(1).toLongLong(&siraOk);
    userNo = m.captured(2).toLongLong(&userOk);
    clock = at.toSecsSinceEpoch();
    return siraOk && userOk && at.isValid();
}

qint64 BackupLineCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 lines = 0;
    while (!file.atEnd())
        lines += file.readLine().endsWith('\n') ? 1 : 0;
    return lines;
}

} // namespace

QString TDeliveryLedger::WhyNotOpen(const QString& transferFile, const QString& backupFile)
{
    const QString path = LedgerFileFor(transferFile);
    if (FileSize(path) > 0 || FileSize(backupFile) <= 0)
        return {};
    return QStringLiteral("The delivery ledger \"%1\" is %2 while the backup file \"%3\" already holds %4 "
                          "lines: a new ledger would write again every record still on the terminals. "
                          "Restore the ledger from a copy, or rebuild it from the backup file with \"%5\"; "
                          "nothing was fetched, written or erased")
        .arg(path, FileSize(path) < 0 ? QStringLiteral("missing") : QStringLiteral("empty"), backupFile)
        .arg(BackupLineCount(backupFile))
        .arg(QLatin1String(RebuildCommand));
}

QString TDeliveryLedger::RebuildFromBackup(const QString& transferFile, const QString& backupFile)
{
    const QString path = LedgerFileFor(transferFile);
    QString kept;
    if (FileSize(path) > 0) {
        kept = path + QStringLiteral(".replaced-") +
               QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const QString from = path + QLatin1String(suffix);
            if (QFile::exists(from) && !QFile::rename(from, kept + QLatin1String(suffix))) {
                throw ELedgerError(QStringLiteral("Cannot keep the delivery ledger \"%1\" as \"%2\" before "
                                                  "rebuilding it; nothing was changed")
                                       .arg(from, kept + QLatin1String(suffix))
                                       .toStdString());
            }
        }
    } else {
        QFile::remove(path);
    }
    QFile backup(backupFile);
    if (!backup.open(QIODevice::ReadOnly)) {
        throw ELedgerError(QStringLiteral("Cannot read the backup file \"%1\" to rebuild the delivery ledger "
                                          "\"%2\": %3")
                               .arg(backupFile, path, backup.errorString())
                               .toStdString());
    }
    TDeliveryLedger ledger(transferFile);
    ledger.Begin();
    qint64 lines = 0;
    qint64 skipped = 0;
    try {
        TStatement add(ledger.m_db,
                       "INSERT INTO rebuilt_line(sira_no, user_no, clock, count) VALUES(?, ?, ?, 1) "
                       "ON CONFLICT(sira_no, user_no, clock) DO UPDATE SET count = count + 1");
        while (!backup.atEnd()) {
            QByteArray line = backup.readLine();
            ++lines;
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            qint64 siraNo = 0, userNo = 0, clock = 0;
            if (!ParseBackupLine(line, siraNo, userNo, clock)) {
                ++skipped; // a torn line or one of another kind: it names no delivered record
                continue;
            }
            add.Bind(1, siraNo).Bind(2, userNo).Bind(3, clock).Step();
            sqlite3_reset(add.Handle());
        }
        ledger.Commit();
    } catch (const ELedgerError& e) {
        ledger.Rollback();
        throw ELedgerError(
            QStringLiteral("Cannot rebuild the delivery ledger \"%1\" from the backup file \"%2\" "
                           "(line %3): %4")
                .arg(path, backupFile)
                .arg(lines)
                .arg(QString::fromUtf8(e.what()))
                .toStdString());
    }
    QString done =
        QStringLiteral("rebuilt the delivery ledger \"%1\" from the %2 lines of the backup file \"%3\"")
            .arg(path)
            .arg(lines - skipped)
            .arg(backupFile);
    if (skipped > 0)
        done += QStringLiteral(" (%1 lines that are no transfer lines were passed over)").arg(skipped);
    if (!kept.isEmpty())
        done += QStringLiteral("; the ledger it replaces was kept as \"%1\"").arg(kept);
    return done;
}

bool TDeliveryLedger::HasRebuiltLines(int siraNo)
{
    TStatement any(m_db, "SELECT 1 FROM rebuilt_line WHERE sira_no = ? LIMIT 1");
    return any.Bind(1, siraNo).Step();
}

template <class Records>
void TDeliveryLedger::MatchRebuiltLinesOf(int siraNo, const Records& records, TFetchedKeys& keys)
{
    if (!HasRebuiltLines(siraNo))
        return;
    TStatement count(m_db, "SELECT count FROM rebuilt_line WHERE sira_no = ? AND user_no = ? AND clock = ?");
    // Per line, how many of its records this fetch has taken already.
    QHash<QPair<qint64, qint64>, qint64> taken;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (keys.seen[i])
            continue;
        const std::optional<qint64> clock = ClockSecondsOf(records[i]);
        const std::optional<qint32> userNo = clock ? UserNumberOf(records[i]) : std::nullopt;
        if (!userNo)
            continue;
        const QPair<qint64, qint64> key(*userNo, *clock);
        count.Bind(1, siraNo).Bind(2, key.first).Bind(3, key.second);
        const qint64 held = count.Step() ? count.Int(0) : 0;
        sqlite3_reset(count.Handle());
        if (taken.value(key) < held) {
            ++taken[key];
            keys.seen[i] = true;
        }
    }
}

void TDeliveryLedger::MatchRebuiltLines(int siraNo, const std::vector<IRecordExt>& records,
                                        TFetchedKeys& keys)
{
    MatchRebuiltLinesOf(siraNo, records, keys);
}

void TDeliveryLedger::MatchRebuiltLines(int siraNo, const TGLogRecords& records, TFetchedKeys& keys)
{
    MatchRebuiltLinesOf(siraNo, records, keys);
}

std::vector<TLedgerSummary> TDeliveryLedger::ReadSummaries(const QString& transferFile, int siraNo)
{
    const QString path = LedgerFileFor(transferFile);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        const QString why = db ? SqliteText(db) : QStringLiteral("out of memory");
        sqlite3_close(db);
        throw ELedgerError(
            QStringLiteral("Cannot open the delivery ledger \"%1\": %2").arg(path, why).toStdString());
    }
    std::vector<TLedgerSummary> summaries;
    try {
        TStatement version(db, "PRAGMA user_version");
        version.Step();
        // A ledger of an earlier form is read as it is; it gains the newer columns and names at the
        // next run: the first form has no marks, and up to the second the deliveries are in `run`.
        const bool marks = version.Int(0) >= 1;
        const QLatin1String deliveries(version.Int(0) >= 2 ? "delivery" : "run");
        const QByteArray select =
            QStringLiteral(
                "SELECT t.id, t.mac, t.device_no, "
                "(SELECT coalesce(sum(d.written), 0) FROM %1 d WHERE d.terminal = t.id AND d.state "
                "= 'done'), "
                "(SELECT count(*) FROM %1 d WHERE d.terminal = t.id), "
                "(SELECT count(*) FROM %1 d WHERE d.terminal = t.id AND d.state = 'open'), "
                "%2 FROM terminal t WHERE t.sira_no = ? ORDER BY t.id")
                .arg(deliveries, marks ? QLatin1String("coalesce(t.serial, ''), t.through, t.newest")
                                       : QLatin1String("'', 0, 0"))
                .toUtf8();
        TStatement terminals(db, select.constData());
        terminals.Bind(1, siraNo);
        while (terminals.Step()) {
            TLedgerSummary s;
            s.mac = terminals.Text(1);
            s.deviceNo = int(terminals.Int(2));
            s.records = terminals.Int(3);
            s.deliveries = terminals.Int(4);
            s.openDeliveries = terminals.Int(5);
            s.serial = terminals.Text(6);
            s.through = terminals.Int(7);
            s.newestClock = terminals.Int(8);
            TStatement last(db, QStringLiteral("SELECT started, written, skipped FROM %1 WHERE terminal = ? "
                                               "ORDER BY id DESC LIMIT 1")
                                    .arg(deliveries)
                                    .toUtf8()
                                    .constData());
            last.Bind(1, terminals.Int(0));
            if (last.Step()) {
                s.lastDelivery = QDateTime::fromSecsSinceEpoch(last.Int(0));
                s.lastWritten = last.Int(1);
                s.lastSkipped = last.Int(2);
            }
            summaries.push_back(s);
        }
    } catch (const ELedgerError& e) {
        sqlite3_close(db);
        throw ELedgerError(QStringLiteral("The delivery ledger \"%1\": %2")
                               .arg(path, QString::fromUtf8(e.what()))
                               .toStdString());
    }
    sqlite3_close(db);
    return summaries;
}

namespace {

// Kept apart from the transfer's tables. A conversion counts only while its delivery is there under
// its own terminal number: delivery numbers come back after a delivery is dropped, conversion numbers
// never do.
const char* const ConversionSchema = R"(
CREATE TABLE IF NOT EXISTS conversion(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  delivery INTEGER NOT NULL,
  started INTEGER NOT NULL,
  source TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS converted_line(
  line BLOB PRIMARY KEY,
  conversion INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS converted_line_conversion ON converted_line(conversion);
)";

constexpr const char* ConversionDeliveryIsThere =
    "EXISTS (SELECT 1 FROM delivery d WHERE d.id = conversion.delivery AND d.terminal = -conversion.id)";

} // namespace

void TDeliveryLedger::EnsureConversionTables()
{
    Exec(ConversionSchema);
}

TDeliveryLedger::TConvertedKey TDeliveryLedger::ConvertedKey(const char* line, qsizetype size,
                                                             quint32 occurrence)
{
    const XXH128_hash_t hash = XXH3_128bits(line, std::size_t(size));
    return {hash.high64, hash.low64, occurrence};
}

namespace {

// A converted line's key as stored: both halves of the digest and the occurrence, big-endian.
constexpr int ConvertedKeyBytes = 20;

void PackConvertedKey(const TDeliveryLedger::TConvertedKey& key, unsigned char* out)
{
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(key.high >> (56 - 8 * i));
        out[8 + i] = static_cast<unsigned char>(key.low >> (56 - 8 * i));
    }
    for (int i = 0; i < 4; ++i)
        out[16 + i] = static_cast<unsigned char>(key.occurrence >> (24 - 8 * i));
}

TDeliveryLedger::TConvertedKey UnpackConvertedKey(const unsigned char* in)
{
    TDeliveryLedger::TConvertedKey key;
    for (int i = 0; i < 8; ++i) {
        key.high = key.high << 8 | in[i];
        key.low = key.low << 8 | in[8 + i];
    }
    for (int i = 0; i < 4; ++i)
        key.occurrence = key.occurrence << 8 | in[16 + i];
    return key;
}

} // namespace

std::vector<TDeliveryLedger::TConvertedLine> TDeliveryLedger::ConvertedLines()
{
    std::vector<TConvertedLine> lines;
    try {
        EnsureConversionTables();
        TStatement rows(m_db, "SELECT l.line, conversion.started FROM converted_line l "
                              "JOIN conversion ON conversion.id = l.conversion "
                              "JOIN delivery d ON d.id = conversion.delivery AND d.terminal = -conversion.id "
                              "AND d.state = 'done'");
        while (rows.Step()) {
            if (rows.Bytes(0) != ConvertedKeyBytes)
                throw ELedgerError("a converted line's key has the wrong size");
            lines.push_back(
                {UnpackConvertedKey(static_cast<const unsigned char*>(rows.Blob(0))), rows.Int(1)});
        }
    } catch (const ELedgerError& e) {
        throw ELedgerError(QStringLiteral("The delivery ledger \"%1\": cannot read the lines of earlier "
                                          "conversions: %2")
                               .arg(m_path, QString::fromUtf8(e.what()))
                               .toStdString());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

qint64 TDeliveryLedger::BeginConversion(const QString& sourceFile, const std::vector<TConvertedKey>& lineKeys)
{
    try {
        EnsureConversionTables();
        Begin();
        Exec((QByteArrayLiteral("DELETE FROM converted_line WHERE conversion IN (SELECT id FROM conversion "
                                "WHERE NOT ") +
              ConversionDeliveryIsThere + ");DELETE FROM conversion WHERE NOT " + ConversionDeliveryIsThere)
                 .constData());
        const qint64 started = QDateTime::currentSecsSinceEpoch();
        TStatement(m_db, "INSERT INTO conversion(delivery, started, source) VALUES(0, ?, ?)")
            .Bind(1, started)
            .Bind(2, sourceFile)
            .Step();
        const qint64 conversion = sqlite3_last_insert_rowid(m_db);
        TStatement(m_db, "INSERT INTO delivery(terminal, state, started, written, skipped, files) "
                         "VALUES(?, 'open', ?, 0, 0, '[]')")
            .Bind(1, -conversion)
            .Bind(2, started)
            .Step();
        const qint64 delivery = sqlite3_last_insert_rowid(m_db);
        TStatement(m_db, "UPDATE conversion SET delivery = ? WHERE id = ?")
            .Bind(1, delivery)
            .Bind(2, conversion)
            .Step();
        sqlite3_stmt* line = nullptr;
        if (sqlite3_prepare_v2(m_db, "INSERT INTO converted_line(line, conversion) VALUES(?, ?)", -1, &line,
                               nullptr) != SQLITE_OK)
            throw ELedgerError(SqliteText(m_db).toStdString());
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalize(line, sqlite3_finalize);
        sqlite3_bind_int64(line, 2, conversion);
        unsigned char packed[ConvertedKeyBytes];
        for (const TConvertedKey& key : lineKeys) {
            PackConvertedKey(key, packed);
            sqlite3_bind_blob(line, 1, packed, ConvertedKeyBytes, SQLITE_STATIC);
            if (sqlite3_step(line) != SQLITE_DONE)
                throw ELedgerError(SqliteText(m_db).toStdString());
            sqlite3_reset(line);
        }
        Commit();
        return delivery;
    } catch (const ELedgerError& e) {
        Rollback();
        throw ELedgerError(QStringLiteral("Cannot note the conversion in the delivery ledger \"%1\": %2")
                               .arg(m_path, QString::fromUtf8(e.what()))
                               .toStdString());
    }
}
