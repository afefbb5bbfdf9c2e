// The transfer reads the attendance log where it was received (TGLogRecords) instead of decoding
// it into records: its lines, rejected rows and ledger keys must be exactly those the decoded
// records give.
#include "core/ortakTipler.h"
#include "delivery/DeliveryLedger.h"
#include "delivery/RejectedRecords.h"
#include "delivery/TransferLine.h"
#include "kavrin_devices/RecordLayouts.h"
#include "transfer/DownloadWrite.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

using namespace Kavrin_Devices_TLB;

namespace {

struct TRawRecord
{
    qint32 deviceNo = 1;
    std::u16string userId;               // up to 8 UTF-16 units, written as they stand (NULs included)
    std::array<std::uint8_t, 6> clock{}; // year - 2000, month, day, hour, minute, second
    std::uint8_t verifyMode = 1;
    std::uint8_t action = 0;
    quint32 recordNo = 0;
};

// The reply bytes as a terminal sends them, whatever the fields hold.
ByteArray RawReply(const std::vector<TRawRecord>& records)
{
    ByteArray bytes(RecordCountSize + records.size() * GLogRecordSize, 0);
    qToLittleEndian<quint32>(quint32(records.size()), bytes.data());
    std::uint8_t* at = bytes.data() + RecordCountSize;
    for (const TRawRecord& r : records) {
        qToLittleEndian<qint32>(r.deviceNo, at + GLogFields::DeviceNoAt);
        for (std::size_t i = 0; i < r.userId.size() && i < std::size_t(IdTextLength); ++i)
            qToLittleEndian<quint16>(r.userId[i], at + GLogFields::UserIdAt + 2 * i);
        std::copy(r.clock.begin(), r.clock.end(), at + GLogFields::ClockAt);
        at[GLogFields::VerifyModeAt] = r.verifyMode;
        at[GLogFields::ActionAt] = r.action;
        qToLittleEndian<quint32>(r.recordNo, at + GLogFields::RecordNoAt);
        at += GLogRecordSize;
    }
    return bytes;
}

TRawRecord Raw(std::u16string userId, int year, int month, int day, int hour, int minute, int second,
               quint32 recordNo = 0)
{
    TRawRecord r;
    r.userId = std::move(userId);
    r.clock = {std::uint8_t(year - TerminalFirstYear),
               std::uint8_t(month),
               std::uint8_t(day),
               std::uint8_t(hour),
               std::uint8_t(minute),
               std::uint8_t(second)};
    r.recordNo = recordNo;
    return r;
}

// Edge cases of every field, in arrival (clock) order.
std::vector<TRawRecord> EdgeRecords(bool numbered)
{
    std::vector<TRawRecord> records = {
        Raw(u"1", 2000, 1, 1, 0, 0, 0),           // the terminal's first second
        Raw(u"000042", 2012, 12, 31, 23, 59, 59), // before the usual years, leading zeros
        Raw(u"7", 2013, 1, 1, 0, 0, 0),           // the first usual second
        Raw(u"12345678", 2016, 2, 29, 12, 0, 0),  // leap day, eight digits
        Raw(u"12345678", 2016, 2, 29, 12, 0, 0),  // the same punch twice: its second occurrence
        Raw(u"A12", 2019, 6, 15, 8, 30, 5),       // no decimal number: rejected
        Raw(u"", 2019, 6, 15, 8, 30, 6),          // empty
        Raw(u"-5", 2020, 3, 1, 0, 0, 0),          // signed
        Raw(u"+9", 2020, 3, 1, 0, 0, 1),          //
        Raw(u"99999999", 2021, 12, 31, 23, 59, 59),
        Raw(std::u16string(u"12\0X", 4), 2022, 1, 1, 0, 0, 0),         // text ends at its first NUL
        Raw(u"1 2", 2023, 7, 7, 7, 7, 7),                              // a blank: rejected
        Raw(u"\u0130\u015f", 2023, 7, 7, 7, 7, 8),                     // Turkish letters: rejected
        Raw(std::u16string(1, char16_t(0xD800)), 2023, 7, 7, 7, 7, 9), // a lone surrogate
        Raw(u"3", 2024, 12, 31, 23, 59, 59),
        Raw(u"3", 2100, 2, 28, 23, 59, 59),  // 2100 is no leap year
        Raw(u"4", 2255, 12, 31, 23, 59, 59), // the terminal's last second
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].deviceNo = i % 3 == 0 ? 1 : -7;
        records[i].verifyMode = std::uint8_t(i * 37);
        records[i].action = std::uint8_t(255 - i);
        records[i].recordNo = numbered ? quint32(1000 + 2 * i) : 0;
    }
    return records;
}

struct TMade
{
    QByteArray lines;
    QByteArray rejected;
    qint64 lineCount = 0;
};

const TReader Reader = [] {
    TReader reader;
    reader.SiraNo = 4;
    reader.Ip = QStringLiteral("127.0.0.1");
    reader.Port = 4370;
    return reader;
}();

// The lines and rejected rows of decoded records, as the transfer made them before.
TMade FromDecoded(const std::vector<IRecordExt>& records, QChar dateSeparator, QChar timeSeparator)
{
    TTransferLineWriter writer(dateSeparator, timeSeparator);
    TMade made;
    for (const IRecordExt& record : records) {
        try {
            writer.Append(Reader.SiraNo, record.UserID, record.Clock);
        } catch (const ETransferLineError& e) {
            made.rejected += RejectedRecordRow(Reader, record, QString::fromUtf8(e.what()));
        }
    }
    made.lines = writer.Buffer();
    made.lineCount = writer.LineCount();
    return made;
}

// The same from the reply read in place, as the transfer makes them now.
TMade FromView(const TGLogRecords& records, QChar dateSeparator, QChar timeSeparator)
{
    TTransferLineWriter writer(dateSeparator, timeSeparator);
    TMade made;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TGLogRecordView record = records[i];
        char16_t userId[IdTextLength];
        try {
            writer.Append(Reader.SiraNo, QStringView(userId, record.UserIdChars(userId)),
                          {record.Year(), record.Month(), record.Day(), record.Hour(), record.Minute(),
                           record.Second()});
        } catch (const ETransferLineError& e) {
            made.rejected += RejectedRecordRow(Reader, record.Record(), QString::fromUtf8(e.what()));
        }
    }
    made.lines = writer.Buffer();
    made.lineCount = writer.LineCount();
    return made;
}

void ExpectSameKeys(const TFetchedKeys& decoded, const TFetchedKeys& view)
{
    EXPECT_EQ(view.seen, decoded.seen);
    EXPECT_EQ(view.unseenPacked, decoded.unseenPacked);
    EXPECT_EQ(view.unseen, decoded.unseen);
    EXPECT_EQ(view.newestUnseen, decoded.newestUnseen);
    EXPECT_EQ(view.through, decoded.through);
}

} // namespace

TEST(GLogRecordsTest, LinesRejectedRowsAndKeysAreThoseOfTheDecodedRecords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int ledgers = 0;
    for (const bool numbered : {false, true}) {
        for (const bool shuffled : {false, true}) {
            std::vector<TRawRecord> raw = EdgeRecords(numbered);
            if (shuffled)
                std::shuffle(raw.begin(), raw.end(), std::mt19937(7)); // keys then take the sorted path
            SCOPED_TRACE(std::string(numbered ? "numbered" : "unnumbered") + (shuffled ? ", shuffled" : ""));
            const ByteArray reply = RawReply(raw);
            const std::vector<IRecordExt> decoded = DecodeGLogRecords(reply);
            const TGLogRecords view(TReplyBytes::CopyOf(reply));
            ASSERT_EQ(view.size(), decoded.size());
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                EXPECT_EQ(view[i].ClockSeconds(), decoded[i].Clock.toSecsSinceEpoch());
                const IRecordExt again = view[i].Record();
                EXPECT_EQ(again.UserID, decoded[i].UserID);
                EXPECT_EQ(again.Clock, decoded[i].Clock);
                EXPECT_EQ(again.DeviceNo, decoded[i].DeviceNo);
                EXPECT_EQ(again.VerifyMode, decoded[i].VerifyMode);
                EXPECT_EQ(again.Action, decoded[i].Action);
                EXPECT_EQ(again.RecordNo, decoded[i].RecordNo);
            }

            for (const auto& [dateSeparator, timeSeparator] :
                 {std::pair(u'/', u':'), std::pair(u'.', u'.'), std::pair(u'\u0131', u'-')}) {
                const TMade before = FromDecoded(decoded, dateSeparator, timeSeparator);
                const TMade now = FromView(view, dateSeparator, timeSeparator);
                EXPECT_EQ(now.lines, before.lines);
                EXPECT_EQ(now.lineCount, before.lineCount);
                EXPECT_EQ(now.rejected, before.rejected);
                EXPECT_EQ(before.lineCount, qint64(decoded.size()) - 5); // the five IDs that are no number
            }

            // Nothing delivered, then the first records delivered, with and without a mark.
            ExpectSameKeys(CheckKeys(decoded, {}), CheckKeys(view, {}));
            TDeliveryLedger ledger(dir.filePath(QStringLiteral("data-%1.txt").arg(++ledgers)));
            const qint64 terminalRow = ledger.Terminal("00:17:61:10:20:30", 1, 1, "127.0.0.1:4370");
            const std::vector<IRecordExt> firstPart(decoded.begin(), decoded.begin() + 7);
            const qint64 delivery = ledger.BeginDelivery(terminalRow, CheckKeys(firstPart, {}));
            ledger.NoteIntent(delivery, {}, 0, 0);
            ledger.FinishDelivery(delivery);
            // The ledger keeps no keys of numbered records: their mark says what was delivered.
            const std::vector<TRecordKey> delivered = ledger.Delivered(terminalRow);
            ASSERT_EQ(delivered.empty(), numbered);
            for (const qint64 mark : {qint64(0), qint64(1010)}) {
                const TFetchedKeys before = CheckKeys(decoded, delivered, mark);
                ExpectSameKeys(before, CheckKeys(view, delivered, mark));
                if (!numbered || mark > 0) {
                    EXPECT_GT(before.unseen, 0);
                    EXPECT_LT(before.unseen, qint64(decoded.size()));
                }
            }
        }
    }
}

// After a rebuild the backup's lines stand for delivered records: the same records are matched
// whether read in place or decoded.
TEST(GLogRecordsTest, RebuiltLinesMatchTheSameRecords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ByteArray reply = RawReply(EdgeRecords(false));
    const std::vector<IRecordExt> decoded = DecodeGLogRecords(reply);
    const TGLogRecords view(TReplyBytes::CopyOf(reply));
    // The backup holds the lines of every other record, one of them twice.
    TTransferLineWriter writer(u'/', u':');
    for (std::size_t i = 0; i < decoded.size(); i += 2) {
        try {
            writer.Append(Reader.SiraNo, decoded[i].UserID, decoded[i].Clock);
        } catch (const ETransferLineError&) {
        }
    }
    writer.Append(Reader.SiraNo, decoded[4].UserID, decoded[4].Clock);
    const QString transferFile = dir.filePath("data.txt");
    const QString backupFile = dir.filePath("backup.txt");
    QFile backup(backupFile);
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    backup.write(writer.Buffer());
    backup.close();
    TDeliveryLedger::RebuildFromBackup(transferFile, backupFile);

    TDeliveryLedger ledger(transferFile);
    TFetchedKeys before = CheckKeys(decoded, {});
    TFetchedKeys now = CheckKeys(view, {});
    ledger.MatchRebuiltLines(Reader.SiraNo, decoded, before);
    ledger.MatchRebuiltLines(Reader.SiraNo, view, now);
    EXPECT_EQ(now.seen, before.seen);
    EXPECT_GE(std::count(before.seen.begin(), before.seen.end(), true), 6);
}

// A reply that cannot be read is refused alike, with the same words.
TEST(GLogRecordsTest, ABadReplyIsRefusedAsTheDecoderRefusesIt)
{
    std::vector<ByteArray> bad;
    for (const std::array<std::uint8_t, 6> clock : {std::array<std::uint8_t, 6>{23, 2, 29, 0, 0, 0},
                                                    {24, 2, 30, 0, 0, 0},
                                                    {24, 0, 1, 0, 0, 0},
                                                    {24, 13, 1, 0, 0, 0},
                                                    {24, 4, 31, 0, 0, 0},
                                                    {24, 1, 0, 0, 0, 0},
                                                    {24, 1, 1, 24, 0, 0},
                                                    {24, 1, 1, 0, 60, 0},
                                                    {24, 1, 1, 0, 0, 60}}) {
        std::vector<TRawRecord> records = EdgeRecords(false);
        records[3].clock = clock;
        bad.push_back(RawReply(records));
    }
    ByteArray cut = RawReply(EdgeRecords(true));
    cut.pop_back();
    bad.push_back(cut);
    bad.push_back({1, 0});
    for (const ByteArray& reply : bad) {
        std::string decoderSays;
        try {
            DecodeGLogRecords(reply);
        } catch (const EComponentError& e) {
            decoderSays = e.what();
        }
        ASSERT_FALSE(decoderSays.empty());
        try {
            TGLogRecords records(TReplyBytes::CopyOf(reply));
            ADD_FAILURE() << "taken: " << decoderSays;
        } catch (const EComponentError& e) {
            EXPECT_EQ(std::string(e.what()), decoderSays);
        }
    }
}

// A visit makes its lines while the reply arrives, piece by piece: they, the ledger's keys, the
// rejected rows and the counts must be exactly those made of the whole reply once it is in. Where
// arrival order cannot tell (records out of key order, a record without a number after numbered
// ones, a record that is no line without the ledger) it leaves them to be made after the call.
TEST(GLogRecordsTest, LinesMadeAsTheReplyArrivesAreThoseOfTheWholeReply)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto input = [](std::optional<std::vector<TRecordKey>> delivered, qint64 mark, bool newRecords,
                          qint64 newCount) {
        TDownloadInput in;
        in.reader = Reader;
        in.dateSeparator = u'.';
        in.timeSeparator = u':';
        in.lateLimitMs = QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        in.terminalRow = 1;
        in.delivered = std::move(delivered);
        in.mark = mark;
        in.newRecords = newRecords;
        in.newCount = newCount;
        return in;
    };
    // Made as it arrives in pieces of `piece` bytes; nullptr when it leaves them to the call's end.
    const auto arriving = [](TDownloadInput in, const ByteArray& reply, std::size_t piece) {
        in.records = TGLogRecords(TReplyBytes::CopyOf(reply));
        TArrivingLines lines(in);
        for (std::size_t got = 0; got < in.records.ByteSize();) {
            got = std::min(got + piece, in.records.ByteSize());
            lines.Arrived(in.records.Bytes(), got, in.records.ByteSize());
        }
        return lines.Take(in) ? std::move(in.prepared) : nullptr;
    };
    const auto whole = [](TDownloadInput in, const ByteArray& reply) {
        in.records = TGLogRecords(TReplyBytes::CopyOf(reply));
        PrepareLines(in, nullptr);
        return std::move(in.prepared);
    };
    const auto expectSame = [](const TPreparedLines& now, const TPreparedLines& before) {
        const TDownloadResult& a = *now.made;
        const TDownloadResult& b = *before.made;
        EXPECT_EQ(a.lines.Buffer(), b.lines.Buffer());
        EXPECT_EQ(a.lines.LineCount(), b.lines.LineCount());
        EXPECT_EQ(std::tuple(a.fetched, a.early, a.late, a.skipped, a.rejected, a.olderWritten,
                             a.deliveredBefore, a.firstRejection, a.terminalRow),
                  std::tuple(b.fetched, b.early, b.late, b.skipped, b.rejected, b.olderWritten,
                             b.deliveredBefore, b.firstRejection, b.terminalRow));
        ExpectSameKeys(now.keys, before.keys);
        EXPECT_EQ(now.rejectedRows, before.rejectedRows);
        EXPECT_EQ(now.oldest, before.oldest);
        EXPECT_EQ(now.digest, before.digest);
    };

    int ledgers = 0;
    for (const bool numbered : {false, true}) {
        const std::vector<TRawRecord> raw = EdgeRecords(numbered);
        const ByteArray reply = RawReply(raw);
        // What the ledger delivered: the first seven records.
        TDeliveryLedger ledger(dir.filePath(QStringLiteral("data-%1.txt").arg(++ledgers)));
        const qint64 terminalRow = ledger.Terminal("00:17:61:10:20:30", 1, 1, "127.0.0.1:4370");
        const std::vector<IRecordExt> decoded = DecodeGLogRecords(reply);
        const qint64 delivery = ledger.BeginDelivery(
            terminalRow, CheckKeys(std::vector<IRecordExt>(decoded.begin(), decoded.begin() + 7), {}));
        ledger.FinishDelivery(delivery);
        const std::vector<TRecordKey> delivered = ledger.Delivered(terminalRow);
        // Without the ledger every record must become a line.
        std::vector<TRawRecord> lineable;
        std::copy_if(raw.begin(), raw.end(), std::back_inserter(lineable), [](const TRawRecord& r) {
            return r.userId == u"1" || r.userId == u"7" || r.userId == u"3" || r.userId == u"99999999";
        });
        const ByteArray lineableReply = RawReply(lineable);
        const ByteArray empty = RawReply({});

        const struct
        {
            const char* name;
            const ByteArray& reply;
            std::optional<std::vector<TRecordKey>> delivered;
            qint64 mark;
            bool newRecords;
            qint64 newCount;
        } cases[] = {
            {"nothing delivered", reply, std::vector<TRecordKey>(), 0, true, -1},
            {"some delivered", reply, delivered, 0, true, -1},
            {"some delivered, marked", reply, delivered, 1010, true, -1},
            {"the whole log, new records", reply, delivered, 1006, true, 5},
            {"the whole log, all records", reply, delivered, 1006, false, -1},
            {"without the ledger", lineableReply, std::nullopt, 0, true, -1},
            {"an empty log", empty, std::vector<TRecordKey>(), 0, true, -1},
        };
        for (const auto& c : cases) {
            for (const std::size_t piece :
                 {std::size_t(1), std::size_t(31), std::size_t(33), std::size_t(1) << 20}) {
                SCOPED_TRACE(std::string(numbered ? "numbered, " : "unnumbered, ") + c.name + ", pieces of " +
                             std::to_string(piece));
                const auto now =
                    arriving(input(c.delivered, c.mark, c.newRecords, c.newCount), c.reply, piece);
                ASSERT_TRUE(now);
                expectSame(*now, *whole(input(c.delivered, c.mark, c.newRecords, c.newCount), c.reply));
            }
        }
    }

    // Left to the call's end.
    std::vector<TRawRecord> shuffled = EdgeRecords(false);
    std::swap(shuffled[2], shuffled[9]);
    std::vector<TRawRecord> mixed = EdgeRecords(true);
    mixed[5].recordNo = 0;
    const struct
    {
        const char* name;
        ByteArray reply;
        std::optional<std::vector<TRecordKey>> delivered;
    } leftCases[] = {
        {"records out of key order", RawReply(shuffled), std::vector<TRecordKey>()},
        {"a record without a number after numbered ones", RawReply(mixed), std::vector<TRecordKey>()},
        {"a record that is no line, without the ledger", RawReply(EdgeRecords(true)), std::nullopt},
    };
    for (const auto& c : leftCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(arriving(input(c.delivered, 0, true, -1), c.reply, 64));
        if (c.delivered) {
            EXPECT_TRUE(whole(input(c.delivered, 0, true, -1), c.reply));
        } else {
            EXPECT_THROW(whole(input(c.delivered, 0, true, -1), c.reply), ETransferLineError);
        }
    }
    // A reply whose bytes are not where they arrived (copied since) is not taken either.
    TDownloadInput in = input(std::vector<TRecordKey>(), 0, true, -1);
    const ByteArray reply = RawReply(EdgeRecords(false));
    TArrivingLines lines(in);
    lines.Arrived(reply.data(), reply.size(), reply.size());
    in.records = TGLogRecords(TReplyBytes::CopyOf(reply));
    EXPECT_FALSE(lines.Take(in));
}
