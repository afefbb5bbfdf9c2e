// orvelo-aktar monitor as a process against reader-sims: their punches as CSV lines once it has read
// their event keys, datagrams replayed after a restart or sealed with another key refused without
// a false "missed", a reader not reached at start asked again when its events arrive, garbage on
// standard error (summarised when it floods), and SIGTERM ending it with exit status 0.
#include "tests/cli/AktarProcess.h"

#include "admin_core/RealTimeMonitor.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int WaitMs = 15000;

class MonitorCommandTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(WaitMs);
        }
    }

    static quint16 FreeUdpPort()
    {
        QUdpSocket probe;
        EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        return probe.localPort();
    }
    // A terminal with device number 4 and password 77 sending a punch of user 905 every 20 ms to
    // 127.0.0.1:udpPort.
    static QStringList Punching(quint16 udpPort)
    {
        return {QStringLiteral("--device-no"),   QStringLiteral("4"),
                QStringLiteral("--password"),    QStringLiteral("77"),
                QStringLiteral("--realtime"),    QStringLiteral("127.0.0.1:%1").arg(udpPort),
                QStringLiteral("--punch-every"), QStringLiteral("20"),
                QStringLiteral("--punch-user"),  QStringLiteral("905")};
    }
    static TReader Reader(int tcpPort)
    {
        TReader reader = LocalReader(tcpPort);
        reader.CihazNo = 4;
        reader.Sifre = 77;
        return reader;
    }
    // orvelo-aktar monitor on udpPort for that one reader; returns when it has read the keys.
    void StartMonitor(const TReader& reader, quint16 udpPort)
    {
        const QString ini = dir.filePath(QStringLiteral("demo.ini"));
        TSettingsFile file(ini, dir.path() + QLatin1Char('/'));
        TSettings settings = file.Load();
        settings.readers = {reader};
        file.Save(settings);
        monitor.start(FindExe("orvelo-aktar"), {QStringLiteral("--settings"), ini, QStringLiteral("monitor"),
                                                QStringLiteral("--port"), QString::number(udpPort)});
        ASSERT_TRUE(WaitFor([&] { return err.contains(QLatin1String("listening on UDP port")); }))
            << qPrintable(err);
    }
    void ReadAll()
    {
        err += QString::fromUtf8(monitor.readAllStandardError());
        out += QString::fromUtf8(monitor.readAllStandardOutput());
    }
    bool WaitFor(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(
            [&] {
                ReadAll();
                return condition();
            },
            WaitMs);
    }
    qsizetype Lines() const { return out.count(QLatin1Char('\n')); }
    void Terminate()
    {
        monitor.terminate();
        ASSERT_TRUE(monitor.waitForFinished(WaitMs));
        ReadAll();
        EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(monitor.exitCode(), 0);
    }

    QTemporaryDir dir;
    QProcess monitor;
    QString out, err;
};

TEST_F(MonitorCommandTest, PrintsEveryPunchAsCsvAndRejectsGarbageUntilTerminated)
{
    const quint16 udp = FreeUdpPort();
    const auto sim = StartSim(Punching(udp));
    ASSERT_FALSE(HasFailure());
    StartMonitor(Reader(sim->Port()), udp);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return Lines() >= 2; }));
    sim->Stop();
    QUdpSocket().writeDatagram(QByteArray("not an event"), QHostAddress::LocalHost, udp);
    ASSERT_TRUE(WaitFor([&] { return err.contains(QLatin1String("rejected (12 bytes")); }))
        << qPrintable(err);
    Terminate();

    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    const QRegularExpression row(
        QStringLiteral("^(\\d+),4,905,,(Clock in|Clock out),0,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    const auto first = row.match(lines[0]), second = row.match(lines[1]);
    ASSERT_TRUE(first.hasMatch()) << qPrintable(lines[0]);
    ASSERT_TRUE(second.hasMatch()) << qPrintable(lines[1]);
    EXPECT_EQ(first.captured(1), QStringLiteral("1"));
    EXPECT_EQ(second.captured(1), QStringLiteral("2"));
    EXPECT_NE(first.captured(2), second.captured(2)); // verify modes 1 and 2 in turn
}

TEST_F(MonitorCommandTest, EventsReplayedAfterARestartOrSealedWithAnotherKeyAreRefusedWithoutAFalseMiss)
{
    // Before the restart: a listener of our own captures what the terminal sends.
    QUdpSocket capture;
    ASSERT_TRUE(capture.bind(QHostAddress::LocalHost, 0));
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(Punching(capture.localPort()))) << qPrintable(sim.ErrorText());
    std::vector<QByteArray> captured;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (capture.hasPendingDatagrams())
                captured.push_back(capture.receiveDatagram().data());
            return captured.size() >= 5;
        },
        WaitMs));
    ASSERT_TRUE(sim.Stop());

    // The same terminal (its state file) started again, now sending to the monitor.
    const quint16 udp = FreeUdpPort();
    ASSERT_TRUE(sim.Start(Punching(udp))) << qPrintable(sim.ErrorText());
    StartMonitor(Reader(sim.Port()), udp);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return Lines() >= 2; }));

    QUdpSocket attacker;
    for (const QByteArray& datagram : captured)
        attacker.writeDatagram(datagram, QHostAddress::LocalHost, udp);
    const Kavrin_Devices_TLB::TRealTimeTrust trust = ReadEventTrust(Reader(sim.Port()));
    Kavrin_Devices_TLB::TRealTimeEvent forged;
    forged.DeviceNo = 4;
    forged.BootCounter = trust.BootCounter;
    forged.Sequence = trust.Sequence + 1000; // would swallow the next thousand genuine events if taken
    forged.UserID = QStringLiteral("905");
    forged.Clock = QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC);
    attacker.writeDatagram(
        Kavrin_Devices_TLB::TRealTimeEventCodec::Encode(
            forged, {trust.Key, Kavrin_Devices_TLB::TRealTimeSigningKey::Random()}), // read by any login
        QHostAddress::LocalHost, udp);

    ASSERT_TRUE(WaitFor([&] {
        return err.contains(QLatin1String("an event of an earlier start, replayed")) &&
               err.contains(QLatin1String("failed its integrity check"));
    })) << qPrintable(err);
    const qsizetype before = Lines();
    ASSERT_TRUE(WaitFor([&] { return Lines() >= before + 3; })); // genuine events go on
    ASSERT_TRUE(sim.Stop());
    Terminate();

    // A replay taken for a new start, or a forged number taken as the last seen, would show here.
    EXPECT_FALSE(err.contains(QLatin1String("missed"))) << qPrintable(err);
    EXPECT_FALSE(err.contains(QLatin1String("started again"))) << qPrintable(err);
    // Every line a genuine event: numbered 1, 2, 3, … with nothing in between.
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("%1,4,905,,").arg(i + 1))) << qPrintable(lines[i]);
}

TEST_F(MonitorCommandTest, AReaderNotReachedAtStartIsAskedAgainWhenItsEventsArrive)
{
    const int tcpPort = UnusedLocalPort();
    const quint16 udp = FreeUdpPort();
    StartMonitor(Reader(tcpPort), udp);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return err.contains(QLatin1String("could not be read")); })) << qPrintable(err);

    const auto sim =
        StartSim(Punching(udp) << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:%1").arg(tcpPort));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(sim->Port(), tcpPort);
    ASSERT_TRUE(WaitFor([&] { return Lines() >= 2; })) << qPrintable(err);
    sim->Stop();
    Terminate();
    EXPECT_FALSE(err.contains(QLatin1String("missed"))) << qPrintable(err);
}

// A later boot is believed only when the terminal names it over its own session: a copy of the
// terminal (its state file, so its keys) sending events of a boot the terminal has not reached is
// refused, the terminal's own restart is taken.
TEST_F(MonitorCommandTest, ABootIsBelievedOnlyWhenTheTerminalConfirmsIt)
{
    const quint16 udp = FreeUdpPort();
    TSimProcess terminal;
    ASSERT_TRUE(terminal.Start(Punching(udp))) << qPrintable(terminal.ErrorText());
    const int tcpPort = terminal.Port();
    StartMonitor(Reader(tcpPort), udp);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return Lines() >= 2; })) << qPrintable(err);

    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.state"));
    ASSERT_TRUE(QFile::copy(terminal.StateFile(), copy));
    TSimProcess twin; // starts one boot later than the terminal, with the terminal's keys
    ASSERT_TRUE(twin.Start(Punching(udp) << QStringLiteral("--punch-user") << QStringLiteral("906")
                                         << QStringLiteral("--state") << copy))
        << qPrintable(twin.ErrorText());
    ASSERT_TRUE(WaitFor([&] { return err.contains(QLatin1String("is not believed")); })) << qPrintable(err);
    ASSERT_TRUE(twin.Stop());

    ASSERT_TRUE(terminal.Stop());
    ASSERT_TRUE(terminal.Start(Punching(udp)
                               << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:%1").arg(tcpPort)))
        << qPrintable(terminal.ErrorText());
    ASSERT_TRUE(WaitFor([&] { return err.contains(QLatin1String("started again")); })) << qPrintable(err);
    const qsizetype before = Lines();
    ASSERT_TRUE(WaitFor([&] { return Lines() >= before + 2; }));
    ASSERT_TRUE(terminal.Stop());
    Terminate();
    EXPECT_FALSE(out.contains(QLatin1String(",906,"))) << qPrintable(out);
}

// Datagrams claiming to be from a reader whose key is not read make the monitor ask it again; a
// host posing as the terminal there gets one password guess per ask, so after its failed proof it
// is asked once a minute at most, however many datagrams arrive, and the monitor says why.
TEST_F(MonitorCommandTest, SpoofedDatagramsDoNotBuyAnImpostorGuesses)
{
    const auto impostor = StartSim({QStringLiteral("--impostor"), QStringLiteral("--device-no"),
                                    QStringLiteral("4"), QStringLiteral("--password"), QStringLiteral("77")});
    ASSERT_FALSE(HasFailure());
    const quint16 udp = FreeUdpPort();
    StartMonitor(Reader(impostor->Port()), udp);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return err.contains(QLatin1String("could not be read")); })) << qPrintable(err);
    EXPECT_TRUE(err.contains(QLatin1String("reader 127.0.0.1 device 4"))) << qPrintable(err);
    EXPECT_TRUE(err.contains(QLatin1String("terminal proof failed"))) << qPrintable(err);
    EXPECT_TRUE(err.contains(QLatin1String("another host posing as the terminal at its address")))
        << qPrintable(err);

    Kavrin_Devices_TLB::TRealTimeEvent spoofed;
    spoofed.DeviceNo = 4;
    spoofed.BootCounter = 1;
    spoofed.Sequence = 1;
    spoofed.UserID = QStringLiteral("905");
    spoofed.Clock = QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC);
    const QByteArray datagram = Kavrin_Devices_TLB::TRealTimeEventCodec::Encode(
        spoofed,
        {Kavrin_Devices_TLB::TRealTimeKey::Random(), Kavrin_Devices_TLB::TRealTimeSigningKey::Random()});
    QUdpSocket attacker;
    QElapsedTimer clock;
    clock.start();
    // Longer than the retry interval of an unreachable reader, a datagram on every look.
    const qint64 spoofMs = 3 * TRealTimeMonitor::RetryIntervalMs / 2;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            attacker.writeDatagram(datagram, QHostAddress::LocalHost, udp);
            return clock.elapsed() > spoofMs;
        },
        WaitMs));
    ASSERT_TRUE(WaitFor([&] { return err.count(QLatin1String("has not been read")) >= 3; }))
        << qPrintable(err);
    Terminate();
    EXPECT_EQ(impostor->StandardError().count(QLatin1String("answered as an impostor")), 1)
        << qPrintable(impostor->StandardError());
    EXPECT_EQ(Lines(), 0);
}

TEST_F(MonitorCommandTest, AFloodOfRejectedDatagramsIsSummarisedTenLinesASecond)
{
    const quint16 udp = FreeUdpPort();
    StartMonitor(Reader(UnusedLocalPort()), udp);
    ASSERT_FALSE(HasFailure());

    constexpr int Sent = 100;
    constexpr int Size = 100;
    QUdpSocket sender;
    for (int i = 0; i < Sent; ++i)
        ASSERT_EQ(sender.writeDatagram(QByteArray(Size, char(i)), QHostAddress::LocalHost, udp), Size);
    const QRegularExpression summary(QStringLiteral("^(\\d+) more datagram\\(s\\) rejected in that second"),
                                     QRegularExpression::MultilineOption);
    ASSERT_TRUE(WaitFor([&] { return summary.match(err).hasMatch(); })) << qPrintable(err);
    Terminate();

    // Every datagram is either shown, counted in a summary or counted as dropped unread; no second
    // shows more than ten, and none shows more than its first 64 bytes.
    const QRegularExpression dropped(QStringLiteral("^(\\d+) datagram\\(s\\) dropped unread"));
    const QRegularExpression hex(QStringLiteral(": ((?:[0-9A-F]{2} ?)+) \\.\\.\\. \\(36 more bytes\\)$"));
    int shown = 0, shownThisSecond = 0, counted = 0;
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("rejected ("))) {
            ++shown;
            EXPECT_LE(++shownThisSecond, 10) << qPrintable(err);
            const QRegularExpressionMatch match = hex.match(line);
            ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
            EXPECT_EQ(match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 64);
        } else if (const QRegularExpressionMatch more = summary.match(line); more.hasMatch()) {
            counted += more.captured(1).toInt();
            shownThisSecond = 0;
        } else if (const QRegularExpressionMatch lost = dropped.match(line); lost.hasMatch()) {
            counted += lost.captured(1).toInt();
        }
    }
    EXPECT_GT(shown, 0);
    EXPECT_EQ(shown + counted, Sent) << qPrintable(err);
}

} // namespace
