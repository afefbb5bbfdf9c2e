#include "transfer/DownloadWrite.h"

#include "delivery/DeliveryLedger.h"
#include "delivery/RejectedRecords.h"
#include "device/TerminalDates.h"

#include <QFileInfo>
#include <QtEndian>

#include <chrono>
#include <optional>

using Kavrin_Devices_TLB::TGLogRecords;
using Kavrin_Devices_TLB::TGLogRecordView;

// Makes the lines of the records, one at a time in fetched order, before anything is written.
// Without the ledger (`checked` false) a record that cannot become a line ends it; with the ledger it
// goes to the rejected rows. `oldest` is the oldest record clock of all (seconds since the epoch, as
// the records' clocks read): with the whole log fetched, what the terminal still holds.
class TLineMaking
{
public:
    TLineMaking(const TDownloadInput& in, bool checked, std::size_t records, TPreparedLines& prepared)
        : m_in(in), m_checked(checked), m_records(records), m_made(*prepared.made),
          m_rejectedRows(prepared.rejectedRows), m_oldest(prepared.oldest),
          m_earlyLimit(
              QDateTime(QDate(TransferUsualFirstYear, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch())
    {
        m_made.fetched = qint64(records);
        m_made.lines.Reserve(qsizetype(records) * 40);
    }

    // Record `n`, whose clock is a date and time; `delivered`: the ledger has seen it.
    void Add(std::size_t n, const TGLogRecordView& record, bool delivered)
    {
        const qint64 clock = record.ClockSeconds();
        if (!m_oldest || clock < *m_oldest)
            m_oldest = clock;
        if (delivered && m_in.newRecords) {
            ++m_made.skipped;
            return;
        }
        const bool older = m_in.newCount >= 0 && qint64(n) < qint64(m_records) - m_in.newCount;
        char16_t userId[Kavrin_Devices_TLB::IdTextLength];
        try {
            m_made.lines.Append(m_in.reader.SiraNo, QStringView(userId, record.UserIdChars(userId)),
                                {record.Year(), record.Month(), record.Day(), record.Hour(), record.Minute(),
                                 record.Second()});
        } catch (const ETransferLineError& e) {
            const QString reason = QString::fromUtf8(e.what());
            if (!m_checked) {
                throw ETransferLineError(QStringLiteral("record %1 of %2: %3")
                                             .arg(n + 1)
                                             .arg(m_records)
                                             .arg(reason)
                                             .toStdString());
            }
            if (delivered)
                return; // kept in the rejected-records file by an earlier run
            if (m_made.rejected++ == 0)
                m_made.firstRejection = reason;
            m_rejectedRows += RejectedRecordRow(m_in.reader, record.Record(), reason);
            return;
        }
        m_made.olderWritten += older ? 1 : 0;
        m_made.deliveredBefore += delivered ? 1 : 0;
        const qint64 at = clock * 1000;
        m_made.early += at < m_earlyLimit ? 1 : 0;
        m_made.late += at > m_in.lateLimitMs ? 1 : 0;
    }

private:
    const TDownloadInput& m_in;
    const bool m_checked;
    const std::size_t m_records;
    TDownloadResult& m_made;
    QByteArray& m_rejectedRows;
    std::optional<qint64>& m_oldest;
    const qint64 m_earlyLimit;
};

namespace {

std::unique_ptr<TPreparedLines> NewPreparedLines(const TDownloadInput& in)
{
    auto prepared = std::make_unique<TPreparedLines>();
    prepared->made = std::make_unique<TDownloadResult>(in.dateSeparator, in.timeSeparator);
    prepared->made->terminalRow = in.terminalRow;
    return prepared;
}

// The records are gone once their lines are made; so are the ledger's keys of the terminal and the
// per-record marks of what it had seen.
void LinesMade(TDownloadInput& in, std::unique_ptr<TPreparedLines> prepared)
{
    in.records = TGLogRecords();
    in.delivered.reset();
    std::vector<bool>().swap(prepared->keys.seen);
    in.prepared = std::move(prepared);
}

} // namespace

void PrepareLines(TDownloadInput& in, TDeliveryLedger* ledger)
{
    std::unique_ptr<TPreparedLines> prepared = NewPreparedLines(in);
    TFetchedKeys& keys = prepared->keys; // what the ledger has seen, and the keys it notes
    const bool checked = ledger || in.delivered;
    if (checked) {
        if (in.terminalRow < 0) {
            in.terminalRow = ledger->Terminal(in.mac, in.reader.CihazNo, in.reader.SiraNo,
                                              QStringLiteral("%1:%2").arg(in.reader.Ip).arg(in.reader.Port));
            prepared->made->terminalRow = in.terminalRow;
        }
        keys =
            CheckKeys(in.records, in.delivered ? *in.delivered : ledger->Delivered(in.terminalRow), in.mark);
        // After a rebuild the backup's lines stand for what was delivered, until the terminal's
        // first run gives it a mark. (Their keys stay in this delivery's batch; they name delivered
        // records either way.) Whoever read `delivered` found none waiting.
        if (!in.delivered && in.mark <= 0)
            ledger->MatchRebuiltLines(in.reader.SiraNo, in.records, keys);
    }
    TLineMaking making(in, checked, in.records.size(), *prepared);
    for (std::size_t n = 0; n < in.records.size(); ++n)
        making.Add(n, in.records[n], checked && keys.seen[n]);
    if (checked && prepared->made->lines.LineCount() > 0)
        prepared->digest = TDeliveryLedger::Digest(prepared->made->lines.Buffer());
    LinesMade(in, std::move(prepared));
}

struct TArrivingLines::TMaking
{
    explicit TMaking(const TDownloadInput& in, std::size_t records)
        : prepared(NewPreparedLines(in)), lines(in, bool(in.delivered), records, *prepared)
    {
        if (in.delivered) {
            keys.emplace(*in.delivered, records, in.mark);
            digest.emplace();
        }
    }
    std::unique_ptr<TPreparedLines> prepared;
    TLineMaking lines;
    std::optional<TKeysOnArrival> keys;                // with the ledger
    std::optional<TDeliveryLedger::TDigesting> digest; // with the ledger: for its intent
    qsizetype digested = 0;
};

TArrivingLines::TArrivingLines(const TDownloadInput& in) : m_in(in) {}

TArrivingLines::~TArrivingLines() = default;

void TArrivingLines::Arrived(const std::uint8_t* data, std::size_t arrived, std::size_t size) noexcept
{
    using Kavrin_Devices_TLB::GLogRecordSize;
    using Kavrin_Devices_TLB::RecordCountSize;
    if (m_stopped)
        return;
    try {
        if (!m_making) {
            if (arrived < std::size_t(RecordCountSize))
                return;
            // Only a reply as long as its count says is read here; any other is refused after the call.
            const std::size_t count = qFromLittleEndian<quint32>(data);
            if (size != RecordCountSize + count * GLogRecordSize) {
                m_stopped = true;
                return;
            }
            m_data = data;
            m_size = size;
            m_count = count;
            m_making = std::make_unique<TMaking>(m_in, count);
        } else if (data != m_data || size != m_size) {
            m_stopped = true;
            return;
        }
        const std::size_t whole = (arrived - RecordCountSize) / GLogRecordSize;
        for (; m_next < whole; ++m_next) {
            const TGLogRecordView record(m_data + RecordCountSize + m_next * GLogRecordSize);
            bool seen = false;
            // A record that would not pass the reply's check, or whose keys arrival order cannot
            // decide, ends the work here; the reply is then read as a whole after the call.
            if (!record.ClockValid() || (m_making->keys && !m_making->keys->Add(record, seen))) {
                m_stopped = true;
                return;
            }
            m_making->lines.Add(m_next, record, seen);
        }
        if (m_making->digest) {
            const QByteArray& lines = m_making->prepared->made->lines.Buffer();
            m_making->digest->Add(lines.constData() + m_making->digested, lines.size() - m_making->digested);
            m_making->digested = lines.size();
        }
    } catch (...) {
        // A record that cannot be a line without the ledger, or no memory: the work after the call
        // meets it again and tells it.
        m_stopped = true;
    }
}

bool TArrivingLines::Take(TDownloadInput& in)
{
    if (m_stopped || !m_making || m_next != m_count || in.records.Bytes() != m_data ||
        in.records.ByteSize() != m_size)
        return false;
    std::unique_ptr<TPreparedLines> prepared = std::move(m_making->prepared);
    if (m_making->keys) {
        prepared->keys = m_making->keys->Finish();
        if (prepared->made->lines.LineCount() > 0)
            prepared->digest = m_making->digest->Digest();
    }
    m_making.reset();
    m_stopped = true;
    LinesMade(in, std::move(prepared));
    return true;
}

TDownloadWrite::TDownloadWrite(TDownloadInput input) : m_input(std::move(input))
{
    m_work = std::async(std::launch::async, [this] { Work(); });
}

TDownloadWrite::~TDownloadWrite()
{
    if (m_work.valid())
        m_work.wait();
}

bool TDownloadWrite::WaitFor(int ms)
{
    return m_work.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

TDownloadResult& TDownloadWrite::Result()
{
    if (m_work.valid())
        m_work.get();
    return *m_result;
}

bool TDownloadWrite::Abandon()
{
    int stage = Preparing;
    return !m_stage.compare_exchange_strong(stage, Abandoned) && stage == Writing;
}

bool TDownloadWrite::BeginWriting()
{
    int stage = Preparing;
    return m_stage.compare_exchange_strong(stage, Writing) || stage == Writing;
}

void TDownloadWrite::Work()
{
    TDownloadInput& in = m_input;
    TDeliveryLedger* ledger = in.ledger;
    if (!in.prepared)
        PrepareLines(in, ledger);
    TPreparedLines& prepared = *in.prepared;
    m_result = std::move(prepared.made);
    TDownloadResult& made = *m_result;
    const TFetchedKeys& keys = prepared.keys;
    const QByteArray& rejectedRows = prepared.rejectedRows;
    const std::optional<qint64>& oldest = prepared.oldest;
    const QByteArray& digest = prepared.digest;

    if (!BeginWriting())
        return; // nothing is noted in the ledger yet
    // One intent for every file the delivery adds to; the rejected rows go first, so that lines found in
    // a file show the rows are in theirs.
    std::vector<TLedgerFileIntent> intents;
    QByteArray rejectedBytes;
    if (!rejectedRows.isEmpty()) {
        rejectedBytes = RejectedRecordsBytes(in.transferFile, rejectedRows);
        const QString path = TDeliveryLedger::RejectedFileFor(in.transferFile);
        intents.push_back({QStringLiteral("rejected-records file"), path, QFileInfo(path).size(),
                           rejectedBytes.size(), TDeliveryLedger::Digest(rejectedBytes), true});
    }
    std::optional<TOutputFiles> files;
    if (made.lines.LineCount() > 0) {
        const QString check = TOutputFiles::CheckPair(in.transferFile, in.backupFile);
        if (!check.isEmpty())
            throw EOutputFileError(check.toStdString());
        files.emplace();
        files->Open(in.transferFile, in.backupFile);
        for (const TFileMark& start : files->Starts())
            intents.push_back({start.label, start.path, start.size, made.lines.Buffer().size(), digest});
    }
    qint64 delivery = -1;
    if (ledger) {
        delivery = ledger->BeginDelivery(made.terminalRow, keys, intents, made.lines.LineCount(),
                                         made.skipped, in.finishFirst);
        m_finishedFirst = in.finishFirst >= 0;
    }
    try {
        if (!rejectedBytes.isEmpty())
            AppendRejectedRecords(in.transferFile, rejectedBytes);
        if (files) {
            files->WriteLines(made.lines.Buffer());
            files->FlushAndSync();
            files->Close();
        }
    } catch (const EOutputFileError& e) {
        const QString cutBack = files ? files->RollBack() : QString();
        if (!cutBack.isEmpty()) {
            // An intent left open is settled from the files' bytes by the next run.
            throw EOutputFileError(std::string(e.what()) + "; " + cutBack.toStdString());
        }
        if (delivery >= 0) {
            try {
                ledger->UndoDelivery(delivery);
            } catch (const std::exception&) {
                // Left open, it is settled by the next run; the write's error is the one to tell.
            }
        }
        throw;
    }
    if (files) {
        made.marks = files->Marks();
        made.torn = files->TornLines();
    }
    const std::optional<qint64> pruneOldest = in.fetchAll ? oldest : std::nullopt;
    if (ledger && in.leaveOpen) {
        made.openDelivery = delivery;
        made.pruneOldest = pruneOldest;
        return;
    }
    if (ledger)
        ledger->FinishDelivery(delivery);
    if (ledger && pruneOldest)
        ledger->Prune(made.terminalRow, QDateTime::fromSecsSinceEpoch(*pruneOldest, Qt::UTC));
}
