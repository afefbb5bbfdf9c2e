// The real-time event datagram: fields at their documented bytes, a round trip, the tag keyed by
// the password, and datagrams that are altered, short, of another kind or out of range.
#include "kavrin_devices/RealTimeEvent.h"

#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

#include <functional>

using namespace Kavrin_Devices_TLB;

namespace {

TRealTimeEvent SampleEvent()
{
    TRealTimeEvent event;
    event.DeviceNo = 7;
    event.RunId = 0x0102030405060708ull;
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

TEST(RealTimeEvent, FieldsSitWhereTheLayoutSaysAndTheTagIsTheHmacOfTheRest)
{
    const QByteArray bytes = TRealTimeEventCodec::Encode(SampleEvent(), QStringLiteral(" 0123 "));
    ASSERT_EQ(bytes.size(), RealTimeEventSize);
    EXPECT_EQ(bytes.left(5), QByteArray("KRTE\x01"));
    EXPECT_EQ(Byte(bytes, 8), 7);
    EXPECT_EQ(Byte(bytes, 12), 0x08);
    EXPECT_EQ(Byte(bytes, 19), 0x01);
    EXPECT_EQ(Byte(bytes, 20), 2);
    EXPECT_EQ(Byte(bytes, 21), 1);
    EXPECT_EQ(bytes.mid(24, 6), QByteArray("4\0"
                                           "2\0\0\0",
                                           6));
    EXPECT_EQ(Byte(bytes, 40), 0x5E); // Ş is U+015E
    EXPECT_EQ(Byte(bytes, 41), 0x01);
    const QByteArray clock = bytes.mid(80, 8);
    EXPECT_EQ(clock, QByteArray("\x1A\x0C\x0F\x08\x1E\x3B\x01\x03", 8));
    // Keyed as the login is: the password's plain decimal text.
    EXPECT_EQ(bytes.mid(88), QMessageAuthenticationCode::hash(bytes.left(88), QByteArray("123"),
                                                              QCryptographicHash::Sha256));
}

TEST(RealTimeEvent, DecodesWhatWasEncodedAndChecksTheTagWithThePassword)
{
    const QByteArray bytes = TRealTimeEventCodec::Encode(SampleEvent(), QStringLiteral("123"));
    TRealTimeEvent event;
    QString error;
    ASSERT_TRUE(TRealTimeEventCodec::Decode(bytes, event, error)) << qPrintable(error);
    const TRealTimeEvent sample = SampleEvent();
    EXPECT_EQ(event.DeviceNo, sample.DeviceNo);
    EXPECT_EQ(event.RunId, sample.RunId);
    EXPECT_EQ(event.Sequence, sample.Sequence);
    EXPECT_EQ(event.UserID, sample.UserID);
    EXPECT_EQ(event.UserName, sample.UserName);
    EXPECT_EQ(event.Clock, sample.Clock);
    EXPECT_EQ(event.VerifyMode, sample.VerifyMode);
    EXPECT_EQ(event.Action, sample.Action);
    EXPECT_TRUE(TRealTimeEventCodec::TagValid(bytes, QStringLiteral("123")));
    EXPECT_FALSE(TRealTimeEventCodec::TagValid(bytes, QStringLiteral("124")));
    for (int at : {8, 20, 24, 80, 87, 100}) {
        QByteArray altered = bytes;
        altered[at] = char(altered[at] ^ 0x01);
        EXPECT_FALSE(TRealTimeEventCodec::TagValid(altered, QStringLiteral("123"))) << "byte " << at;
    }
}

TEST(RealTimeEvent, RefusesDatagramsThatAreNoEventWithTheReason)
{
    const QByteArray good = TRealTimeEventCodec::Encode(SampleEvent(), QStringLiteral("0"));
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
        {QByteArray(), "0 bytes"},
        {good.left(119), "119 bytes"},
        {good + 'x', "121 bytes"},
        {with(0, 'X'), "wrong kind"},
        {with(4, 2), "version 2"},
        {with(6, 1), "reserved"},
        {with(11, 0x80), "negative"},
        {with(20, 0).replace(21, 1, QByteArray(1, '\0')), "sequence number 0"},
        {with(24, 0), "user ID"},
        {with(42, 0).replace(44, 1, QByteArray(1, 'x')), "user name"},
        {with(81, 13), "form no date"},
        {with(83, 24), "form no date"},
    };
    for (const auto& c : cases) {
        TRealTimeEvent event;
        QString error;
        EXPECT_FALSE(TRealTimeEventCodec::Decode(c.bytes, event, error)) << c.reason;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << qPrintable(error) << " / " << c.reason;
    }
}

TEST(RealTimeEvent, RefusesToEncodeValuesThatDoNotFit)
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
    for (const auto& change : changes) {
        TRealTimeEvent event = SampleEvent();
        change(event);
        EXPECT_THROW(TRealTimeEventCodec::Encode(event, QStringLiteral("0")), EComponentError);
    }
}

} // namespace
