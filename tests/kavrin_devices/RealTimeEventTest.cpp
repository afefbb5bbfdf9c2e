// The real-time event datagram: the clear header at its documented bytes, the rest sealed so that
// libsodium's own opener with the documented nonce and associated data reads it and signed so that
// its own verifier takes it, a round trip, a fresh nonce every time, and datagrams that are
// altered, sealed or signed with another key, short, of another kind or out of range.
#include "kavrin_devices/RealTimeEvent.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Kavrin_Devices_TLB;

namespace {

using TOpened = TRealTimeEventCodec::TOpened;

TRealTimeEvent SampleEvent()
{
    TRealTimeEvent event;
    event.DeviceNo = 7;
    event.BootCounter = 0x0102030405060708ull;
    event.Sequence = 258;
    event.UserID = QStringLiteral("42");
    event.UserName = QStringLiteral("Şule");
    event.Clock = QDateTime(QDate(2026, 12, 15), QTime(8, 30, 59), Qt::UTC);
    event.VerifyMode = 1;
    event.Action = 3;
    return event;
}

TRealTimeSealKeys RandomKeys()
{
    return TRealTimeSealKeys{TRealTimeKey::Random(), TRealTimeSigningKey::Random()};
}

int Byte(const QByteArray& bytes, int at)
{
    return static_cast<std::uint8_t>(bytes[at]);
}

TEST(RealTimeEvent, HeaderInTheClearAndTheFieldsSealedAndSignedAsTheLayoutSays)
{
    const TRealTimeSealKeys keys = RandomKeys();
    const QByteArray bytes = TRealTimeEventCodec::Encode(SampleEvent(), keys);
    ASSERT_EQ(bytes.size(), RealTimeEventSize);
    ASSERT_EQ(RealTimeEventSize, 192);
    EXPECT_EQ(bytes.left(8), QByteArray("KRTE\x03\0\0\0", 8));
    EXPECT_EQ(Byte(bytes, 8), 7);
    // The name is nowhere in the clear.
    EXPECT_FALSE(bytes.contains(QByteArray("\x5E\x01", 2)));

    // Checked with libsodium directly: signature = bytes 128-191 over bytes 0-127 ...
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    const TRealTimePublicKey publicKey = keys.Signer.PublicKey();
    EXPECT_EQ(crypto_sign_verify_detached(raw + 128, raw, 128, publicKey.data()), 0);
    // ... and opened: nonce = bytes 12-35, associated data = bytes 0-11.
    std::array<unsigned char, RealTimeSealedSize> fields{};
    unsigned long long size = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(fields.data(), &size, nullptr, raw + 36, 92, raw, 12,
                                                         raw + 12, keys.Key.Data()),
              0);
    ASSERT_EQ(size, 76u);
    const QByteArray plain(reinterpret_cast<const char*>(fields.data()), 76);
    EXPECT_EQ(plain.mid(0, 12), QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01\x02\x01\0\0", 12));
    EXPECT_EQ(plain.mid(12, 6), QByteArray("4\0"
                                           "2\0\0\0",
                                           6));
    EXPECT_EQ(plain.mid(28, 2), QByteArray("\x5E\x01", 2)); // Ş is U+015E
    EXPECT_EQ(plain.mid(68, 8), QByteArray("\x1A\x0C\x0F\x08\x1E\x3B\x01\x03", 8));

    // One event sealed twice: two nonces, so no two datagrams share a key stream.
    EXPECT_NE(TRealTimeEventCodec::Encode(SampleEvent(), keys).mid(12, 24), bytes.mid(12, 24));
}

TEST(RealTimeEvent, OpensOnlyWhatThisTerminalSealedAndSignedUnaltered)
{
    const TRealTimeSealKeys keys = RandomKeys();
    const TRealTimePublicKey publicKey = keys.Signer.PublicKey();
    const QByteArray bytes = TRealTimeEventCodec::Encode(SampleEvent(), keys);
    TRealTimeEvent event;
    QString error;
    ASSERT_EQ(TRealTimeEventCodec::Open(bytes, keys.Key, publicKey, event, error), TOpened::Yes)
        << qPrintable(error);
    const TRealTimeEvent sample = SampleEvent();
    EXPECT_EQ(event.DeviceNo, sample.DeviceNo);
    EXPECT_EQ(event.BootCounter, sample.BootCounter);
    EXPECT_EQ(event.Sequence, sample.Sequence);
    EXPECT_EQ(event.UserID, sample.UserID);
    EXPECT_EQ(event.UserName, sample.UserName);
    EXPECT_EQ(event.Clock, sample.Clock);
    EXPECT_EQ(event.VerifyMode, sample.VerifyMode);
    EXPECT_EQ(event.Action, sample.Action);

    EXPECT_EQ(TRealTimeEventCodec::Open(bytes, TRealTimeKey::Random(), publicKey, event, error),
              TOpened::IntegrityFailed);
    EXPECT_EQ(TRealTimeEventCodec::Open(bytes, TRealTimeKey(), publicKey, event, error),
              TOpened::IntegrityFailed);
    // Whoever reads the event key (any logged-in session) can seal, but not sign as the terminal.
    const QByteArray forged = TRealTimeEventCodec::Encode(
        SampleEvent(), TRealTimeSealKeys{keys.Key, TRealTimeSigningKey::Random()});
    EXPECT_EQ(TRealTimeEventCodec::Open(forged, keys.Key, publicKey, event, error), TOpened::IntegrityFailed);
    // Every byte but the kind, version and reserved ones (which the header reader refuses first) is
    // covered by the seal and the signature: the device number and the nonce included.
    for (int at = 8; at < RealTimeEventSize; ++at) {
        QByteArray altered = bytes;
        altered[at] = char(altered[at] ^ 0x01);
        EXPECT_EQ(TRealTimeEventCodec::Open(altered, keys.Key, publicKey, event, error),
                  TOpened::IntegrityFailed)
            << "byte " << at;
    }
}

TEST(RealTimeEvent, RefusesHeadersThatAreNoEventWithTheReason)
{
    const QByteArray good = TRealTimeEventCodec::Encode(SampleEvent(), RandomKeys());
    const auto with = [&](int at, int value) {
        QByteArray bytes = good;
        bytes[at] = char(value);
        return bytes;
    };
    const struct
    {
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {QByteArray(), "0 bytes"},    {good.left(RealTimeEventSize - 1), "191 bytes"},
        {good + 'x', "193 bytes"},    {with(0, 'X'), "wrong kind"},
        {with(4, 2), "version 2"},    {with(6, 1), "reserved"},
        {with(11, 0x80), "negative"},
    };
    for (const auto& c : cases) {
        TRealTimeHeader header;
        QString error;
        EXPECT_FALSE(TRealTimeEventCodec::DecodeHeader(c.bytes, header, error)) << c.reason;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << qPrintable(error) << " / " << c.reason;
    }
}

TEST(RealTimeEvent, RefusesToSealValuesThatDoNotFit)
{
    const std::function<void(TRealTimeEvent&)> changes[] = {
        [](TRealTimeEvent& e) { e.UserID.clear(); },
        [](TRealTimeEvent& e) { e.UserID = QStringLiteral("123456789"); },
        [](TRealTimeEvent& e) { e.UserName = QString(21, QLatin1Char('a')); },
        [](TRealTimeEvent& e) { e.Clock = QDateTime(QDate(1999, 12, 31), QTime(0, 0), Qt::UTC); },
        [](TRealTimeEvent& e) { e.VerifyMode = 256; },
        [](TRealTimeEvent& e) { e.Action = -1; },
        [](TRealTimeEvent& e) { e.Sequence = 0; },
    };
    const TRealTimeSealKeys keys = RandomKeys();
    for (const auto& change : changes) {
        TRealTimeEvent event = SampleEvent();
        change(event);
        EXPECT_THROW(TRealTimeEventCodec::Encode(event, keys), EComponentError);
    }
    EXPECT_THROW(TRealTimeEventCodec::Encode(SampleEvent(), TRealTimeSealKeys{TRealTimeKey(), keys.Signer}),
                 EComponentError);
    EXPECT_THROW(
        TRealTimeEventCodec::Encode(SampleEvent(), TRealTimeSealKeys{keys.Key, TRealTimeSigningKey()}),
        EComponentError);
}

TEST(RealTimeEvent, TheKeyReplyCarriesKeysBootAndSequence)
{
    TRealTimeTrust trust;
    trust.Key = TRealTimeKey::Random();
    trust.PublicKey = TRealTimeSigningKey::Random().PublicKey();
    trust.BootCounter = 9;
    trust.Sequence = 70000;
    const ByteArray bytes = TRealTimeEventCodec::EncodeTrust(trust);
    ASSERT_EQ(bytes.size(), std::size_t(RealTimeTrustSize));
    TRealTimeTrust read;
    QString error;
    ASSERT_TRUE(TRealTimeEventCodec::DecodeTrust(bytes, read, error)) << qPrintable(error);
    EXPECT_TRUE(read.Key == trust.Key);
    EXPECT_EQ(read.PublicKey, trust.PublicKey);
    EXPECT_EQ(read.BootCounter, 9u);
    EXPECT_EQ(read.Sequence, 70000u);
    for (const ByteArray& bad : {ByteArray(bytes.begin(), bytes.end() - 1), ByteArray(RealTimeTrustSize, 0)})
        EXPECT_FALSE(TRealTimeEventCodec::DecodeTrust(bad, read, error));
}

} // namespace
