// The in-process terminal behind a link answers as reader-sim's model does, so table tests of the
// plain classes can use it; the program-wide current objects make a link only once set up; and the
// link's busy/idle bracket leaves the terminal idle whatever happens inside it.
#include "device/ByteHelpers.h"
#include "device/ReaderConnection.h"
#include "device/TerminalDates.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "tests/support/ModelLink.h"
#include "tests/support/SimProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Kavrin_Devices_TLB;

TEST(TerminalLinkTest, ModelTerminalAnswersThroughTheLink)
{
    TModelTerminal terminal(7, 1234);
    terminal.Model.Seed(3, 5);
    const TTerminalLink link = terminal.Link();
    ASSERT_TRUE(link.IsSet());

    ByteArray extraProperty = NewByteArray(2);
    ByteArray counters = link.Tools->NumberTextToBytes(QStringLiteral("8"), 3);
    ASSERT_TRUE(
        link.Connection->GetProperty(DeviceProperty::Counters, extraProperty, *link.Device, counters));
    EXPECT_EQ(link.Tools->BytesToNumberText(counters, 24, 2), QStringLiteral("5"));

    // A call named in Refused gets a refusal from the terminal, so the same request now returns
    // false instead of succeeding.
    terminal.Connection.Refused.insert(QStringLiteral("get 8"));
    EXPECT_FALSE(
        link.Connection->GetProperty(DeviceProperty::Counters, extraProperty, *link.Device, counters));
    // A call named in Broken raises EComponentError; the MacAddress request goes out as "get 22".
    terminal.Connection.Broken.insert(QStringLiteral("get 22"));
    ByteArray mac;
    EXPECT_THROW(link.Connection->GetProperty(DeviceProperty::MacAddress, extraProperty, *link.Device, mac),
                 EComponentError);
    // Every call is recorded in order, the refused and failing ones included.
    EXPECT_EQ(terminal.CallSequence(), QStringLiteral("get 8, get 8, get 22"));
}

TEST(TerminalLinkTest, CurrentNeedsTheCurrentObjects)
{
    // This releases first, so the test does not depend on current objects left by an earlier test.
    TReaderConnection::ReleaseCurrentObjects();
    // Without the current objects, Current throws rather than handing back an unset link.
    EXPECT_THROW(TTerminalLink::Current(), EComponentError);
    QObject owner;
    TReaderConnection::CreateCurrentObjects(&owner);
    const TTerminalLink link = TTerminalLink::Current();
    // The link points at the same program-wide device and connection, not at copies of them.
    EXPECT_EQ(link.Device, CurrentDevice);
    EXPECT_EQ(link.Connection, DeviceConnection.data());
    // This releases again, so later tests start without current objects.
    TReaderConnection::ReleaseCurrentObjects();
}

namespace {

// A link onto objects the test owns; the device is borrowed, not shared.
TTerminalLink LinkTo(ITq5080DeviceConnection& connection, ITq5080Tools& tools, IDevice& device)
{
    // The device pointer is built from an empty owner and the device's address, so the link refers
    // to the test's device without ever deleting it.
    return TTerminalLink{&connection, &tools, IDevicePtr(IDevicePtr(), &device)};
}

// The terminal side of the bracket when the terminal itself is not what is being tested: refuses
// or raises on request and records what it was sent.
class TScriptedConnection : public ITq5080DeviceConnection
{
public:
    // One SetProperty call, with the two buffers as they stood when the call was sent.
    struct TCall
    {
        int Property;
        ByteArray ExtraProperty;
        ByteArray ExtraData;
    };
    // Both switches act only on the idle request; every other SetProperty is accepted.
    bool RefuseIdle = false;
    bool RaiseOnIdle = false;
    std::vector<TCall> Calls;

    int Open(IDevice&) override { return 1; }
    void Close() override {}
    bool SetUserProperty(int, ByteArray&, IUserExt&, ByteArray&) override { return true; }
    bool GetUserProperty(int, ByteArray&, IUserExt&, ByteArray&) override { return true; }
    bool GetProperty(int, ByteArray&, IDevice&, ByteArray&) override { return true; }
    // The call is recorded before anything is decided, so refused and raising calls still show in
    // Calls. Idle is recognised only by extra data of exactly four zero bytes.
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

// In all three ways the idle request can fare, the operation changes extraProperty and then
// throws. The test expects the operation's own error to come out unchanged, exactly two
// SetProperty calls (busy, then idle) and nothing shown.
TEST(BusyBracket, AnErrorInsideStillMarksTheTerminalIdleAndIsRaisedUnchanged)
{
    const struct
    {
        const char* What;
        bool RefuseIdle;
        bool RaiseOnIdle;
    } cases[] = {
        {"idle accepted", false, false}, {"idle refused", true, false}, {"idle raises", false, true}};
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
                        // The idle request carries this buffer as the operation left it, which
                        // Calls[1] checks as {65, 0, 0, 0}.
                        extraProperty = tools.NumberTextToBytes(QStringLiteral("65"), 3);
                        throw EComponentError("reply timed out");
                    },
                    [&](const QString& text) { shown << text; });
            // This line runs only if RunBusy returned normally.
            ADD_FAILURE() << c.What << ": nothing raised";
        } catch (const EComponentError& error) {
            // Neither the refused idle nor the idle's own error takes the place of the operation's
            // error.
            EXPECT_STREQ(error.what(), "reply timed out") << c.What;
        }
        ASSERT_EQ(connection.Calls.size(), 2u) << c.What;
        EXPECT_EQ(connection.Calls[1].Property, 16) << c.What;
        EXPECT_EQ(connection.Calls[1].ExtraData, ByteArray({0, 0, 0, 0})) << c.What;
        EXPECT_EQ(connection.Calls[1].ExtraProperty, ByteArray({65, 0, 0, 0})) << c.What;
        // After a failed operation, a refused idle is not shown either.
        EXPECT_TRUE(shown.isEmpty()) << c.What << ": " << shown.join(QLatin1Char('|')).toStdString();
    }

    // Not only component errors: whatever cut the operation short is raised again.
    TScriptedConnection connection;
    TTq5080Tools tools;
    IDevice device;
    ByteArray extraProperty = NewByteArray(2);
    EXPECT_THROW(LinkTo(connection, tools, device)
                     .RunBusy(extraProperty, [] { throw std::runtime_error("disk full"); }, {}),
                 std::runtime_error);
    // Idle is still sent after an exception that is not an EComponentError.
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
    // RunBusy returns true because busy was accepted and the operation completed. The refused idle
    // only adds one shown line.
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
    // The simulator is started with the given arguments and the device is pointed at its host and
    // port. A start failure is reported as a test failure carrying the simulator's error text. The
    // result is true only when Open returns a positive value.
    bool Connect(const QStringList& simArgs = {})
    {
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
        return m_connection.Open(m_device) > 0;
    }

    // The trace is cut down to calls on property 16 (lines containing " 16 ") and log requests
    // (lines ending in " 13"), so the tests check only their order.
    QStringList StatusAndLogCalls() const
    {
        QStringList calls;
        for (const QString& line : m_sim.TraceLines()) {
            if (line.contains(QLatin1String(" 16 ")) || line.endsWith(QLatin1String(" 13"))) {
                calls << line;
            }
        }
        return calls;
    }

    // This requests the log over the full transfer range with both selector flags false, and
    // returns the reply that GetProperty wrote into extraData. extraProperty is the caller's
    // buffer, so the idle request carries whatever this call left in it.
    ByteArray FetchLog(ByteArray& extraProperty)
    {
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
    // Collects every text RunBusy shows, so a test can expect none or an exact list.
    std::function<void(const QString&)> m_show = [this](const QString& text) { m_shown << text; };
};

TEST_F(BusyBracketOnTerminal, BusyOperationIdle)
{
    // With three records in the simulator, the bracket must show nothing, and the trace must show
    // busy, the log request and idle, in that order.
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
    // The connection is closed and the simulator stopped before its trace is read.
    m_connection.Close();
    ASSERT_TRUE(m_sim.Stop());
    EXPECT_EQ(StatusAndLogCalls(), QStringList({QStringLiteral("set 16 busy"), QStringLiteral("get 13"),
                                                QStringLiteral("set 16 idle")}));
}

TEST_F(BusyBracketOnTerminal, RefusedBusyRunsNothing)
{
    // When the simulator refuses busy, RunBusy returns false, the operation never runs, and no
    // idle request follows.
    ASSERT_TRUE(Connect({QStringLiteral("--refuse-busy")}));
    ByteArray extraProperty = NewByteArray(2);
    bool ran = false;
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
                             // BytesToGLogRecords throws inside the bracket and idle must still be
                             // sent.
                             reply.pop_back();
                             m_tools.BytesToGLogRecords(reply);
                         },
                         m_show),
                 EComponentError);
    EXPECT_TRUE(m_shown.isEmpty());
    m_connection.Close();
    ASSERT_TRUE(m_sim.Stop());
    EXPECT_EQ(StatusAndLogCalls(), QStringList({QStringLiteral("set 16 busy"), QStringLiteral("get 13"),
                                                QStringLiteral("set 16 idle")}));
}

} // namespace
