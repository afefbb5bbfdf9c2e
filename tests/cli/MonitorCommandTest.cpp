// orvelo-aktar monitor as a process: reader-sim's punches as CSV lines, garbage on standard error
// (summarised when it floods), and SIGTERM ending it with exit status 0.
#include "core/SettingsFile.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 15000;

// Starts orvelo-aktar monitor on a free port with one loopback reader in its settings; returns the
// port it names on standard error.
class TMonitorProcess
{
public:
    explicit TMonitorProcess(const QTemporaryDir& dir)
    {
        const QString ini = dir.filePath(QStringLiteral("demo.ini"));
        TSettingsFile file(ini, dir.path() + QLatin1Char('/'));
        TSettings settings = file.Load();
        settings.readers.resize(1);
        settings.readers[0].Ip = QStringLiteral("127.0.0.1");
        settings.readers[0].CihazNo = 4;
        settings.readers[0].Sifre = 77;
        file.Save(settings);
        process.start(FindExe("orvelo-aktar"), {QStringLiteral("--settings"), ini, QStringLiteral("monitor"),
                                                QStringLiteral("--port"), QStringLiteral("0")});
    }

    void ReadAll()
    {
        err += QString::fromUtf8(process.readAllStandardError());
        out += QString::fromUtf8(process.readAllStandardOutput());
    }

    // Waits until err holds a match of pattern; false when it does not come.
    bool WaitForErr(const QRegularExpression& pattern)
    {
        return QTest::qWaitFor(
            [&] {
                ReadAll();
                return pattern.match(err).hasMatch();
            },
            WaitMs);
    }

    // Waits for the line naming the bound port; 0 when it does not come.
    quint16 Port()
    {
        const QRegularExpression listening(QStringLiteral("listening on UDP port (\\d+)"));
        return WaitForErr(listening) ? listening.match(err).captured(1).toUShort() : 0;
    }

    QProcess process;
    QString err, out;
};

TEST(MonitorCommand, PrintsEveryPunchAsCsvAndRejectsGarbageUntilTerminated)
{
    QTemporaryDir dir;
    TMonitorProcess monitor(dir);
    const quint16 port = monitor.Port();
    ASSERT_NE(port, 0) << qPrintable(monitor.err);

    const auto sim =
        StartSim({QStringLiteral("--device-no"), QStringLiteral("4"), QStringLiteral("--password"),
                  QStringLiteral("77"), QStringLiteral("--realtime"),
                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--punch-every"),
                  QStringLiteral("20"), QStringLiteral("--punch-user"), QStringLiteral("905")});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            monitor.ReadAll();
            return monitor.out.count(QLatin1Char('\n')) >= 2;
        },
        WaitMs));
    sim->Stop();
    QUdpSocket().writeDatagram(QByteArray("not an event"), QHostAddress::LocalHost, port);
    ASSERT_TRUE(monitor.WaitForErr(QRegularExpression(QStringLiteral("rejected \\(12 bytes"))))
        << qPrintable(monitor.err);

    monitor.process.terminate();
    ASSERT_TRUE(monitor.process.waitForFinished(WaitMs));
    monitor.ReadAll();
    EXPECT_EQ(monitor.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.process.exitCode(), 0);
    const QString& out = monitor.out;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    const QRegularExpression row(
        QStringLiteral("^1,4,905,,Clock in,0,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(row.match(lines[0]).hasMatch()) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("2,4,905,,Clock out,0,"))) << qPrintable(lines[1]);
}

TEST(MonitorCommand, AFloodOfRejectedDatagramsIsSummarisedTenLinesASecond)
{
    QTemporaryDir dir;
    TMonitorProcess monitor(dir);
    const quint16 port = monitor.Port();
    ASSERT_NE(port, 0) << qPrintable(monitor.err);

    constexpr int Sent = 100;
    constexpr int Size = 100;
    QUdpSocket sender;
    for (int i = 0; i < Sent; ++i)
        ASSERT_EQ(sender.writeDatagram(QByteArray(Size, char(i)), QHostAddress::LocalHost, port), Size);
    const QRegularExpression summary(QStringLiteral("^(\\d+) more datagram\\(s\\) rejected in that second"),
                                     QRegularExpression::MultilineOption);
    ASSERT_TRUE(monitor.WaitForErr(summary)) << qPrintable(monitor.err);
    monitor.process.terminate();
    ASSERT_TRUE(monitor.process.waitForFinished(WaitMs));
    monitor.ReadAll();
    EXPECT_EQ(monitor.process.exitCode(), 0);

    // Every datagram is either shown, counted in a summary or counted as dropped unread; no second
    // shows more than ten, and none shows more than its first 64 bytes.
    const QRegularExpression dropped(QStringLiteral("^(\\d+) datagram\\(s\\) dropped unread"));
    const QRegularExpression hex(QStringLiteral(": ((?:[0-9A-F]{2} ?)+) \\.\\.\\. \\(36 more bytes\\)$"));
    int shown = 0, shownThisSecond = 0, counted = 0;
    for (const QString& line : monitor.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("rejected ("))) {
            ++shown;
            EXPECT_LE(++shownThisSecond, 10) << qPrintable(monitor.err);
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
    EXPECT_EQ(shown + counted, Sent) << qPrintable(monitor.err);
}

} // namespace
