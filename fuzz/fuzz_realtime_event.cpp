// A datagram from anyone on the network: the decoder either refuses it with a reason or yields an
// event whose fields are in range and that encodes back to the same bytes but the tag.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/RealTimeEvent.h"

using namespace Kavrin_Devices_TLB;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TRealTimeEvent event;
    QString error;
    if (!TRealTimeEventCodec::Decode(bytes, event, error)) {
        if (error.isEmpty())
            FuzzSupport::Broken("refused without a reason");
        return 0;
    }
    TRealTimeEventCodec::TagValid(bytes, QStringLiteral("0"));
    QByteArray again;
    try {
        again = TRealTimeEventCodec::Encode(event, QStringLiteral("0"));
    } catch (const EComponentError&) {
        FuzzSupport::Broken("a decoded event does not encode");
    }
    if (again.left(RealTimeEventSize - RealTimeTagSize) != bytes.left(RealTimeEventSize - RealTimeTagSize))
        FuzzSupport::Broken("a decoded event encodes to other bytes");
    return 0;
}
