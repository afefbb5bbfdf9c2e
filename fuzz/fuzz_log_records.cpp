// GLog and SLog record replies: refused with EComponentError or decoded into records that encode
// and decode to the same records again. Built twice: fuzz_glog_records, and fuzz_slog_records with
// ORVELO_FUZZ_SLOG defined. A GLog reply read in place (TGLogRecords, as the transfer reads it) must
// be refused with the same words, or give the decoded records' fields, transfer lines, rejections
// and ledger keys.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/RecordLayouts.h"

#ifndef ORVELO_FUZZ_SLOG
#include "delivery/DeliveryLedger.h"
#include "delivery/TransferLine.h"

#include <optional>
#include <string>
#endif

using namespace Kavrin_Devices_TLB;

namespace {

#ifndef ORVELO_FUZZ_SLOG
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
    CheckReadInPlace(FuzzSupport::Reply(data, size, GLogRecordSize));
    return FuzzLogRecords<DecodeGLogRecords, EncodeGLogRecords>(data, size, GLogRecordSize);
#endif
}
