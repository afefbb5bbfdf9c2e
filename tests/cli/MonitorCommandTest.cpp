// orvelo-aktar monitor as a process: reader-sim's punches as CSV lines, garbage on standard error,
// and SIGTERM ending it with exit status 0.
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

TEST(MonitorCommand, PrintsEveryPunchAsCsvAndRejectsGarbageUntilTerminated)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("demo.ini"));
    TSettingsFile file(ini, dir.path() + QLatin1Char('/'));
    TSettings settings = file.Load();
    settings.readers.resize(1);
    settings.readers[0].Ip = QStringLiteral("127.0.0.1");
    settings.readers[0].CihazNo = 4;
    settings.readers[0].Sifre = 77;
    file.Save(settings);

    QProcess monitor;
    monitor.start(FindExe("orvelo-aktar"), {QStringLiteral("--settings"), ini, QStringLiteral("monitor"),
                                            QStringLiteral("--port"), QStringLiteral("0")});
    QString err, out;
    const auto readAll = [&] {
        err += QString::fromUtf8(monitor.readAllStandardError());
        out += QString::fromUtf8(monitor.readAllStandardOutput());
    };
    const QRegularExpression listening(QStringLiteral("listening on UDP port (\\d+)"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            readAll();
            return listening.match(err).hasMatch();
        },
        WaitMs))
        << qPrintable(err);
    const QString port = listening.match(err).captured(1);

    const auto sim =
        StartSim({QStringLiteral("--device-no"), QStringLiteral("4"), QStringLiteral("--password"),
                  QStringLiteral("77"), QStringLiteral("--realtime"), QStringLiteral("127.0.0.1:") + port,
                  QStringLiteral("--punch-every"), QStringLiteral("20"), QStringLiteral("--punch-user"),
                  QStringLiteral("905")});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            readAll();
            return out.count(QLatin1Char('\n')) >= 2;
        },
        WaitMs));
    sim->Stop();
    QUdpSocket().writeDatagram(QByteArray("not an event"), QHostAddress::LocalHost, port.toUShort());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            readAll();
            return err.contains(QLatin1String("rejected (12 bytes"));
        },
        WaitMs))
        << qPrintable(err);

    monitor.terminate();
    ASSERT_TRUE(monitor.waitForFinished(WaitMs));
    readAll();
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    const QRegularExpression row(
        QStringLiteral("^1,4,905,,Clock in,0,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(row.match(lines[0]).hasMatch()) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("2,4,905,,Clock out,0,"))) << qPrintable(lines[1]);
}

} // namespace
