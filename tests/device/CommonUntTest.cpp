// Byte-array helpers, terminal dates, code texts and the busy/idle bracket.
#include "device/CommonUnt.h"
#include "device/TerminalLink.h"

#include "tests/support/SimProcess.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Kavrin_Devices_TLB;

namespace {

// A link onto objects the test owns; the device is borrowed, not shared.
TTerminalLink LinkTo(ITq5080DeviceConnection& connection, ITq5080Tools& tools, IDevice& device)
{
    // Only addresses go into the link, so connection, tools and device must outlive it; each
    // caller keeps them on its stack for the whole call.
    return TTerminalLink{&connection, &tools, IDevicePtr(IDevicePtr(), &device)};
}

TEST(CommonUnt, NewByteArrayIsZeroFilled)
{
    EXPECT_TRUE(NewByteArray(0).empty());
    EXPECT_TRUE(NewByteArray(-3).empty());
    EXPECT_EQ(NewByteArray(6), ByteArray(6, 0));
}

TEST(CommonUnt, BytesToHex)
{
    const struct
    {
        ByteArray Bytes;
        const char* Hex;
    } cases[] = {{{}, ""}, {{0, 255}, "00 FF "}, {{10, 31}, "0A 1F "}, {{0xAB, 0x0C, 0x7E}, "AB 0C 7E "}};
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToHex(c.Bytes), QLatin1String(c.Hex));
    }
    // 1494 is three characters for each byte of a fingerprint.
    EXPECT_EQ(BytesToHex(NewByteArray(FingerprintSize)).size(), 1494);
}

TEST(CommonUnt, PutAndGetIgnoreIndexesOutsideTheArray)
{
    ByteArray bytes = NewByteArray(3);
    PutByte(bytes, 2, 0x1FF); // only the low 8 bits are stored
    PutByte(bytes, 3, 7);
    PutByte(bytes, -1, 7);
    EXPECT_EQ(bytes, ByteArray({0, 0, 0xFF}));

    std::uint8_t value = 42;
    // GetByte writes its target only for an index inside the array.
    GetByte(bytes, 3, value);
    EXPECT_EQ(value, 42);
    GetByte(bytes, -1, value);
    EXPECT_EQ(value, 42);
    GetByte(bytes, 2, value);
    EXPECT_EQ(value, 0xFF);
    int wide = -5;
    GetByte(bytes, 9, wide);
    EXPECT_EQ(wide, -5);
    GetByte(bytes, 2, wide);
    // The int overload reads the byte as unsigned: 0xFF gives 255.
    EXPECT_EQ(wide, 255);
}

TEST(CommonUnt, CopyBytes)
{
    const ByteArray src = {1, 2, 3, 4};
    const struct
    {
        const char* What;
        int SrcIndex;
        int DstSize;
        int DstIndex;
        int Count;
        ByteArray Expected;
    } cases[] = {
        {"4 into 3 drops the fourth", 0, 3, 0, 4, {1, 2, 3}},
        {"into the middle", 1, 5, 2, 2, {9, 9, 2, 3, 9}},
        {"source runs out: last byte repeated", 2, 5, 0, 5, {3, 4, 4, 4, 4}},
        {"source starts beyond its end: zeros", 7, 3, 0, 3, {0, 0, 0}},
        {"source starts before its start", -2, 4, 0, 4, {0, 0, 1, 2}},
        {"destination starts before its start", 0, 3, -2, 5, {3, 4, 4}},
        {"skipped steps still set the repeated byte", 2, 3, -3, 5, {4, 4, 9}},
        {"count 0", 0, 3, 0, 0, {9, 9, 9}},
        {"negative count", 0, 3, 0, -1, {9, 9, 9}},
        {"huge count", 0, 3, 1, 0x7FFFFFFF, {9, 1, 2}},
        {"huge offsets", 0x7FFFFFFF, 2, -0x7FFFFFFF, 0x7FFFFFFF, {9, 9}},
    };
    for (const auto& c : cases) {
        // Destinations are filled with 9 so bytes the copy skips stay visible; with destination
        // index -2 the first two source bytes fall before the array and 3, 4, 4 land.
        ByteArray dst(static_cast<std::size_t>(c.DstSize), 9);
        CopyBytes(src, c.SrcIndex, dst, c.DstIndex, c.Count);
        EXPECT_EQ(dst, c.Expected) << c.What;
    }
    ByteArray template498 = NewByteArray(10 * FingerprintSize);
    // Copying into the last fingerprint slot touches nothing before it.
    CopyBytes(ByteArray(FingerprintSize, 0x5A), 0, template498, 9 * FingerprintSize, FingerprintSize);
    EXPECT_EQ(template498[9 * FingerprintSize - 1], 0);
    EXPECT_EQ(template498.back(), 0x5A);
}

TEST(CommonUnt, CodeTexts)
{
    EXPECT_EQ(VerifyModeText(0), QStringLiteral("Check in"));
    EXPECT_EQ(VerifyModeText(31), QStringLiteral("Illegal operation"));
    // Codes are not contiguous: 9 to 11 and 28 to 30 have no text while 31 does, and -1 and 32
    // fall outside.
    for (int code : {-1, 9, 10, 11, 28, 29, 30, 32}) {
        EXPECT_TRUE(VerifyModeText(code).isEmpty()) << code;
    }
    EXPECT_EQ(OperationText(13), QStringLiteral("Set the communications and information"));
    for (int code : {0, 17}) {
        EXPECT_TRUE(OperationText(code).isEmpty()) << code;
    }
    EXPECT_EQ(PrivilegeText(4), QStringLiteral("Enroll user"));
    for (int code : {0, 3, 32}) {
        EXPECT_TRUE(PrivilegeText(code).isEmpty()) << code;
    }
}

TEST(CommonUnt, PrivilegeFromIndex)
{
    // Positions 0 to 4 give 1, 4, 8, 2 and 16; -1 and 5 give 1 like the first position, and 1000
    // gives PrivilegeGeneral.
    const int expected[] = {1, 1, 4, 8, 2, 16, 1}; // positions -1 .. 5
    for (int index = -1; index <= 5; ++index) {
        EXPECT_EQ(PrivilegeFromIndex(index), expected[index + 1]) << index;
    }
    EXPECT_EQ(PrivilegeFromIndex(1000), PrivilegeGeneral);
    // What the combo grants is what the list then shows.
    const QStringList listed = {"General user", "Enroll user", "View user", "Super user", "Customer"};
    // The combo's own wording differs from the list's, but position i of the combo grants the
    // privilege whose text is listed[i].
    EXPECT_EQ(PrivilegeComboTexts(),
              QStringList({"User", "Enroll User", "View User", "Super User", "Customer"}));
    for (int index = 0; index < listed.size(); ++index) {
        EXPECT_EQ(PrivilegeText(PrivilegeFromIndex(index)), listed[index]) << index;
    }
}

TEST(CommonUnt, DatesOutsideWhatTheBytesHoldAreRefusedNotWrapped)
{
    const struct
    {
        QDate date;
        ByteArray bytes; // empty: refused
    } cases[] = {
        {QDate(1999, 12, 31), {}}, {QDate(2000, 1, 1), {0, 1, 1}}, {QDate(2255, 12, 31), {255, 12, 31}},
        {QDate(2256, 1, 1), {}},   {QDate(2300, 6, 1), {}},        {QDate(), {}},
    };
    // A date goes into three bytes, year minus 2000, month and day, so years 2000 to 2255 are all
    // one byte of year holds; an invalid QDate is refused as well.
    for (const auto& c : cases) {
        const QString name = c.date.toString(Qt::ISODate);
        EXPECT_EQ(TerminalDateProblem(c.date).isEmpty(), !c.bytes.empty()) << qPrintable(name);
        if (c.bytes.empty()) {
            EXPECT_TRUE(TerminalDateProblem(c.date).contains("2000-01-01 to 2255-12-31")) << qPrintable(name);
            EXPECT_THROW(TerminalDateBytes(c.date), EComponentError) << qPrintable(name);
            // LogDateRange refuses when its end lies outside, even though its start is valid.
            EXPECT_THROW(LogDateRange(QDate(2015, 1, 1), c.date), EComponentError) << qPrintable(name);
            ByteArray bytes(3, 7);
            EXPECT_THROW(PutTerminalDate(bytes, 0, c.date), EComponentError);
            EXPECT_EQ(bytes, ByteArray(3, 7)) << "nothing is written before the refusal";
        } else {
            EXPECT_EQ(TerminalDateBytes(c.date), c.bytes) << qPrintable(name);
            EXPECT_EQ(GetTerminalDate(c.bytes, 0), c.date);
        }
    }
}

TEST(CommonUnt, TerminalDatesAndLogRequests)
{
    EXPECT_EQ(TerminalDateBytes(QDate(2013, 1, 1)), ByteArray({13, 1, 1}));
    EXPECT_EQ(TerminalDateBytes(QDate(2050, 1, 1)), ByteArray({50, 1, 1}));
    EXPECT_EQ(TerminalDateBytes(QDate(2255, 12, 31)), ByteArray({255, 12, 31}));
    // The transfer request asks for the whole holdable range, first day to last.
    EXPECT_EQ(TransferLogDateRange(), ByteArray({0, 1, 1, 255, 12, 31}));
    EXPECT_EQ(LogDateRange(QDate(2015, 9, 4), QDate(2015, 10, 4)), ByteArray({15, 9, 4, 15, 10, 4}));
    // A reversed range is sent as given, not swapped.
    EXPECT_EQ(LogDateRange(QDate(2015, 10, 4), QDate(2015, 9, 4)), ByteArray({15, 10, 4, 15, 9, 4}));
    EXPECT_EQ(LogSelector(true, true), ByteArray({1, 1}));
    EXPECT_EQ(LogSelector(false, false), ByteArray({0, 0}));
    EXPECT_EQ(LogSelector(false, true), ByteArray({0, 1}));

    // From offset 6 the bytes read year 15, month 9, day 4; from 11 they read month 2 with day 30,
    // which never exists; from 12 the third byte would be the fifteenth of fourteen.
    const ByteArray message = {0, 0, 0, 0, 0, 0, 15, 9, 4, 8, 30, 16, 2, 30};
    EXPECT_EQ(GetTerminalDate(message, 6), QDate(2015, 9, 4));
    EXPECT_FALSE(GetTerminalDate(message, 11).isValid()); // 30 February
    EXPECT_FALSE(GetTerminalDate(message, 12).isValid()); // runs past the end
    EXPECT_FALSE(GetTerminalDate(message, -1).isValid());
}

// The terminal side of the bracket when the terminal itself is not what is being tested: refuses
// or raises on request and records what it was sent.
class TScriptedConnection : public ITq5080DeviceConnection
{
public:
    // One SetProperty call, its byte arrays copied as they were when it was made.
    struct TCall
    {
        int Property;
        ByteArray ExtraProperty;
        ByteArray ExtraData;
    };
    bool RefuseIdle = false;
    bool RaiseOnIdle = false;
    std::vector<TCall> Calls;

    int Open(IDevice&) override { return 1; }
    void Close() override {}
    bool SetUserProperty(int, ByteArray&, IUserExt&, ByteArray&) override { return true; }
    bool GetUserProperty(int, ByteArray&, IUserExt&, ByteArray&) override { return true; }
    bool GetProperty(int, ByteArray&, IDevice&, ByteArray&) override { return true; }
    // Four zero bytes of extraData mark the idle request; anything else is treated as busy and
    // accepted.
    bool SetProperty(int property, ByteArray& extraProperty, IDevice&, ByteArray& extraData) override
    {
        Calls.push_back({property, extraProperty, extraData});
        const bool idle = extraData == ByteArray({0, 0, 0, 0});
        if (idle && RaiseOnIdle) {
            throw EComponentError("connection lost");
        }
        return !(idle && RefuseIdle);
    }
};

TEST(BusyBracket, AnErrorInsideStillMarksTheTerminalIdleAndIsRaisedUnchanged)
{
    const struct
    {
        const char* What;
        bool RefuseIdle;
        bool RaiseOnIdle;
    } cases[] = {
        {"idle accepted", false, false}, {"idle refused", true, false}, {"idle raises", false, true}};
    // Each case: busy accepted, operation throws, idle then accepted, refused or itself throwing;
    // the operation's own error must come out each time.
    for (const auto& c : cases) {
        TScriptedConnection connection;
        connection.RefuseIdle = c.RefuseIdle;
        connection.RaiseOnIdle = c.RaiseOnIdle;
        TTq5080Tools tools;
        IDevice device;
        ByteArray extraProperty = NewByteArray(2);
        QStringList shown;
        try {
            LinkTo(connection, tools, device)
                .RunBusy(
                    extraProperty,
                    [&] {
                        // The operation changes extraProperty, and the idle call below carries the
                        // changed bytes, so the bracket reads it only after the operation.
                        extraProperty = tools.NumberTextToBytes(QStringLiteral("65"), 3);
                        throw EComponentError("reply timed out");
                    },
                    [&](const QString& text) { shown << text; });
            ADD_FAILURE() << c.What << ": nothing raised";
        } catch (const EComponentError& error) {
            EXPECT_STREQ(error.what(), "reply timed out") << c.What;
        }
        // Exactly two calls, busy then idle: the idle is sent even though the operation failed.
        ASSERT_EQ(connection.Calls.size(), 2u) << c.What;
        EXPECT_EQ(connection.Calls[1].Property, 16) << c.What;
        EXPECT_EQ(connection.Calls[1].ExtraData, ByteArray({0, 0, 0, 0})) << c.What;
        EXPECT_EQ(connection.Calls[1].ExtraProperty, ByteArray({65, 0, 0, 0})) << c.What;
        // A failed idle after a failed operation is not shown; only the operation's error is
        // raised.
        EXPECT_TRUE(shown.isEmpty()) << c.What << ": " << shown.join(QLatin1Char('|')).toStdString();
    }

    // Not only component errors: whatever cut the operation short is raised again.
    TScriptedConnection connection;
    TTq5080Tools tools;
    IDevice device;
    ByteArray extraProperty = NewByteArray(2);
    // An empty show function is passed; the error is not a component error yet still passes
    // through unchanged after idle was sent.
    EXPECT_THROW(LinkTo(connection, tools, device)
                     .RunBusy(extraProperty, [] { throw std::runtime_error("disk full"); }, {}),
                 std::runtime_error);
    EXPECT_EQ(connection.Calls.size(), 2u);
}

TEST(BusyBracket, RefusedIdleAfterACompleteOperationIsShown)
{
    // reader-sim refuses property 16 as a whole or busy alone, so a refused idle after an accepted
    // busy needs the scripted terminal.
    TScriptedConnection connection;
    connection.RefuseIdle = true;
    TTq5080Tools tools;
    IDevice device;
    ByteArray extraProperty = NewByteArray(2);
    QStringList shown;
    bool ran = false;
    // RunBusy reports true because the operation ran; the refused idle is only shown.
    EXPECT_TRUE(LinkTo(connection, tools, device)
                    .RunBusy(
                        extraProperty, [&] { ran = true; }, [&](const QString& text) { shown << text; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Setting device communication status to idle: Fail")});
    EXPECT_EQ(connection.Calls.size(), 2u);
}

// The bracket against a real simulated terminal over TCP on 127.0.0.1.
class BusyBracketOnTerminal : public ::testing::Test
{
protected:
    bool Connect(const QStringList& simArgs = {})
    {
        // A simulator that will not start is a test failure, and Connect returns false so the
        // caller's ASSERT stops the test.
        if (!m_sim.Start(simArgs)) {
            ADD_FAILURE() << m_sim.ErrorText().toStdString();
            return false;
        }
        m_device.IpAddress = m_sim.Host();
        m_device.IpPort = m_sim.Port();
        m_device.DeviceNo = 1;
        m_device.Password = QStringLiteral("0");
        m_device.Model = QStringLiteral("TQC5080");
        m_device.CommunicationType = 1;
        m_device.ConnectionOption = 5;
        // Open counts as success only when its result is positive.
        return m_connection.Open(m_device) > 0;
    }

    QStringList StatusAndLogCalls() const
    {
        QStringList calls;
        for (const QString& line : m_sim.TraceLines()) {
            // Keeps only status sets and log gets, such as "set 16 busy" and "get 13", so other
            // traffic does not affect the order checked.
            if (line.contains(QLatin1String(" 16 ")) || line.endsWith(QLatin1String(" 13"))) {
                calls << line;
            }
        }
        return calls;
    }

    ByteArray FetchLog(ByteArray& extraProperty)
    {
        // The reply comes back in extraData, filled in by GetProperty; extraProperty is set to the
        // selector, the same array the bracket later sends with idle.
        ByteArray extraData = TransferLogDateRange();
        extraProperty = LogSelector(false, false);
        EXPECT_TRUE(m_connection.GetProperty(13, extraProperty, m_device, extraData));
        return extraData;
    }

    TSimProcess m_sim;
    IDevice m_device;
    TTq5080DeviceConnection m_connection;
    TTq5080Tools m_tools;
    QStringList m_shown;
    // Collects every text RunBusy shows, so a test can check that nothing or exactly one message
    // appeared.
    std::function<void(const QString&)> m_show = [this](const QString& text) { m_shown << text; };
};

TEST_F(BusyBracketOnTerminal, BusyOperationIdle)
{
    ASSERT_TRUE(Connect({QStringLiteral("--records"), QStringLiteral("3")}));
    ByteArray extraProperty = NewByteArray(2);
    std::size_t records = 0;
    EXPECT_TRUE(LinkTo(m_connection, m_tools, m_device)
                    .RunBusy(
                        extraProperty,
                        [&] { records = m_tools.BytesToGLogRecords(FetchLog(extraProperty)).size(); },
                        m_show));
    EXPECT_EQ(records, 3u);
    EXPECT_TRUE(m_shown.isEmpty());
    m_connection.Close();
    ASSERT_TRUE(m_sim.Stop());
    EXPECT_EQ(StatusAndLogCalls(), QStringList({QStringLiteral("set 16 busy"), QStringLiteral("get 13"),
                                                QStringLiteral("set 16 idle")}));
}

TEST_F(BusyBracketOnTerminal, RefusedBusyRunsNothing)
{
    ASSERT_TRUE(Connect({QStringLiteral("--refuse-busy")}));
    ByteArray extraProperty = NewByteArray(2);
    bool ran = false;
    // A refused busy returns false without running the operation or sending idle, as the trace
    // below shows.
    EXPECT_FALSE(LinkTo(m_connection, m_tools, m_device)
                     .RunBusy(
                         extraProperty, [&] { ran = true; }, m_show));
    EXPECT_FALSE(ran);
    EXPECT_EQ(m_shown, QStringList{QStringLiteral("Setting device communication status to busy: Fail.")});
    m_connection.Close();
    ASSERT_TRUE(m_sim.Stop());
    EXPECT_EQ(StatusAndLogCalls(), QStringList{QStringLiteral("set 16 busy")});
}

TEST_F(BusyBracketOnTerminal, AReplyThatCannotBeDecodedStillEndsIdle)
{
    ASSERT_TRUE(Connect({QStringLiteral("--records"), QStringLiteral("2")}));
    ByteArray extraProperty = NewByteArray(2);
    EXPECT_THROW(LinkTo(m_connection, m_tools, m_device)
                     .RunBusy(
                         extraProperty,
                         [&] {
                             ByteArray reply = FetchLog(extraProperty);
                             // Dropping the last byte makes the reply undecodable, so
                             // BytesToGLogRecords throws inside the bracket.
                             reply.pop_back();
                             m_tools.BytesToGLogRecords(reply);
                         },
                         m_show),
                 EComponentError);
    // Idle still follows the failed decode, and the error is raised rather than shown.
    EXPECT_TRUE(m_shown.isEmpty());
    m_connection.Close();
    ASSERT_TRUE(m_sim.Stop());
    EXPECT_EQ(StatusAndLogCalls(), QStringList({QStringLiteral("set 16 busy"), QStringLiteral("get 13"),
                                                QStringLiteral("set 16 idle")}));
}

} // namespace
