// The shared layout declarations read against replies built by hand from the protocol description,
// so that a slip in a declared offset or size shows here and not as a field read one place over on
// every side at once.
#include "kavrin_devices/TerminalLayouts.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/wire/WireClient.h"

#include <QDateTime>

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

using namespace Kavrin_Devices_TLB;

namespace {

TEST(TerminalLayouts, CounterFieldsReadTheirNumberFromAKnownReply)
{
    // Users 7, managers 2, templates 12, cards 3, passwords 4, new SLog 5, new GLog 40, all SLog 9,
    // all GLog 100: nine little-endian 4-byte numbers, in that order.
    const std::uint8_t reply[36] = {7, 0, 0, 0, 2, 0, 0,  0, 12, 0, 0, 0, 3, 0, 0,   0, 4, 0,
                                    0, 0, 5, 0, 0, 0, 40, 0, 0,  0, 9, 0, 0, 0, 100, 0, 0, 0};
    ASSERT_EQ(CounterReplySize, int(sizeof reply));
    const struct
    {
        CounterField field;
        quint32 value;
    } cases[] = {
        {CounterField::Users, 7},    {CounterField::Managers, 2},    {CounterField::Fingerprints, 12},
        {CounterField::Cards, 3},    {CounterField::Passwords, 4},   {CounterField::NewSLog, 5},
        {CounterField::NewGLog, 40}, {CounterField::HistorySLog, 9}, {CounterField::HistoryGLog, 100}};
    ASSERT_EQ(std::size(cases), std::size_t(CounterCount));
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.field));
        EXPECT_EQ(qFromLittleEndian<quint32>(reply + CounterOffset(c.field)), c.value);
    }
}

TEST(TerminalLayouts, RecordFieldsSitWhereAKnownRecordHasThem)
{
    // One GLog record of device 12, user "5", 2013-05-01 08:30:00, verify mode 2, action 7; one SLog
    // record of device 3, administrator "9", user "5", 2024-02-29 23:59:58, operation 6, kind 4; one
    // user record of user "5", privilege 2, enroll mask 0x401, name "A".
    std::vector<std::uint8_t> glog(32, 0), slog(48, 0), user(64, 0);
    glog[0] = 12;
    glog[4] = '5';
    const std::uint8_t glogClock[] = {13, 5, 1, 8, 30, 0};
    std::copy(std::begin(glogClock), std::end(glogClock), glog.begin() + 20);
    glog[26] = 2;
    glog[27] = 7;
    slog[0] = 3;
    slog[4] = '9';
    slog[20] = '5';
    const std::uint8_t slogClock[] = {24, 2, 29, 23, 59, 58};
    std::copy(std::begin(slogClock), std::end(slogClock), slog.begin() + 36);
    slog[42] = 6;
    slog[43] = 4;
    user[0] = '5';
    user[16] = 2;
    user[20] = 0x01;
    user[21] = 0x04;
    user[24] = 'A';

    EXPECT_EQ(GLogRecordSize, int(glog.size()));
    EXPECT_EQ(qFromLittleEndian<qint32>(glog.data() + GLogFields::DeviceNoAt), 12);
    EXPECT_EQ(glog[GLogFields::UserIdAt], '5');
    EXPECT_TRUE(std::equal(std::begin(glogClock), std::end(glogClock), glog.begin() + GLogFields::ClockAt));
    EXPECT_EQ(glog[GLogFields::VerifyModeAt], 2);
    EXPECT_EQ(glog[GLogFields::ActionAt], 7);
    EXPECT_EQ(GLogFields::ClockAt - GLogFields::UserIdAt, IdTextSize);

    EXPECT_EQ(SLogRecordSize, int(slog.size()));
    EXPECT_EQ(qFromLittleEndian<qint32>(slog.data() + SLogFields::DeviceNoAt), 3);
    EXPECT_EQ(slog[SLogFields::AdminIdAt], '9');
    EXPECT_EQ(slog[SLogFields::UserIdAt], '5');
    EXPECT_TRUE(std::equal(std::begin(slogClock), std::end(slogClock), slog.begin() + SLogFields::ClockAt));
    EXPECT_EQ(slog[SLogFields::ActionAt], 6);
    EXPECT_EQ(slog[SLogFields::VerifyModeAt], 4);

    EXPECT_EQ(UserRecordSize, int(user.size()));
    EXPECT_EQ(user[UserFields::UserIdAt], '5');
    EXPECT_EQ(qFromLittleEndian<qint32>(user.data() + UserFields::PrivilegeAt), 2);
    EXPECT_EQ(qFromLittleEndian<qint32>(user.data() + UserFields::EnrollMaskAt), 0x401);
    EXPECT_EQ(user[UserFields::UserNameAt], 'A');
    EXPECT_EQ(UserFields::UserNameAt + 2 * UserNameTextLength, UserRecordSize);
}

TEST(TerminalLayouts, NumbersAndClocksHaveTheSizesTheEncodersMake)
{
    TTq5080Tools tools;
    EXPECT_EQ(tools.NumberTextToBytes(QStringLiteral("65"), 3), ByteArray({65, 0, 0, 0}));
    EXPECT_EQ(int(tools.NumberTextToBytes(QStringLiteral("65"), 3).size()), NumberSize);

    // The last second a terminal clock holds: its year byte is at its highest.
    const ByteArray last = TWireClient::ClockBytes(QDateTime(QDate(2255, 12, 31), QTime(23, 59, 59)));
    EXPECT_EQ(last, ByteArray({255, 12, 31, 23, 59, 59}));
    EXPECT_EQ(int(last.size()), ClockReplySize);
    EXPECT_EQ(int(last.size()), RecordClockSize);
    EXPECT_EQ(TWireClient::ClockBytes(QDateTime(QDate(2000, 1, 1), QTime(0, 0))),
              ByteArray({0, 1, 1, 0, 0, 0}));
    for (const QDate day : {QDate(1999, 12, 31), QDate(2256, 1, 1)}) {
        EXPECT_THROW(TWireClient::ClockBytes(QDateTime(day, QTime(12, 0))), EComponentError)
            << qPrintable(day.toString(Qt::ISODate));
    }
}

} // namespace
