// Log and user reply layouts: byte positions checked against hand-built replies, round trips, and
// replies that are short, long, lying about their count or plain noise.
#include "kavrin_devices/RecordLayouts.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace Kavrin_Devices_TLB;

namespace {

// Each UTF-16 code unit goes in low byte first, two bytes per unit, starting at byte `at`. No
// terminator is written, because the zero-filled reply already supplies it. There is no bounds
// check, so the caller must leave room for twice the text length. For example, u"12" at 4 sets
// bytes 4 to 7 to 0x31, 0x00, 0x32, 0x00.
void PutText(ByteArray& bytes, std::size_t at, const char16_t* text)
{
    for (std::size_t i = 0; text[i] != 0; ++i) {
        bytes[at + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        bytes[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
}

// AdminID defaults to an empty string, which is also what the GLog decoder gives back, since that
// layout has no administrator field.
IRecordExt Record(int deviceNo, const QString& userID, const QDateTime& clock, int verifyMode, int action,
                  const QString& adminID = QString())
{
    IRecordExt record;
    record.DeviceNo = deviceNo;
    record.UserID = userID;
    record.Clock = clock;
    record.VerifyMode = verifyMode;
    record.Action = action;
    record.AdminID = adminID;
    return record;
}

// The clock is built in UTC because decoded clocks come back with Qt::UTC, and QDateTime equality
// is checked against them.
QDateTime Clock(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

TEST(RecordLayouts, GLogFieldsSitWhereTheLayoutSays)
{
    // A reply is a 4-byte little-endian record count followed by the records back to back. Only
    // byte 0 of the count is set here, giving 2. Within a GLog record, the device number sits at
    // 0, the user ID text at 4, six clock bytes at 20, the verify mode at 26 and the action at 27.
    ByteArray reply(4 + 2 * GLogRecordSize, 0);
    reply[0] = 2;
    std::size_t at = 4;
    reply[at + 0] = 12; // DeviceNo 12
    PutText(reply, at + 4, u"123");
    // The clock bytes are the year counted from 2000, then month, day, hour, minute and second, so
    // 13 reads as 2013.
    const std::uint8_t clock[] = {13, 5, 1, 8, 30, 0};
    std::copy(std::begin(clock), std::end(clock), reply.begin() + at + 20);
    reply[at + 26] = 2;
    reply[at + 27] = 7;
    at += GLogRecordSize;
    // Four 0xFF bytes read as the signed 32-bit value -1, so the device number is signed.
    reply[at + 0] = 0xFF; // DeviceNo -1
    reply[at + 1] = 0xFF;
    reply[at + 2] = 0xFF;
    reply[at + 3] = 0xFF;
    PutText(reply, at + 4, u"87654321");
    // Record 1 holds the largest value of each byte field: year byte 255 gives 2255, and action
    // 255 shows the action is read unsigned.
    const std::uint8_t clock2[] = {255, 12, 31, 23, 59, 59};
    std::copy(std::begin(clock2), std::end(clock2), reply.begin() + at + 20);
    reply[at + 26] = 31;
    reply[at + 27] = 255;

    const std::vector<IRecordExt> records = DecodeGLogRecords(reply);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].DeviceNo, 12);
    EXPECT_EQ(records[0].UserID, QStringLiteral("123"));
    EXPECT_EQ(records[0].Clock.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")),
              QStringLiteral("2013/05/01 08:30:00"));
    EXPECT_EQ(records[0].Clock.timeSpec(), Qt::UTC);
    EXPECT_EQ(records[0].VerifyMode, 2);
    EXPECT_EQ(records[0].Action, 7);
    EXPECT_TRUE(records[0].AdminID.isEmpty());
    EXPECT_EQ(records[1].DeviceNo, -1);
    EXPECT_EQ(records[1].UserID, QStringLiteral("87654321"));
    EXPECT_EQ(records[1].Clock, Clock(2255, 12, 31, 23, 59, 59));
    EXPECT_EQ(records[1].VerifyMode, 31);
    EXPECT_EQ(records[1].Action, 255);

    // Encoding the decoded records must give the hand-built reply byte for byte, zero padding of
    // the text fields included.
    EXPECT_EQ(EncodeGLogRecords(records), reply);
}

TEST(RecordLayouts, SLogFieldsSitWhereTheLayoutSays)
{
    // In an SLog record, the administrator ID text sits at 4, the user ID text at 20 and the clock
    // at 36. Byte 42 becomes Action and byte 43 becomes VerifyMode, the reverse of the GLog order.
    ByteArray reply(4 + SLogRecordSize, 0);
    reply[0] = 1;
    reply[4] = 3;
    PutText(reply, 4 + 4, u"1");
    PutText(reply, 4 + 20, u"00042");
    const std::uint8_t clock[] = {15, 9, 4, 8, 5, 3};
    std::copy(std::begin(clock), std::end(clock), reply.begin() + 4 + 36);
    reply[4 + 42] = 16;
    reply[4 + 43] = 11;

    const std::vector<IRecordExt> records = DecodeSLogRecords(reply);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].DeviceNo, 3);
    EXPECT_EQ(records[0].AdminID, QStringLiteral("1"));
    EXPECT_EQ(records[0].UserID, QStringLiteral("00042"));
    EXPECT_EQ(records[0].Clock, Clock(2015, 9, 4, 8, 5, 3));
    EXPECT_EQ(records[0].Action, 16);
    EXPECT_EQ(records[0].VerifyMode, 11);
    EXPECT_EQ(EncodeSLogRecords(records), reply);
}

TEST(RecordLayouts, UserFieldsSitWhereTheLayoutSays)
{
    // In a user record, the user ID text sits at 0, the privilege at 16, the enrollment mask at 20
    // and the name at 24.
    ByteArray reply(4 + UserRecordSize, 0);
    reply[0] = 1;
    PutText(reply, 4, u"12");
    reply[4 + 16] = 8;    // privilege
    reply[4 + 20] = 0x01; // finger 0
    reply[4 + 21] = 0x0C; // password and card
    PutText(reply, 4 + 24, u"Ayşe Çelik");

    const std::vector<IUserExtPtr> users = DecodeUsers(reply);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]->UserID, QStringLiteral("12"));
    EXPECT_EQ(users[0]->Privilege, 8);
    EXPECT_EQ(users[0]->UserName, QStringLiteral("Ayşe Çelik"));
    ASSERT_EQ(users[0]->Enrolls.size(), 1u);
    EXPECT_EQ(users[0]->Enrolls[0]->UserID, QStringLiteral("12"));
    // The mask bytes 0x01 and 0x0C are read little-endian as 0x0C01. That mask lands in the user's
    // single enrollment record, which repeats the user's ID.
    EXPECT_EQ(users[0]->Enrolls[0]->EnrollType, 0x0C01);
    EXPECT_EQ(EncodeUsers(users), reply);
}

TEST(RecordLayouts, EmptyRepliesDecodeToNoRecords)
{
    // A count of zero with no record bytes is a valid reply, and encoding nothing gives exactly
    // these four bytes.
    const ByteArray empty = {0, 0, 0, 0};
    EXPECT_TRUE(DecodeGLogRecords(empty).empty());
    EXPECT_TRUE(DecodeSLogRecords(empty).empty());
    EXPECT_TRUE(DecodeUsers(empty).empty());
    EXPECT_EQ(EncodeGLogRecords({}), empty);
    EXPECT_EQ(EncodeUsers({}), empty);
}

// One parameterized suite runs over all three layouts through this entry. Decode reports only how
// many records came back, so the tests built on it check length handling, not field contents.
struct TDecoder
{
    const char* Name;
    int RecordSize;
    std::function<std::size_t(const ByteArray&)> Decode;
};

const TDecoder Decoders[] = {
    {"GLog", GLogRecordSize, [](const ByteArray& b) { return DecodeGLogRecords(b).size(); }},
    {"SLog", SLogRecordSize, [](const ByteArray& b) { return DecodeSLogRecords(b).size(); }},
    {"User", UserRecordSize, [](const ByteArray& b) { return DecodeUsers(b).size(); }},
};

class EveryDecoder : public ::testing::TestWithParam<TDecoder>
{
};

// A valid reply of `count` records for this layout (clock bytes of 2013-01-01 where there is one).
ByteArray ValidReply(const TDecoder& decoder, std::uint32_t count)
{
    // Only byte 0 of the count is written, so counts must stay below 256; the tests use at most 3.
    // Clock records get the year, month and day bytes 13, 1 and 1, because month 0 and day 0 are
    // refused. A user record has no clock, and -1 skips the loop.
    ByteArray reply(4 + std::size_t(count) * decoder.RecordSize, 0);
    reply[0] = static_cast<std::uint8_t>(count);
    const int clockAt = decoder.RecordSize == GLogRecordSize   ? 20
                        : decoder.RecordSize == SLogRecordSize ? 36
                                                               : -1;
    for (std::uint32_t i = 0; i < count && clockAt >= 0; ++i) {
        ByteArray::iterator at = reply.begin() + 4 + i * decoder.RecordSize + clockAt;
        at[0] = 13;
        at[1] = 1;
        at[2] = 1;
    }
    return reply;
}

TEST_P(EveryDecoder, RefusesALengthThatDoesNotMatchTheCount)
{
    const TDecoder& decoder = GetParam();
    // Checking a well-formed three-record reply first shows that each throw below comes from the
    // altered length, not from the decoder itself.
    ASSERT_EQ(decoder.Decode(ValidReply(decoder, 3)), 3u);

    // The bad replies are: empty; three bytes, too short even for the count; one byte short; one
    // byte long; count 0 with a stray byte; and a count of 0xFFFFFFFF with no records behind it.
    std::vector<ByteArray> bad;
    bad.push_back({});
    bad.push_back({1, 0, 0});
    ByteArray shortBy1 = ValidReply(decoder, 3);
    shortBy1.pop_back();
    bad.push_back(shortBy1);
    ByteArray longBy1 = ValidReply(decoder, 3);
    longBy1.push_back(0);
    bad.push_back(longBy1);
    bad.push_back({0, 0, 0, 0, 0});
    bad.push_back({0xFF, 0xFF, 0xFF, 0xFF});    // 4 billion records announced, none there
    // Only the top count byte is set, to the top byte of 2^32 divided by the record size. For
    // GLog's 32-byte records that gives a count of 2^27, and 2^27 × 32 is 2^32, which is 0 in
    // 32-bit arithmetic.
    ByteArray wrapped = ValidReply(decoder, 1); // a count whose byte size would wrap 32 bits
    wrapped[0] = 0;
    wrapped[3] = static_cast<std::uint8_t>(0x100000000ull / decoder.RecordSize >> 24);
    bad.push_back(wrapped);
    // Every one of these must raise EComponentError rather than return records.
    for (const ByteArray& reply : bad) {
        EXPECT_THROW(decoder.Decode(reply), EComponentError) << decoder.Name << " length " << reply.size();
    }
}

TEST_P(EveryDecoder, SurvivesNoise)
{
    const TDecoder& decoder = GetParam();
    // The fixed seed makes the 3000 rounds the same on every run.
    std::mt19937 random(20240611u);
    for (int round = 0; round < 3000; ++round) {
        std::uint32_t count = random() % 4;
        ByteArray reply = ValidReply(decoder, count);
        // Up to five random bytes are overwritten, and they may land in the count or the clock
        // bytes.
        for (int flips = random() % 6; flips > 0; --flips) {
            reply[random() % reply.size()] = static_cast<std::uint8_t>(random());
        }
        // One round in four cuts or grows the reply to a random length between 0 and its size plus
        // 7, which mismatches it with its count.
        if (random() % 4 == 0) {
            reply.resize(random() % (reply.size() + 8));
        }
        // The decoder may refuse the damaged reply. If it accepts it, it must not report more
        // records than were built.
        try {
            EXPECT_LE(decoder.Decode(reply), count);
        } catch (const EComponentError&) {
        }
    }
}

// The name generator uses each decoder's Name, so the instances are reported as GLog, SLog and
// User.
INSTANTIATE_TEST_SUITE_P(Layouts, EveryDecoder, ::testing::ValuesIn(Decoders),
                         [](const ::testing::TestParamInfo<TDecoder>& param) { return param.param.Name; });

TEST(RecordLayouts, ClockBytesThatAreNoDateTimeNameTheRecord)
{
    // Each row reads year from 2000, month, day, hour, minute, second. The rows are: month 13; 29
    // February 2015; 29 February 2100, which is no leap year; 31 April; month 0; day 0; hour 24;
    // minute 60; and second 60.
    const std::uint8_t badClocks[][6] = {
        {15, 13, 1, 0, 0, 0}, {15, 2, 29, 0, 0, 0}, {100, 2, 29, 0, 0, 0},
        {15, 4, 31, 0, 0, 0}, {15, 0, 1, 0, 0, 0},  {15, 1, 0, 0, 0, 0},
        {15, 1, 1, 24, 0, 0}, {15, 1, 1, 0, 60, 0}, {15, 1, 1, 0, 0, 60},
    };
    for (const auto& clock : badClocks) {
        ByteArray reply(4 + 2 * GLogRecordSize, 0);
        reply[0] = 2;
        // Record 0 gets the valid date 2013-01-01, so the error can only come from record 1, and
        // its message must say "record 1".
        reply[4 + 20] = 13; // record 0 is fine
        reply[4 + 21] = 1;
        reply[4 + 22] = 1;
        std::copy(std::begin(clock), std::end(clock), reply.begin() + 4 + GLogRecordSize + 20);
        try {
            DecodeGLogRecords(reply);
            ADD_FAILURE() << "accepted month " << int(clock[1]) << " day " << int(clock[2]);
        } catch (const EComponentError& error) {
            EXPECT_NE(QString::fromUtf8(error.what()).indexOf(QStringLiteral("record 1")), -1)
                << error.what();
        }
    }
    // 29 February exists in 2016 and 2000; the day after a remembered day still decodes anew.
    ByteArray leap(4 + 3 * GLogRecordSize, 0);
    // Year byte 0 is 2000, a leap year because it divides by 400. Record 2 is the day after record
    // 1.
    leap[0] = 3;
    const std::uint8_t days[][3] = {{16, 2, 29}, {0, 2, 29}, {0, 3, 1}};
    for (int i = 0; i < 3; ++i) {
        std::copy(std::begin(days[i]), std::end(days[i]), leap.begin() + 4 + i * GLogRecordSize + 20);
    }
    const std::vector<IRecordExt> records = DecodeGLogRecords(leap);
    EXPECT_EQ(records[0].Clock, Clock(2016, 2, 29, 0, 0, 0));
    EXPECT_EQ(records[1].Clock, Clock(2000, 2, 29, 0, 0, 0));
    EXPECT_EQ(records[2].Clock, Clock(2000, 3, 1, 0, 0, 0));
}

TEST(RecordLayouts, EncodersRefuseWhatTheirFieldsCannotHold)
{
    // The refused records are: a nine-character user ID (eight fit, as "87654321" showed); years
    // 1999 and 2256, outside the year byte's 2000 to 2255; an invalid QDateTime; verify mode 256;
    // and action -1, both outside one unsigned byte.
    const QDateTime fine = Clock(2020, 1, 1, 0, 0, 0);
    const std::vector<std::vector<IRecordExt>> refused = {
        {Record(1, QStringLiteral("123456789"), fine, 0, 0)},
        {Record(1, QStringLiteral("1"), Clock(1999, 12, 31, 23, 59, 59), 0, 0)},
        {Record(1, QStringLiteral("1"), Clock(2256, 1, 1, 0, 0, 0), 0, 0)},
        {Record(1, QStringLiteral("1"), QDateTime(), 0, 0)},
        {Record(1, QStringLiteral("1"), fine, 256, 0)},
        {Record(1, QStringLiteral("1"), fine, 0, -1)},
    };
    for (const auto& records : refused) {
        EXPECT_THROW(EncodeGLogRecords(records), EComponentError);
        EXPECT_THROW(EncodeSLogRecords(records), EComponentError);
    }
    // Only the SLog layout has an administrator ID field, so the nine-character administrator ID
    // is checked there alone.
    EXPECT_THROW(EncodeSLogRecords({Record(1, QStringLiteral("1"), fine, 0, 0, QStringLiteral("123456789"))}),
                 EComponentError);

    // A 21-character name is refused, while the ten-character name above fit.
    IUserExtPtr longName = CoUserExt::Create();
    longName->UserName = QString(21, QLatin1Char('x'));
    EXPECT_THROW(EncodeUsers({longName}), EComponentError);
    // A null user pointer raises EComponentError.
    EXPECT_THROW(EncodeUsers({nullptr}), EComponentError);
    // A user with no enrollment records still encodes. Decoding gives back one enrollment of type
    // 0, so a zero mask was written.
    IUserExtPtr noEnrolls = CoUserExt::Create();
    noEnrolls->Enrolls.clear();
    EXPECT_EQ(DecodeUsers(EncodeUsers({noEnrolls}))[0]->Enrolls[0]->EnrollType, 0);
}

TEST(RecordLayouts, ManyRecordsRoundTripInOrder)
{
    // More distinct user IDs than the decoder keeps at hand, each coming back several times, so
    // IDs it shares between records and IDs it has to read afresh are both checked.
    std::vector<IRecordExt> records;
    // User IDs (i × 37) mod 9001 repeat across the 20000 records. Years 2000 + i mod 256 span the
    // whole year byte, days 1 to 28 exist in every month, and the verify mode and action stay
    // within a byte.
    for (int i = 0; i < 20000; ++i) {
        records.push_back(Record(i % 7, QString::number((i * 37) % 9001),
                                 Clock(2000 + i % 256, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60),
                                 i % 32, i % 256, QString::number(i % 3)));
    }
    for (const auto& decoded :
         {DecodeGLogRecords(EncodeGLogRecords(records)), DecodeSLogRecords(EncodeSLogRecords(records))}) {
        ASSERT_EQ(decoded.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(decoded[i].DeviceNo, records[i].DeviceNo);
            EXPECT_EQ(decoded[i].UserID, records[i].UserID);
            EXPECT_EQ(decoded[i].Clock, records[i].Clock);
            EXPECT_EQ(decoded[i].VerifyMode, records[i].VerifyMode);
            EXPECT_EQ(decoded[i].Action, records[i].Action);
        }
    }
    // Only SLog carries the administrator ID. Record 499 has 499 mod 3 = 1, so it must read "1".
    EXPECT_EQ(DecodeSLogRecords(EncodeSLogRecords(records))[499].AdminID, QStringLiteral("1"));
}

} // namespace
