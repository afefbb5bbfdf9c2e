// GLog and SLog record replies: refused with EComponentError or decoded into records that encode
// and decode to the same records again. Built twice: fuzz_glog_records, and fuzz_slog_records with
// ORVELO_FUZZ_SLOG defined. A GLog reply read in place (TGLogRecords, as the transfer reads it) must
// be refused with the same words, or give the decoded records' fields, transfer lines, rejections
// and ledger keys, and the lines made of it while it arrives must be those of the whole reply.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/RecordLayouts.h"

#ifndef ORVELO_FUZZ_SLOG
#include "delivery/DeliveryLedger.h"
#include "delivery/TransferLine.h"
#include "transfer/DownloadWrite.h"

#include <optional>
#include <string>
#endif

using namespace Kavrin_Devices_TLB;

namespace {

#ifndef ORVELO_FUZZ_SLOG
// Lines made while the reply arrives, in pieces of `pieceSize` bytes, are those of the whole reply,
// whenever they could be made on the way; and never made of a reply whose lines cannot be. The
// records are first given clocks a second or more apart, in order, as a terminal stores them (the
// year and the seconds' spread from the input), so that most inputs reach the lines.
void CheckMadeOnArrival(ByteArray reply, std::size_t pieceSize)
{
    if (reply.size() >= std::size_t(RecordCountSize) &&
        (reply.size() - RecordCountSize) % GLogRecordSize == 0) {
        std::size_t second = 0;
        for (std::size_t at = RecordCountSize + GLogFields::ClockAt; at + 6 <= reply.size();
             at += GLogRecordSize) {
            second += 1 + reply[at + 5] % 50;
            reply[at] = reply[RecordCountSize + GLogFields::ClockAt];
            reply[at + 1] = 1;
            reply[at + 2] = std::uint8_t(1 + second / 86400 % 28);
            reply[at + 3] = std::uint8_t(second / 3600 % 24);
            reply[at + 4] = std::uint8_t(second / 60 % 60);
            reply[at + 5] = std::uint8_t(second % 60);
        }
    }
    std::optional<TGLogRecords> checked;
    try {
        checked.emplace(TReplyBytes::CopyOf(reply));
    } catch (const EComponentError&) {
        return;
    }
    const TGLogRecords& records = *checked;
    for (const bool withLedger : {false, true}) {
        const auto input = [&] {
            TDownloadInput in;
            in.reader.SiraNo = 7;
            in.dateSeparator = u'.';
            in.timeSeparator = u':';
            in.lateLimitMs = qint64(4102444800) * 1000; // 2100-01-01
            in.terminalRow = 1;
            in.newCount = 3;
            if (withLedger)
                in.delivered.emplace();
            in.mark = withLedger ? 0x80000000 : 0; // about half the numbered records delivered
            in.records = TGLogRecords(
                TReplyBytes::CopyOf(ByteArray(records.Bytes(), records.Bytes() + records.ByteSize())));
            return in;
        };
        TDownloadInput arriving = input();
        TArrivingLines lines(arriving);
        for (std::size_t got = 0; got < arriving.records.ByteSize();) {
            got = std::min(got + pieceSize, arriving.records.ByteSize());
            lines.Arrived(arriving.records.Bytes(), got, arriving.records.ByteSize());
        }
        const bool taken = lines.Take(arriving);
        TDownloadInput whole = input();
        try {
            PrepareLines(whole, nullptr);
        } catch (const ETransferLineError&) {
            if (taken)
                FuzzSupport::Broken("lines made on arrival of a reply whose lines cannot be made");
            continue;
        }
        if (!taken)
            continue;
        const TPreparedLines& a = *arriving.prepared;
        const TPreparedLines& b = *whole.prepared;
        if (a.made->lines.Buffer() != b.made->lines.Buffer() || a.made->skipped != b.made->skipped ||
            a.made->rejected != b.made->rejected || a.made->olderWritten != b.made->olderWritten ||
            a.made->early != b.made->early || a.made->late != b.made->late ||
            a.rejectedRows != b.rejectedRows || a.oldest != b.oldest || a.digest != b.digest ||
            a.keys.unseenPacked != b.keys.unseenPacked || a.keys.unseen != b.keys.unseen ||
            a.keys.newestUnseen != b.keys.newestUnseen || a.keys.through != b.keys.through)
            FuzzSupport::Broken("lines made on arrival differ from those of the whole reply");
    }
}

void CheckReadInPlace(const ByteArray& reply)
{
    std::vector<IRecordExt> decoded;
    std::string refusal;
    try {
        decoded = DecodeGLogRecords(reply);
    } catch (const EComponentError& e) {
        refusal = e.what();
    }
    std::optional<TGLogRecords> view;
    try {
        view.emplace(TReplyBytes::CopyOf(reply));
    } catch (const EComponentError& e) {
        if (e.what() != refusal)
            FuzzSupport::Broken("read in place, the reply is refused otherwise");
        return;
    }
    if (!refusal.empty() || view->size() != decoded.size())
        FuzzSupport::Broken("read in place, the reply is taken otherwise");
    TTransferLineWriter before(u'/', u':');
    TTransferLineWriter now(u'/', u':');
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const TGLogRecordView record = (*view)[i];
        const IRecordExt again = record.Record();
        if (again.UserID != decoded[i].UserID || again.Clock != decoded[i].Clock ||
            record.ClockSeconds() != decoded[i].Clock.toSecsSinceEpoch() ||
            again.DeviceNo != decoded[i].DeviceNo || again.VerifyMode != decoded[i].VerifyMode ||
            again.Action != decoded[i].Action || again.RecordNo != decoded[i].RecordNo)
            FuzzSupport::Broken("read in place, a record reads otherwise");
        std::string beforeSays, nowSays;
        try {
            before.Append(7, decoded[i].UserID, decoded[i].Clock);
        } catch (const ETransferLineError& e) {
            beforeSays = e.what();
        }
        char16_t userId[IdTextLength];
        try {
            now.Append(7, QStringView(userId, record.UserIdChars(userId)),
                       {record.Year(), record.Month(), record.Day(), record.Hour(), record.Minute(),
                        record.Second()});
        } catch (const ETransferLineError& e) {
            nowSays = e.what();
        }
        if (beforeSays != nowSays)
            FuzzSupport::Broken("read in place, a record is rejected otherwise");
    }
    if (before.Buffer() != now.Buffer())
        FuzzSupport::Broken("read in place, the lines differ");
    for (const qint64 mark : {qint64(0), qint64(0x7FFF0000)}) {
        const TFetchedKeys a = CheckKeys(decoded, {}, mark);
        const TFetchedKeys b = CheckKeys(*view, {}, mark);
        if (a.seen != b.seen || a.unseenPacked != b.unseenPacked || a.unseen != b.unseen ||
            a.newestUnseen != b.newestUnseen || a.through != b.through)
            FuzzSupport::Broken("read in place, the ledger keys differ");
    }
}
#endif

template <auto Decode, auto Encode>
int FuzzLogRecords(const std::uint8_t* data, std::size_t size, std::size_t recordSize)
{
    std::vector<IRecordExt> records;
    try {
        records = Decode(FuzzSupport::Reply(data, size, recordSize));
    } catch (const EComponentError&) {
        return 0;
    }
    const std::vector<IRecordExt> again = Decode(Encode(records));
    if (again.size() != records.size()) {
        FuzzSupport::Broken("record count changed");
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (again[i].UserID != records[i].UserID || again[i].Clock != records[i].Clock ||
            again[i].AdminID != records[i].AdminID || again[i].DeviceNo != records[i].DeviceNo ||
            again[i].VerifyMode != records[i].VerifyMode || again[i].Action != records[i].Action ||
            again[i].RecordNo != records[i].RecordNo) {
            FuzzSupport::Broken("record changed");
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
#ifdef ORVELO_FUZZ_SLOG
    return FuzzLogRecords<DecodeSLogRecords, EncodeSLogRecords>(data, size, SLogRecordSize);
#else
    const ByteArray reply = FuzzSupport::Reply(data, size, GLogRecordSize);
    CheckReadInPlace(reply);
    // The pieces the reply arrives in: 1 to 256 bytes, from the input's last byte.
    CheckMadeOnArrival(reply, size > 0 ? 1 + data[size - 1] : 1);
    return FuzzLogRecords<DecodeGLogRecords, EncodeGLogRecords>(data, size, GLogRecordSize);
#endif
}
