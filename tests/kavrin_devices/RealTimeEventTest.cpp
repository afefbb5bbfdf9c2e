// The real-time event datagram: the clear header at its documented bytes, the rest sealed so that
// libsodium's own opener with the documented nonce and associated data reads it, a round trip, and
// datagrams that are altered, sealed with another key, short, of another kind or out of range.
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

int Byte(const QByteArray& bytes, int at)
{
    return static_cast<std::uint8_t>(bytes[at]);
}

TEST(RealTimeEvent, HeaderInTheClearAndTheFieldsSealedAsTheLayoutSays)
{
    const TRealTimeKey key = TRealTimeKey::Random();
    const QByteArray bytes = TRealTimeEventCodec::Encode(SampleEvent(), key);
    ASSERT_EQ(bytes.size(), RealTimeEventSize);
    EXPECT_EQ(bytes.left(8), QByteArray("KRTE\x02\0\0\0", 8));
    EXPECT_EQ(Byte(bytes, 8), 7);
    EXPECT_EQ(Byte(bytes, 12), 0x08);
    EXPECT_EQ(Byte(bytes, 19), 0x01);
    EXPECT_EQ(Byte(bytes, 20), 2);
    EXPECT_EQ(Byte(bytes, 21), 1);
    // The name is nowhere in the clear.
    EXPECT_FALSE(bytes.contains(QByteArray("\x5E\x01", 2)));

    // Opened with libsodium directly: nonce = bytes 12-23, associated data = bytes 0-23.
    std::array<unsigned char, RealTimeSealedSize> fields{};
    unsigned long long size = 0;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(fields.data(), &size, nullptr, raw + 24, 80, raw, 24,
                                                        raw + 12, key.Data()),
              0);
    ASSERT_EQ(size, 64u);
    const QByteArray plain(reinterpret_cast<const char*>(fields.data()), 64);
    EXPECT_EQ(plain.mid(0, 6), QByteArray("4\0"
                                          "2\0\0\0",
                                          6));
    EXPECT_EQ(plain.mid(16, 2), QByteArray("\x5E\x01", 2)); // Ş is U+015E
    EXPECT_EQ(plain.mid(56, 8), QByteArray("\x1A\x0C\x0F\x08\x1E\x3B\x01\x03", 8));
}

TEST(RealTimeEvent, OpensWhatWasSealedOnlyWithItsKeyAndUnaltered)
{
    const TRealTimeKey key = TRealTimeKey::Random();
    const QByteArray bytes = TRealTimeEventCodec::Encode(SampleEvent(), key);
    TRealTimeEvent event;
    QString error;
    ASSERT_EQ(TRealTimeEventCodec::Open(bytes, key, event, error), TOpened::Yes) << qPrintable(error);
    const TRealTimeEvent sample = SampleEvent();
    EXPECT_EQ(event.DeviceNo, sample.DeviceNo);
    EXPECT_EQ(event.BootCounter, sample.BootCounter);
    EXPECT_EQ(event.Sequence, sample.Sequence);
    EXPECT_EQ(event.UserID, sample.UserID);
    EXPECT_EQ(event.UserName, sample.UserName);
    EXPECT_EQ(event.Clock, sample.Clock);
    EXPECT_EQ(event.VerifyMode, sample.VerifyMode);
    EXPECT_EQ(event.Action, sample.Action);

    EXPECT_EQ(TRealTimeEventCodec::Open(bytes, TRealTimeKey::Random(), event, error),
              TOpened::IntegrityFailed);
    EXPECT_EQ(TRealTimeEventCodec::Open(bytes, TRealTimeKey(), event, error), TOpened::IntegrityFailed);
    // Every byte but the kind, version and reserved ones (which the header reader refuses first) is
    // covered by the seal: the device number, the boot counter and the sequence number included.
    for (int at = 8; at < RealTimeEventSize; ++at) {
        QByteArray altered = bytes;
        altered[at] = char(altered[at] ^ 0x01);
        EXPECT_EQ(TRealTimeEventCodec::Open(altered, key, event, error), TOpened::IntegrityFailed)
            << "byte " << at;
    }
}

TEST(RealTimeEvent, RefusesHeadersThatAreNoEventWithTheReason)
{
    const QByteArray good = TRealTimeEventCodec::Encode(SampleEvent(), TRealTimeKey::Random());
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
        {QByteArray(), "0 bytes"},    {good.left(RealTimeEventSize - 1), "103 bytes"},
        {good + 'x', "105 bytes"},    {with(0, 'X'), "wrong kind"},
        {with(4, 1), "version 1"},    {with(6, 1), "reserved"},
        {with(11, 0x80), "negative"}, {with(20, 0).replace(21, 1, QByteArray(1, '\0')), "sequence number 0"},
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
    const TRealTimeKey key = TRealTimeKey::Random();
    for (const auto& change : changes) {
        TRealTimeEvent event = SampleEvent();
        change(event);
        EXPECT_THROW(TRealTimeEventCodec::Encode(event, key), EComponentError);
    }
    EXPECT_THROW(TRealTimeEventCodec::Encode(SampleEvent(), TRealTimeKey()), EComponentError);
}

TEST(RealTimeEvent, TheKeyReplyCarriesKeyBootAndSequence)
{
    TRealTimeTrust trust;
    trust.Key = TRealTimeKey::Random();
    trust.BootCounter = 9;
    trust.Sequence = 70000;
    const ByteArray bytes = TRealTimeEventCodec::EncodeTrust(trust);
    ASSERT_EQ(bytes.size(), std::size_t(RealTimeTrustSize));
    TRealTimeTrust read;
    QString error;
    ASSERT_TRUE(TRealTimeEventCodec::DecodeTrust(bytes, read, error)) << qPrintable(error);
    EXPECT_TRUE(read.Key == trust.Key);
    EXPECT_EQ(read.BootCounter, 9u);
    EXPECT_EQ(read.Sequence, 70000u);
    for (const ByteArray& bad : {ByteArray(bytes.begin(), bytes.end() - 1), ByteArray(RealTimeTrustSize, 0)})
        EXPECT_FALSE(TRealTimeEventCodec::DecodeTrust(bad, read, error));
}

} // namespace
