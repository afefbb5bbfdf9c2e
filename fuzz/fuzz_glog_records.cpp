// GLog record replies: refused with EComponentError or decoded into records that encode and decode
// to the same records again.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/RecordLayouts.h"

using namespace Kavrin_Devices_TLB;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<IRecordExt> records;
    try {
        // Reply frames inputs with an odd first byte. Refusing with EComponentError is an accepted
        // outcome, while any other exception escapes to the fuzzer.
        records = DecodeGLogRecords(FuzzSupport::Reply(data, size, GLogRecordSize));
    } catch (const EComponentError&) {
        return 0;
    }
    // The decoded records are encoded and decoded again, and the count and the six compared fields
    // of each record must match, or the run aborts.
    const std::vector<IRecordExt> again = DecodeGLogRecords(EncodeGLogRecords(records));
    if (again.size() != records.size()) {
        FuzzSupport::Broken("record count changed");
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (again[i].UserID != records[i].UserID || again[i].Clock != records[i].Clock ||
            again[i].AdminID != records[i].AdminID || again[i].DeviceNo != records[i].DeviceNo ||
            again[i].VerifyMode != records[i].VerifyMode || again[i].Action != records[i].Action) {
            FuzzSupport::Broken("record changed");
        }
    }
    return 0;
}
