// reader-sim's real-time events over real UDP on 127.0.0.1: switched on through the system
// parameters as the settings window does, or at start with --realtime, sealed with the event key
// the terminal gives over its session and signed with a key of its own, both kept in its state file
// with a boot counter that grows at every start; a fresh nonce for every datagram even from copies
// of one state file; and the options refused.
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/RealTimeEvent.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

constexpr int WaitMs = 10000;
constexpr qint32 Loopback = 0x0100007F; // 127.0.0.1, its parts in reading order in memory

ByteArray Nums(std::initializer_list<qint32> values)
{
    ByteArray bytes;
    for (qint32 value : values) {
        bytes.resize(bytes.size() + 4);
        qToLittleEndian<qint32>(value, bytes.data() + bytes.size() - 4);
    }
    return bytes;
}

class RealTimeSenderTest : public ::testing::Test
{
protected:
    void Start(const QStringList& args)
    {
        ASSERT_TRUE(sim.Start(args)) << qPrintable(sim.ErrorText());
        device.DeviceNo = 6;
        device.Password = QStringLiteral("909");
        device.IpAddress = sim.Host();
        device.IpPort = sim.Port();
        ASSERT_GT(connection.Open(device), 0);
    }
    // What the terminal device.IpPort points at says over a session of its own.
    TRealTimeTrust Trust()
    {
        TReader reader = LocalReader(device.IpPort);
        reader.CihazNo = 6;
        reader.Sifre = 909;
        return ReadEventTrust(reader);
    }
    qint32 Parameter(int number)
    {
        ByteArray extraProperty = ByteArray(2, 0), data = Nums({number});
        EXPECT_TRUE(connection.GetProperty(DeviceProperty::Parameter, extraProperty, device, data));
        return data.size() == 4 ? qFromLittleEndian<qint32>(data.data()) : -1;
    }
    void SetParameter(int number, qint32 value)
    {
        ByteArray extraProperty = ByteArray(2, 0), data = Nums({number, value});
        ASSERT_TRUE(connection.SetProperty(DeviceProperty::Parameter, extraProperty, device, data));
    }
    TRealTimeEvent Receive()
    {
        TRealTimeEvent event;
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.hasPendingDatagrams(); }, WaitMs));
        const QByteArray datagram = receiver.receiveDatagram().data();
        QString error;
        EXPECT_EQ(TRealTimeEventCodec::Open(datagram, key, publicKey, event, error),
                  TRealTimeEventCodec::TOpened::Yes)
            << qPrintable(error);
        return event;
    }

    TSimProcess sim;
    TRealTimeKey key; // the terminal's, as read over the session
    TRealTimePublicKey publicKey{};
    TTq5080DeviceConnection connection;
    IDevice device;
    QUdpSocket receiver;
};

TEST_F(RealTimeSenderTest, ParametersSwitchEventsOnAndAddressThem)
{
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    Start({QStringLiteral("--device-no"), QStringLiteral("6"), QStringLiteral("--password"),
           QStringLiteral("909"), QStringLiteral("--users"), QStringLiteral("2"),
           QStringLiteral("--punch-every"), QStringLiteral("20")});
    EXPECT_EQ(Parameter(23), 0);
    const TRealTimeTrust trust = Trust();
    key = trust.Key;
    publicKey = trust.PublicKey;
    EXPECT_EQ(trust.Sequence, 0u); // nothing sent yet
    SetParameter(29, Loopback);
    SetParameter(30, receiver.localPort());
    SetParameter(23, 1);
    const TRealTimeEvent first = Receive();
    const TRealTimeEvent second = Receive();
    EXPECT_EQ(first.DeviceNo, 6);
    EXPECT_EQ(first.BootCounter, trust.BootCounter);
    EXPECT_EQ(second.BootCounter, first.BootCounter);
    EXPECT_EQ(first.Sequence, 1u);
    EXPECT_EQ(second.Sequence, 2u);
    EXPECT_GE(Trust().Sequence, second.Sequence); // the last number used, so a monitor starts above it
    EXPECT_NE(first.UserID, second.UserID);       // the seeded users in turn
    EXPECT_FALSE(first.UserName.isEmpty());
    EXPECT_NE(first.VerifyMode, second.VerifyMode);
}

TEST_F(RealTimeSenderTest, RealtimeOptionSetsTheThreeParametersAtStart)
{
    Start({QStringLiteral("--device-no"), QStringLiteral("6"), QStringLiteral("--password"),
           QStringLiteral("909"), QStringLiteral("--realtime"), QStringLiteral("127.0.0.1:6123")});
    EXPECT_EQ(Parameter(23), 1);
    EXPECT_EQ(Parameter(29), Loopback);
    EXPECT_EQ(Parameter(30), 6123);
}

TEST_F(RealTimeSenderTest, TheStateFileKeepsTheKeyAndEveryStartIsALaterBoot)
{
    const QStringList args = {QStringLiteral("--device-no"), QStringLiteral("6"),
                              QStringLiteral("--password"),  QStringLiteral("909"),
                              QStringLiteral("--users"),     QStringLiteral("2")};
    Start(args);
    const TRealTimeTrust first = Trust();
    EXPECT_GE(first.BootCounter, 1u);
    for (int restart = 1; restart <= 2; ++restart) {
        connection.Close();
        ASSERT_TRUE(sim.Stop());
        Start(args); // the same state file
        const TRealTimeTrust again = Trust();
        EXPECT_TRUE(again.Key == first.Key) << "restart " << restart;
        EXPECT_EQ(again.PublicKey, first.PublicKey) << "restart " << restart;
        EXPECT_EQ(again.BootCounter, first.BootCounter + quint64(restart));
        EXPECT_EQ(again.Sequence, 0u);
    }
    // A terminal of its own, with its own key.
    TSimProcess other;
    ASSERT_TRUE(other.Start(args)) << qPrintable(other.ErrorText());
    device.IpPort = other.Port();
    EXPECT_FALSE(Trust().Key == first.Key);
    EXPECT_NE(Trust().PublicKey, first.PublicKey);
}

// Two terminals started from copies of one state file number their events alike (same keys, same
// boot, same sequence numbers), yet no two datagrams share a nonce, so neither keystream can be
// laid over the other's.
TEST_F(RealTimeSenderTest, TerminalsFromCopiesOfOneStateFileNeverRepeatANonce)
{
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    const QStringList args = {
        QStringLiteral("--device-no"),   QStringLiteral("6"),
        QStringLiteral("--password"),    QStringLiteral("909"),
        QStringLiteral("--users"),       QStringLiteral("3"),
        QStringLiteral("--realtime"),    QStringLiteral("127.0.0.1:%1").arg(receiver.localPort()),
        QStringLiteral("--punch-every"), QStringLiteral("5")};
    ASSERT_TRUE(sim.Start({QStringLiteral("--device-no"), QStringLiteral("6")}))
        << qPrintable(sim.ErrorText());
    ASSERT_TRUE(sim.Stop());
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.state"));
    ASSERT_TRUE(QFile::copy(sim.StateFile(), copy));
    TSimProcess twin;
    ASSERT_TRUE(sim.Start(args)) << qPrintable(sim.ErrorText());
    ASSERT_TRUE(twin.Start(QStringList(args) << QStringLiteral("--state") << copy))
        << qPrintable(twin.ErrorText());
    const TRealTimeSealKeys keys = ReadSealKeys(sim);
    const TRealTimePublicKey signer = keys.Signer.PublicKey();

    QSet<QByteArray> nonces;
    QSet<QPair<quint64, quint32>> numbers;
    int datagrams = 0, sharedNumbers = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (receiver.hasPendingDatagrams()) {
                const QByteArray datagram = receiver.receiveDatagram().data();
                TRealTimeEvent event;
                QString error;
                EXPECT_EQ(TRealTimeEventCodec::Open(datagram, keys.Key, signer, event, error),
                          TRealTimeEventCodec::TOpened::Yes)
                    << qPrintable(error);
                ++datagrams;
                nonces.insert(datagram.mid(RealTimeHeaderSize, RealTimeNonceSize));
                if (numbers.contains({event.BootCounter, event.Sequence}))
                    ++sharedNumbers;
                numbers.insert({event.BootCounter, event.Sequence});
            }
            return sharedNumbers >= 20;
        },
        WaitMs))
        << datagrams << " datagrams, " << sharedNumbers << " numbers sealed twice";
    EXPECT_EQ(nonces.size(), datagrams);
}

TEST(RealTimeSenderOptions, UnusableValuesAreACommandLineError)
{
    const QStringList cases[] = {
        {QStringLiteral("--realtime"), QStringLiteral("[::1]:5055")},
        {QStringLiteral("--realtime"), QStringLiteral("127.0.0.1:0")},
        {QStringLiteral("--realtime"), QStringLiteral("localhost:5055")},
        {QStringLiteral("--punch-every"), QStringLiteral("0")},
        {QStringLiteral("--punch-every"), QStringLiteral("fast")},
    };
    for (const QStringList& args : cases) {
        QProcess process;
        process.start(FindExe("reader-sim"),
                      QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + args);
        ASSERT_TRUE(process.waitForFinished(WaitMs));
        EXPECT_EQ(process.exitCode(), 2) << qPrintable(args.join(' '));
    }
}

} // namespace
