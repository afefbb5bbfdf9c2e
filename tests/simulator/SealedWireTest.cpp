// The trusted wire against reader-sim over loopback: a terminal must prove that it knows the
// password before the program sends it anything, every frame after the login is sealed (a relay in
// the middle that spoils one frame gets the session closed, and nothing of the spoiled reply is
// used), and a run of wrong logins is slowed down.
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "simulator/LoginLimit.h"
#include "tests/support/FrameRelay.h"
#include "tests/support/LoginProbe.h"
#include "tests/support/SimProcess.h"

#include "kavrin_devices/wire/FrameBuffer.h"

#include <QCborMap>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace Kavrin_Devices_TLB;

namespace {

// The request code of the record counters (property 8): a cheap call with a reply of its own.
const ByteArray CountersCode = {8, 0, 0, 0};

IDevice Device(int port, const QString& password = QStringLiteral("0"))
{
    IDevice device;
    device.DeviceNo = 1;
    device.Password = password;
    device.IpAddress = QStringLiteral("127.0.0.1");
    device.IpPort = port;
    return device;
}

class SealedWireTest : public ::testing::Test
{
protected:
    void SetUp() override { TTq5080DeviceConnection::SetDefaultTimeouts(2000, 1500); }
    void TearDown() override { TTq5080DeviceConnection::SetDefaultTimeouts(0, 0); }
};

TEST_F(SealedWireTest, ATerminalThatCannotProveThePasswordGetsNoRequest)
{
    const struct
    {
        const char* name;
        QStringList args;
    } cases[] = {{"impostor", {"--impostor", "--password", "1234"}},
                 {"other password", {"--password", "4321"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = StartSim(c.args);
        TTq5080DeviceConnection connection;
        IDevice device = Device(sim->Port(), QStringLiteral("1234"));
        EXPECT_EQ(connection.Open(device), 0);
        const QString why = connection.LastOpenError();
        EXPECT_TRUE(why.contains(QStringLiteral("127.0.0.1:%1").arg(sim->Port()))) << why.toStdString();
        EXPECT_TRUE(why.contains("terminal proof failed")) << why.toStdString();
        ByteArray extraProperty(2, 0), extraData = CountersCode;
        EXPECT_THROW(connection.GetProperty(8, extraProperty, device, extraData), EComponentError);
        EXPECT_TRUE(sim->TraceLines().isEmpty());
    }
}

TEST_F(SealedWireTest, ASpoiledFrameClosesTheSessionAndNothingOfItIsUsed)
{
    using TDirection = TFrameRelay::TDirection;
    using TFault = TFrameRelay::TFault;
    // Frames per direction: 1-3 the login, 4 the first call or reply, 5 the second.
    constexpr int SecondCall = 5;
    enum class TNoticedBy
    {
        Terminal, // the terminal drops the session; the program then finds it closed
        Program,  // the program's integrity check fails
        Silence   // a lost frame: the waiting side's reply timeout ends it
    };
    const struct
    {
        TDirection direction;
        TFault fault;
        TNoticedBy noticedBy;
    } cases[] = {
        {TDirection::ToTerminal, TFault::FlipByte, TNoticedBy::Terminal},
        {TDirection::ToTerminal, TFault::Repeat, TNoticedBy::Terminal},
        {TDirection::ToTerminal, TFault::CutShort, TNoticedBy::Terminal},
        {TDirection::ToTerminal, TFault::Drop, TNoticedBy::Silence},
        {TDirection::ToProgram, TFault::FlipByte, TNoticedBy::Program},
        {TDirection::ToProgram, TFault::Repeat, TNoticedBy::Program},
        {TDirection::ToProgram, TFault::CutShort, TNoticedBy::Program},
        {TDirection::ToProgram, TFault::Drop, TNoticedBy::Silence},
    };
    auto sim = StartSim({"--users", "3"});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "direction " << int(c.direction) << ", fault " << int(c.fault));
        TFrameRelay relay(sim->Port(), {c.direction, c.fault, SecondCall});
        QString error;
        ASSERT_TRUE(relay.Start(error)) << error.toStdString();
        const QString stderrBefore = sim->StandardError();

        TTq5080DeviceConnection connection;
        IDevice device = Device(relay.Port());
        ASSERT_GT(connection.Open(device), 0) << connection.LastOpenError().toStdString();
        ByteArray extraProperty(2, 0), counters = CountersCode;
        ASSERT_TRUE(connection.GetProperty(8, extraProperty, device, counters));
        ASSERT_EQ(counters.size(), 36u);

        // A repeated call is carried out once and its reply may still come back; the call after it
        // then meets the closed session.
        QString raised;
        for (int call = 0; call < 3 && raised.isEmpty(); ++call) {
            ByteArray request = CountersCode;
            try {
                connection.GetProperty(8, extraProperty, device, request);
            } catch (const EComponentError& e) {
                raised = QString::fromStdString(e.what());
                EXPECT_EQ(request, CountersCode) << "the caller's array must not change";
            }
        }
        EXPECT_TRUE(relay.FaultApplied());
        ASSERT_FALSE(raised.isEmpty()) << "the spoiled frame went unnoticed";
        EXPECT_TRUE(raised.contains(QStringLiteral("Terminal 127.0.0.1:%1").arg(relay.Port())))
            << raised.toStdString();
        switch (c.noticedBy) {
        case TNoticedBy::Program:
            EXPECT_TRUE(raised.contains("failed its integrity check")) << raised.toStdString();
            break;
        case TNoticedBy::Terminal:
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return sim->StandardError()
                        .mid(stderrBefore.size())
                        .contains("failed its integrity check");
                },
                5000))
                << sim->StandardError().toStdString();
            break;
        case TNoticedBy::Silence:
            EXPECT_TRUE(raised.contains("no answer")) << raised.toStdString();
            break;
        }
        // The session is over for good.
        ByteArray after = CountersCode;
        EXPECT_THROW(connection.GetProperty(8, extraProperty, device, after), EComponentError);
    }
    EXPECT_TRUE(sim->Running());
}

// Wrong and abandoned logins from other loopback addresses against the right password's login from
// 127.0.0.1: the guesser is slowed down, its own failures stay held against it through the right
// logins in between, and the right password gets in meanwhile.
TEST_F(SealedWireTest, GuessesAreSlowedWithoutLockingTheRightPasswordOut)
{
    TTq5080DeviceConnection::SetDefaultTimeouts(2000, 0); // the program's real reply timeout
    const auto rightLogin = [](int port) {
        TTq5080DeviceConnection connection;
        IDevice device = Device(port, QStringLiteral("1234"));
        const bool opened = connection.Open(device) > 0;
        EXPECT_TRUE(opened) << connection.LastOpenError().toStdString();
        ByteArray extraProperty(2, 0), counters = CountersCode;
        return opened && connection.GetProperty(8, extraProperty, device, counters);
    };
    const struct
    {
        const char* name;
        TLoginProbeEnd end;
        int burst; // guesses on a thread of their own while the right login is made
    } bursts[] = {{"a burst of wrong logins", TLoginProbeEnd::Finish, 200},
                  {"a burst of abandoned logins", TLoginProbeEnd::CloseAtShare, 200}};
    for (const auto& c : bursts) {
        SCOPED_TRACE(c.name);
        auto sim = StartSim({"--password", "1234"});
        std::atomic<bool> stop{false};
        std::atomic<int> refused{0};
        std::thread guesser([&] {
            for (int i = 0; i < c.burst && !stop; ++i) {
                const TLoginProbeResult result =
                    ProbeLogin(QHostAddress(QStringLiteral("127.0.0.2")), quint16(sim->Port()),
                               QStringLiteral("9999"), c.end);
                refused += result.welcomed ? 0 : 1;
            }
        });
        // Once the guesser has used its free tries, the right password is asked for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return refused >= TLoginLimit::FreeFailures + 1; }, 20000));
        EXPECT_TRUE(rightLogin(sim->Port()));
        stop = true;
        guesser.join();
        EXPECT_TRUE(sim->Running());
    }

    // Interleaved: right logins do not wipe the guesser's count, and a guess past the free ones
    // waits for its proof.
    auto sim = StartSim({"--password", "1234"});
    const QHostAddress guesser(QStringLiteral("127.0.0.3"));
    for (int round = 0; round < 5; ++round) {
        EXPECT_FALSE(ProbeLogin(guesser, quint16(sim->Port()), QStringLiteral("4321")).proofChecked);
        const TLoginProbeResult right = ProbeLogin(guesser, quint16(sim->Port()), QStringLiteral("1234"));
        EXPECT_TRUE(right.welcomed && right.proofChecked) << right.end.toStdString();
    }
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ProbeLogin(guesser, quint16(sim->Port()), QStringLiteral("4321")).welcomed);
    // The sixth failure of this address waits for (6 - 1 - free) steps at least.
    EXPECT_GE(clock.elapsed(), (5 - TLoginLimit::FreeFailures) * TLoginLimit::StepMs);
    EXPECT_TRUE(sim->StandardError().contains(QStringLiteral("6 failures held against 127.0.0.3")))
        << sim->StandardError().toStdString();
    EXPECT_TRUE(rightLogin(sim->Port()));
}

} // namespace

namespace {

// A peer's text with an escape sequence, line breaks and a forged status line, far too long: shown
// escaped and cut, by the program (a host answering the hello with it as its message kind) and by
// reader-sim (a client sending it as its hello).
TEST_F(SealedWireTest, APeersHostileTextIsShownEscapedAndCut)
{
    const QString hostile = QStringLiteral("\x1b[2J\nOk.\r\u202e") + QString(1000, QLatin1Char('A'));
    const QString shown = QStringLiteral("\\x1b[2J\\nOk.\\r\\u202e");
    const QByteArray frame = [&] {
        const QByteArray payload = QCborMap{{QStringLiteral("op"), hostile}}.toCborValue().toCbor();
        return TFrameBuffer::Header(std::uint32_t(payload.size())) + payload;
    }();
    const auto checkShown = [&](const QString& text) {
        EXPECT_TRUE(text.contains(shown)) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0x1b)) || text.contains(QChar(0x202e)) ||
                     text.contains(QLatin1Char('\r')));
        EXPECT_TRUE(text.contains(QStringLiteral("more characters)"))) << text.toStdString();
        EXPECT_LT(text.size(), 600);
    };

    // The program: a host at the reader's address answers the hello with the text (on a thread of
    // its own, as the program waits for the answer on this one).
    std::promise<quint16> listening;
    std::thread host([&] {
        QTcpServer server;
        listening.set_value(server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0);
        if (!server.waitForNewConnection(10000))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        socket->waitForReadyRead(10000);
        socket->write(frame);
        socket->waitForBytesWritten(10000);
        socket->waitForDisconnected(10000);
    });
    const quint16 port = listening.get_future().get();
    ASSERT_NE(port, 0);
    TTq5080DeviceConnection connection;
    IDevice device = Device(port);
    EXPECT_EQ(connection.Open(device), 0);
    host.join();
    checkShown(connection.LastOpenError());

    // reader-sim: a client sends it as its hello.
    auto sim = StartSim();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(sim->Port()));
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(frame);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sim->StandardError().contains(QLatin1String("expected hello")); }, 10000));
    const QString log = sim->StandardError();
    checkShown(log.mid(log.indexOf(QLatin1String("expected hello"))));
}

} // namespace
