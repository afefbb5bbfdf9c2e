// A datagram from anyone on the network: the header reader and the opener either refuse it with a
// reason or yield an event whose fields are in range and that seals back to the very same bytes.
// The fuzzer's input is also sealed with a fixed key first, so that the sealed fields' reader is
// reached by more than the inputs that happen to carry a valid seal.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/RealTimeEvent.h"

#include <sodium.h>

#include <array>

using namespace Kavrin_Devices_TLB;

namespace {

const TRealTimeKey& FixedKey()
{
    static const TRealTimeKey key = [] {
        std::array<std::uint8_t, RealTimeKeySize> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(i * 7 + 1);
        TRealTimeKey made;
        TRealTimeKey::FromBytes(bytes.data(), bytes.size(), made);
        return made;
    }();
    return key;
}

void Check(const QByteArray& bytes)
{
    TRealTimeHeader header;
    QString error;
    const bool headerOk = TRealTimeEventCodec::DecodeHeader(bytes, header, error);
    if (!headerOk && error.isEmpty())
        FuzzSupport::Broken("a header refused without a reason");
    TRealTimeEvent event;
    error.clear();
    const TRealTimeEventCodec::TOpened opened = TRealTimeEventCodec::Open(bytes, FixedKey(), event, error);
    if (opened != TRealTimeEventCodec::TOpened::Yes) {
        if (error.isEmpty())
            FuzzSupport::Broken("refused without a reason");
        return;
    }
    if (!headerOk)
        FuzzSupport::Broken("an event opened whose header was refused");
    QByteArray again;
    try {
        again = TRealTimeEventCodec::Encode(event, FixedKey());
    } catch (const EComponentError&) {
        FuzzSupport::Broken("an opened event does not seal");
    }
    if (again != bytes)
        FuzzSupport::Broken("an opened event seals to other bytes");
}

// The header as given, the fields sealed with the key behind it.
QByteArray Sealed(const QByteArray& headerAndFields)
{
    QByteArray bytes = headerAndFields.left(RealTimeHeaderSize);
    bytes.resize(RealTimeEventSize);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    crypto_aead_chacha20poly1305_ietf_encrypt(
        out + RealTimeHeaderSize, nullptr,
        reinterpret_cast<const unsigned char*>(headerAndFields.constData()) + RealTimeHeaderSize,
        RealTimeSealedSize, out, RealTimeHeaderSize, nullptr, out + 12 /* boot counter and sequence */,
        FixedKey().Data());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Check(bytes);
    // The input's first 24 bytes as a header and the next 64 as the fields, sealed with the key
    // the opener uses: the fields' reader then sees arbitrary bytes behind a valid seal.
    if (size >= std::size_t(RealTimeHeaderSize + RealTimeSealedSize) && sodium_init() >= 0)
        Check(Sealed(bytes.left(RealTimeHeaderSize + RealTimeSealedSize)));
    return 0;
}
