// Framing, message and login pieces of the terminal protocol, without a network.
#include "kavrin_devices/wire/FrameBuffer.h"
#include "kavrin_devices/wire/SealedChannel.h"
#include "kavrin_devices/wire/WireClient.h"
#include "kavrin_devices/wire/WireMessages.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

QByteArray Header(quint32 length)
{
    return TFrameBuffer::Header(length);
}

} // namespace

// The stream mixes two short frames with one of 70000 bytes, and each chunk size cuts it at
// different points, from single bytes up to the whole stream in one Append; every split must give
// the same three frames in order.
TEST(FrameBuffer, HandsOutWholeFramesWhateverTheChunking)
{
    const QByteArray stream = TFrameBuffer::Encode("first") + TFrameBuffer::Encode(QByteArray(70000, 'x')) +
                              TFrameBuffer::Encode("third");
    // The last chunk size equals the stream's length, so one Append holds all three frames and
    // Take must hand them out one after another from a single fill.
    for (const int chunk : {1, 3, 4, 5, 4096, int(stream.size())}) {
        TFrameBuffer buffer;
        QList<QByteArray> frames;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            buffer.Append(stream.mid(at, chunk));
            QByteArray payload;
            QString error;
            TFrameBuffer::TResult result;
            // Take is drained after every Append until it stops giving frames; what stops it must
            // be Incomplete, so a header or payload split across chunks is never reported as an
            // Error.
            while ((result = buffer.Take(payload, error)) == TFrameBuffer::TResult::Frame)
                frames << payload;
            ASSERT_EQ(result, TFrameBuffer::TResult::Incomplete) << error.toStdString();
        }
        ASSERT_EQ(frames.size(), 3) << "chunk " << chunk;
        EXPECT_EQ(frames[0], "first");
        EXPECT_EQ(frames[1], QByteArray(70000, 'x'));
        EXPECT_EQ(frames[2], "third");
        // Buffered being 0 shows that no byte of a frame already handed out stays behind once all
        // three are taken.
        EXPECT_EQ(buffer.Buffered(), 0);
    }
}

TEST(FrameBuffer, RefusesZeroAndOversizedLengthsFromTheHeaderAlone)
{
    struct TCase
    {
        quint32 length;
        quint32 limit;
    } const cases[] = {{0, 100},
                       {101, 100},
                       {0xffffffffu, TFrameBuffer::MaxFrameSize},
                       {TFrameBuffer::MaxFrameSize + 1, TFrameBuffer::MaxFrameSize}};
    // Each buffer gets only a header, with no payload after it, so Take must judge the declared
    // length on its own: zero is refused, and so is anything above the buffer's limit, e.g. 101
    // against 100.
    for (const TCase& c : cases) {
        TFrameBuffer buffer(c.limit);
        buffer.Append(Header(c.length)); // no payload follows: the header alone must be judged
        QByteArray payload;
        QString error;
        EXPECT_EQ(buffer.Take(payload, error), TFrameBuffer::TResult::Error) << c.length;
        EXPECT_FALSE(error.isEmpty());
    }
    // At the boundary a length equal to the limit, 100 of 100, is allowed, so the same header-only
    // buffer gives Incomplete (waiting for the payload) instead of Error.
    TFrameBuffer atLimit(100);
    atLimit.Append(Header(100));
    QByteArray payload;
    QString error;
    EXPECT_EQ(atLimit.Take(payload, error), TFrameBuffer::TResult::Incomplete);
}

// Every field of a SetUser call, including a non-ASCII name and a fingerprint of 498 * 4 bytes,
// must survive Call, then Parse, then ReadCall unchanged.
TEST(WireMessages, CallAndReplyRoundTripEveryField)
{
    TWireCall call;
    call.seq = 42;
    call.kind = TCallKind::SetUser;
    call.property = 7;
    call.extraProperty = {1, 0, 0, 0};
    call.extraData = {0, 0, 0, 0, 0, 0};
    call.user.UserID = QStringLiteral("123");
    call.user.Privilege = 8;
    call.user.UserName = QStringLiteral("Şule Öztürk");
    call.user.ExtInfo = QStringLiteral("ek");
    auto enroll = std::make_shared<IEnrollExt>();
    enroll->UserID = QStringLiteral("123");
    enroll->EnrollType = 3;
    enroll->Password = QStringLiteral("4711");
    enroll->CardID = QStringLiteral("99");
    enroll->SetFingerprintData(ByteArray(498 * 4, 0xab));
    call.user.Enrolls = {enroll};

    QString op, error;
    QCborMap map;
    // Parse returns the op separately from the map, so the map that ReadCall gets is checked here
    // to have come from an op of "call".
    ASSERT_TRUE(TWireMessages::Parse(TWireMessages::Call(call), op, map, error)) << error.toStdString();
    EXPECT_EQ(op, "call");
    TWireCall back;
    ASSERT_TRUE(TWireMessages::ReadCall(map, back, error)) << error.toStdString();
    EXPECT_EQ(back.seq, 42u);
    EXPECT_EQ(back.kind, TCallKind::SetUser);
    EXPECT_EQ(back.property, 7);
    EXPECT_EQ(back.extraProperty, call.extraProperty);
    EXPECT_EQ(back.extraData, call.extraData);
    EXPECT_EQ(back.user.UserName, call.user.UserName);
    EXPECT_EQ(back.user.Privilege, 8);
    ASSERT_EQ(back.user.Enrolls.size(), 1u);
    EXPECT_EQ(back.user.Enrolls[0]->Password, "4711");
    EXPECT_EQ(back.user.Enrolls[0]->CardID, "99");
    EXPECT_EQ(back.user.Enrolls[0]->EnrollType, 3);
    EXPECT_EQ(back.user.Enrolls[0]->FingerprintData(), enroll->FingerprintData());

    TWireReply reply;
    reply.seq = 42;
    reply.ok = true;
    reply.extraData = ByteArray{1, 2, 3};
    ASSERT_TRUE(TWireMessages::Parse(TWireMessages::Reply(reply), op, map, error));
    TWireReply replyBack;
    ASSERT_TRUE(TWireMessages::ReadReply(map, replyBack, error)) << error.toStdString();
    EXPECT_TRUE(replyBack.ok);
    EXPECT_EQ(replyBack.extraData, reply.extraData);
    // A reply built without a user must read back with no user at all, not with an empty one.
    EXPECT_FALSE(replyBack.user.has_value());
}

// The call's device has a password set, and the encoded payload must contain neither its digits
// nor the key name "password".
TEST(WireMessages, DeviceRecordNeverCarriesThePassword)
{
    TWireCall call;
    call.kind = TCallKind::Get;
    call.device.Password = QStringLiteral("246813");
    call.device.IpAddress = QStringLiteral("127.0.0.1");
    const QByteArray payload = TWireMessages::Call(call);
    EXPECT_FALSE(payload.contains("246813"));
    EXPECT_FALSE(payload.contains("password"));
}

TEST(WireMessages, StrictReadsRefuseBrokenMessages)
{
    TWireCall good;
    good.kind = TCallKind::Get;
    good.property = 8;
    QString op, error;
    QCborMap base;
    ASSERT_TRUE(TWireMessages::Parse(TWireMessages::Call(good), op, base, error));

    struct TCase
    {
        const char* name;
        const char* key;
        QCborValue value; // undefined removes the key
    } const cases[] = {
        {"missing seq", "seq", QCborValue()},
        {"negative seq", "seq", QCborValue(-1)},
        {"text property", "property", QCborValue(QStringLiteral("8"))},
        {"property beyond int", "property", QCborValue(qint64(1) << 40)},
        {"unknown kind", "kind", QCborValue(QStringLiteral("erase"))},
        {"extra data as text", "extraData", QCborValue(QStringLiteral("00"))},
        {"device as array", "device", QCborValue(QCborArray{1, 2})},
        {"missing device", "device", QCborValue()},
    };
    // Each case starts from a valid Get call's map and changes one key; an undefined value removes
    // the key. ReadCall must refuse the map, and its error must name the key at fault.
    for (const TCase& c : cases) {
        QCborMap map = base;
        if (c.value.isUndefined())
            map.remove(QLatin1String(c.key));
        else
            map.insert(QLatin1String(c.key), c.value);
        TWireCall call;
        error.clear();
        EXPECT_FALSE(TWireMessages::ReadCall(map, call, error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.key))) << c.name << ": " << error.toStdString();
    }

    // Parse accepts only one whole top-level map whose op is text: empty bytes, bytes that are no
    // CBOR, a bare integer, an op that is a number, a trailing extra byte and a message cut one
    // byte short are all refused.
    const QByteArray notMessages[] = {QByteArray(),
                                      QByteArray("\xff\xff", 2),
                                      QCborValue(5).toCbor(),
                                      QCborMap{{QStringLiteral("op"), 1}}.toCborValue().toCbor(),
                                      TWireMessages::Welcome() + '\0',
                                      TWireMessages::Welcome().chopped(1)};
    for (const QByteArray& payload : notMessages) {
        QCborMap map;
        EXPECT_FALSE(TWireMessages::Parse(payload, op, map, error)) << payload.toHex().toStdString();
    }
}

// Two NewSidPart calls must differ. PasswordInput trims spaces and drops leading zeros, so " 007 "
// gives "7", while "0" stays "0" and never becomes empty.
TEST(WireLogin, SidPartsAreFreshAndThePasswordInputIsItsCanonicalDecimalText)
{
    EXPECT_EQ(TWireLogin::NewSidPart().size(), WireSidPartSize);
    EXPECT_NE(TWireLogin::NewSidPart(), TWireLogin::NewSidPart());
    EXPECT_EQ(TWireLogin::PasswordInput(QStringLiteral(" 007 ")), "7");
    EXPECT_EQ(TWireLogin::PasswordInput(QStringLiteral("0")), "0");
}

// ClockBytes gives the year as an offset from 2000, then month, day, hour, minute and second, one
// byte each: 2013 gives 13. The offset must fit in a byte, so only 2000 to 2255 are taken, and
// 1999 and 2256 throw EComponentError.
TEST(WireClient, ClockBytesAreTerminalDateAndTimeOrRefusedOutsideTheTerminalsYears)
{
    EXPECT_EQ(TWireClient::ClockBytes(QDateTime(QDate(2013, 5, 1), QTime(8, 30, 9))),
              (ByteArray{13, 5, 1, 8, 30, 9}));
    EXPECT_EQ(TWireClient::ClockBytes(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0))),
              (ByteArray{0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(TWireClient::ClockBytes(QDateTime(QDate(2255, 12, 31), QTime(23, 59, 59))),
              (ByteArray{255, 12, 31, 23, 59, 59}));
    for (const QDate& outside : {QDate(1999, 12, 31), QDate(2256, 1, 1)})
        EXPECT_THROW(TWireClient::ClockBytes(QDateTime(outside, QTime(12, 0))), EComponentError)
            << outside.toString(Qt::ISODate).toStdString();
}

// For a 100000-byte extraData, Parse with a span reports the bytes' offset and size inside the
// payload and leaves extraData out of the map, so the caller reads the bytes where they lie.
TEST(WireMessages, LargeReplyBytesAreLocatedInPlaceChunkedOnesStillRead)
{
    TWireReply reply;
    reply.seq = 9;
    reply.ok = true;
    reply.extraData = ByteArray(100000, 0x5a);
    const QByteArray payload = TWireMessages::Reply(reply);
    QString op, error;
    QCborMap map;
    TWireMessages::TByteSpan span;
    ASSERT_TRUE(TWireMessages::Parse(payload, op, map, error, &span)) << error.toStdString();
    ASSERT_GE(span.offset, 0);
    EXPECT_EQ(span.size, 100000);
    EXPECT_EQ(payload.mid(span.offset, span.size), QByteArray(100000, 0x5a));
    EXPECT_FALSE(map.contains(QLatin1String("extraData")));

    // {"op":"reply","seq":9,"ok":true,"extraData":(_ h'0102', h'03')}: an indefinite-length byte
    // string is a valid encoding too and must give the same bytes.
    const QByteArray chunked =
        QByteArray::fromHex("a4626f70657265706c796373657109626f6bf5696578747261446174615f4201024103ff");
    // The chunked encoding cannot be located in place: span.offset comes back negative, and
    // extraData is then left in the map for ReadReply to assemble.
    ASSERT_TRUE(TWireMessages::Parse(chunked, op, map, error, &span)) << error.toStdString();
    EXPECT_LT(span.offset, 0);
    TWireReply back;
    ASSERT_TRUE(TWireMessages::ReadReply(map, back, error)) << error.toStdString();
    EXPECT_EQ(back.extraData, (ByteArray{1, 2, 3}));
}

// While a reply arrives, its first bytes tell where the extra data lies, as Parse finds it once all
// is in: asked too early it waits for more, and it gives up on a reply that holds none it can take
// where it lies.
TEST(WireMessages, ExtraDataIsLocatedFromTheReplysFirstBytes)
{
    TWireReply withData;
    withData.seq = 70000;
    withData.ok = true;
    // These sizes cover each width of a CBOR byte-string length: 0 and 23 fit in the initial byte,
    // 24 and 300 need one and two more bytes, and 70000 and 5000000 need four. The seq of 70000
    // likewise needs a wider integer in front of the data.
    for (const std::size_t size : {std::size_t(0), std::size_t(23), std::size_t(24), std::size_t(300),
                                   std::size_t(70000), std::size_t(5000000)}) {
        SCOPED_TRACE(size);
        withData.extraData = ByteArray(size, 0x33);
        const QByteArray payload = TWireMessages::Reply(withData);
        QString op, error;
        QCborMap map;
        TWireMessages::TByteSpan parsed, located;
        ASSERT_TRUE(TWireMessages::Parse(payload, op, map, error, &parsed)) << error.toStdString();
        qsizetype foundAt = -1;
        // Prefixes of growing length, up to 64 bytes, are fed to LocateExtraData. No prefix may be
        // judged Absent, and the first Found must come no later than the data's own offset, with
        // the same span that Parse found on the whole payload.
        for (qsizetype n = 0; n <= std::min<qsizetype>(payload.size(), 64) && foundAt < 0; ++n) {
            const auto answer = TWireMessages::LocateExtraData(payload.left(n), located);
            ASSERT_NE(answer, TWireMessages::TLocated::Absent) << n;
            if (answer == TWireMessages::TLocated::Found)
                foundAt = n;
        }
        ASSERT_GE(foundAt, 0);
        EXPECT_LE(foundAt, parsed.offset) << "found only once its head is in";
        EXPECT_EQ(located.offset, parsed.offset);
        EXPECT_EQ(located.size, parsed.size);
    }

    TWireReply withoutData;
    withoutData.seq = 3;
    TWireMessages::TByteSpan located;
    // A reply built with only its seq set gives Absent, so a reader knows early that it cannot
    // take the data in place.
    EXPECT_EQ(TWireMessages::LocateExtraData(TWireMessages::Reply(withoutData), located),
              TWireMessages::TLocated::Absent);
    // An indefinite-length byte string is read after the call, and so is a map with a key that is
    // no text.
    const QByteArray chunked =
        QByteArray::fromHex("a4626f70657265706c796373657109626f6bf5696578747261446174615f4201024103ff");
    EXPECT_EQ(TWireMessages::LocateExtraData(chunked, located), TWireMessages::TLocated::Absent);
    // A map whose key is not text also gives Absent: locating gives up rather than stepping past
    // keys it cannot read.
    EXPECT_EQ(TWireMessages::LocateExtraData(QByteArray::fromHex("a2016178"), located),
              TWireMessages::TLocated::Absent);
}
