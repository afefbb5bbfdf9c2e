// A datagram from anyone on the network: the header reader and the opener either refuse it with a
// reason or yield an event whose fields are in range and that seals again into a datagram opening
// to the very same event. The fuzzer's input is also sealed and signed with fixed keys first, so
// that the sealed fields' reader is reached by more than the inputs that happen to carry a valid
// seal.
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

const TRealTimeSigningKey& FixedSigner()
{
    static const TRealTimeSigningKey key = [] {
        std::array<std::uint8_t, RealTimeSigningSeedSize> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = std::uint8_t(i * 11 + 3);
        TRealTimeSigningKey made;
        TRealTimeSigningKey::FromSeed(seed.data(), seed.size(), made);
        return made;
    }();
    return key;
}

bool SameEvent(const TRealTimeEvent& a, const TRealTimeEvent& b)
{
    return a.DeviceNo == b.DeviceNo && a.BootCounter == b.BootCounter && a.Sequence == b.Sequence &&
           a.UserID == b.UserID && a.UserName == b.UserName && a.Clock == b.Clock &&
           a.VerifyMode == b.VerifyMode && a.Action == b.Action;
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
    const TRealTimeEventCodec::TOpened opened =
        TRealTimeEventCodec::Open(bytes, FixedKey(), FixedSigner().PublicKey(), event, error);
    if (opened != TRealTimeEventCodec::TOpened::Yes) {
        if (error.isEmpty())
            FuzzSupport::Broken("refused without a reason");
        return;
    }
    if (!headerOk)
        FuzzSupport::Broken("an event opened whose header was refused");
    QByteArray again;
    try {
        again = TRealTimeEventCodec::Encode(event, TRealTimeSealKeys{FixedKey(), FixedSigner()});
    } catch (const EComponentError&) {
        FuzzSupport::Broken("an opened event does not seal");
    }
    TRealTimeEvent reopened;
    if (TRealTimeEventCodec::Open(again, FixedKey(), FixedSigner().PublicKey(), reopened, error) !=
            TRealTimeEventCodec::TOpened::Yes ||
        !SameEvent(event, reopened))
        FuzzSupport::Broken("an opened event seals into another event");
}

constexpr int PlainSize = RealTimeHeaderSize + RealTimeNonceSize + RealTimeSealedSize;

// The header and nonce as given, the fields sealed with the key behind them, all signed.
QByteArray Sealed(const QByteArray& plain)
{
    constexpr int SealedAt = RealTimeHeaderSize + RealTimeNonceSize;
    QByteArray bytes = plain.left(SealedAt);
    bytes.resize(RealTimeEventSize);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + SealedAt, nullptr, reinterpret_cast<const unsigned char*>(plain.constData()) + SealedAt,
        RealTimeSealedSize, out, RealTimeHeaderSize, nullptr, out + RealTimeHeaderSize, FixedKey().Data());
    constexpr int SignatureAt = RealTimeEventSize - RealTimeSignatureSize;
    crypto_sign_detached(out + SignatureAt, nullptr, out, SignatureAt, FixedSigner().Secret());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Check(bytes);
    // The input's first bytes as a header and nonce and the next ones as the fields, sealed and
    // signed with the keys the opener uses: the fields' reader then sees arbitrary bytes behind a
    // valid seal.
    if (size >= std::size_t(PlainSize) && sodium_init() >= 0)
        Check(Sealed(bytes.left(PlainSize)));
    return 0;
}
