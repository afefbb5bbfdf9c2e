#include "transfer/DownloadWrite.h"

#include "delivery/DeliveryLedger.h"
#include "delivery/RejectedRecords.h"
#include "device/TerminalDates.h"

#include <QFileInfo>

#include <chrono>
#include <optional>

using Kavrin_Devices_TLB::TGLogRecords;
using Kavrin_Devices_TLB::TGLogRecordView;

namespace {

// Every line is made before anything is written. `seen` (per record, what the ledger has seen) is
// null without the ledger. `oldest` is the oldest record clock of all (seconds since the epoch,
// as the records' clocks read): with the whole log fetched, what the terminal still holds.
void MakeLines(const TDownloadInput& in, const std::vector<bool>* seen, TDownloadResult& made,
               QByteArray& rejectedRows, std::optional<qint64>& oldest)
{
    const TGLogRecords& records = in.records;
    made.fetched = qint64(records.size());
    made.lines.Reserve(qsizetype(records.size()) * 40);
    const int siraNo = in.reader.SiraNo;
    const qint64 earlyLimit =
        QDateTime(QDate(TransferUsualFirstYear, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (std::size_t n = 0; n < records.size(); ++n) {
        const TGLogRecordView record = records[n];
        // The reply is checked: every clock is a date and time.
        const qint64 clock = record.ClockSeconds();
        if (!oldest || clock < *oldest)
            oldest = clock;
        const bool delivered = seen && (*seen)[n];
        if (delivered && in.newRecords) {
            ++made.skipped;
            continue;
        }
        const bool older = in.newCount >= 0 && qint64(n) < qint64(records.size()) - in.newCount;
        char16_t userId[Kavrin_Devices_TLB::IdTextLength];
        try {
            made.lines.Append(siraNo, QStringView(userId, record.UserIdChars(userId)),
                              {record.Year(), record.Month(), record.Day(), record.Hour(), record.Minute(),
                               record.Second()});
        } catch (const ETransferLineError& e) {
            const QString reason = QString::fromUtf8(e.what());
            if (!seen) {
                throw ETransferLineError(QStringLiteral("record %1 of %2: %3")
                                             .arg(n + 1)
                                             .arg(records.size())
                                             .arg(reason)
                                             .toStdString());
            }
            if (delivered)
                continue; // kept in the rejected-records file by an earlier run
            if (made.rejected++ == 0)
                made.firstRejection = reason;
            rejectedRows += RejectedRecordRow(in.reader, record.Record(), reason);
            continue;
        }
        made.olderWritten += older ? 1 : 0;
        made.deliveredBefore += delivered ? 1 : 0;
        const qint64 at = clock * 1000;
        made.early += at < earlyLimit ? 1 : 0;
        made.late += at > in.lateLimitMs ? 1 : 0;
    }
}

} // namespace

void PrepareLines(TDownloadInput& in, TDeliveryLedger* ledger)
{
    auto prepared = std::make_unique<TPreparedLines>();
    prepared->made = std::make_unique<TDownloadResult>(in.dateSeparator, in.timeSeparator);
    TDownloadResult& made = *prepared->made;
    TFetchedKeys& keys = prepared->keys; // what the ledger has seen, and the keys it notes
    const bool checked = ledger || in.delivered;
    if (checked) {
        if (in.terminalRow < 0) {
            in.terminalRow = ledger->Terminal(in.mac, in.reader.CihazNo, in.reader.SiraNo,
                                              QStringLiteral("%1:%2").arg(in.reader.Ip).arg(in.reader.Port));
        }
        keys =
            CheckKeys(in.records, in.delivered ? *in.delivered : ledger->Delivered(in.terminalRow), in.mark);
        // After a rebuild the backup's lines stand for what was delivered, until the terminal's
        // first run gives it a mark. (Their keys stay in this delivery's batch; they name delivered
        // records either way.) Whoever read `delivered` found none waiting.
        if (!in.delivered && in.mark <= 0)
            ledger->MatchRebuiltLines(in.reader.SiraNo, in.records, keys);
    }
    made.terminalRow = in.terminalRow;
    MakeLines(in, checked ? &keys.seen : nullptr, made, prepared->rejectedRows, prepared->oldest);
    in.records = TGLogRecords();
    in.delivered.reset();
    std::vector<bool>().swap(keys.seen);
    if (checked && made.lines.LineCount() > 0)
        prepared->digest = TDeliveryLedger::Digest(made.lines.Buffer());
    in.prepared = std::move(prepared);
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
    if (ledger)
        delivery =
            ledger->BeginDelivery(made.terminalRow, keys, intents, made.lines.LineCount(), made.skipped);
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
    if (ledger)
        ledger->FinishDelivery(delivery);
    if (files) {
        made.marks = files->Marks();
        made.torn = files->TornLines();
    }
    if (ledger && in.fetchAll && oldest)
        ledger->Prune(made.terminalRow, QDateTime::fromSecsSinceEpoch(*oldest, Qt::UTC));
}
