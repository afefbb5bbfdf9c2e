// GLog and SLog record replies: refused with EComponentError or decoded into records that encode
// and decode to the same records again. Built twice: fuzz_glog_records, and fuzz_slog_records with
// ORVELO_FUZZ_SLOG defined.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/RecordLayouts.h"

using namespace Kavrin_Devices_TLB;

namespace {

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
    return FuzzLogRecords<DecodeGLogRecords, EncodeGLogRecords>(data, size, GLogRecordSize);
#endif
}
