// orvelo-aktar as a process: the same transfer and clock run as the window, one line per reader,
// and an exit status a scheduler can act on.
#include "core/SettingsFile.h"
#include "tests/support/RequestSequence.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

class OrveloAktarTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Ini() const { return dir.filePath("demo.ini"); }

    void WriteSettings(const QList<int>& ports, bool erase)
    {
        TSettingsFile file(Ini(), dir.path() + '/');
        TSettings settings = file.Load();
        settings.readers.clear();
        for (int port : ports)
            settings.readers.push_back(LocalReader(port, int(settings.readers.size()) + 1));
        settings.scSil = erase;
        file.Save(settings);
    }

    TRun Run(const QStringList& args)
    {
        QProcess process;
        process.start(FindExe("orvelo-aktar"), args);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    int LineCount(const QString& name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("\r\n")) : 0;
    }

    QTemporaryDir dir;
};

TEST_F(OrveloAktarTest, TransferWritesEveryReadersRecordsAndSaysSoPerReader)
{
    auto a = StartSim({"--users", "5", "--records", "30"});
    auto b = StartSim({"--users", "5", "--records", "11"});
    WriteSettings({a->Port(), b->Port()}, true);

    const TRun run = Run({"--settings", Ini(), "transfer", "--all"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out,
              QString("1\t127.0.0.1:%1\tOk.\t30\n2\t127.0.0.1:%2\tOk.\t11\n").arg(a->Port()).arg(b->Port()));
    EXPECT_EQ(LineCount("data.txt"), 41);
    EXPECT_EQ(LineCount("backup.txt"), 41);
    EXPECT_TRUE(a->TraceLines().contains("set 13")); // "scSil" is honoured
    EXPECT_TRUE(a->TraceLines().contains("get 13"));
}

TEST_F(OrveloAktarTest, AnyReaderNotOkGivesExitOne)
{
    auto sim = StartSim({"--users", "2", "--records", "3"});
    WriteSettings({UnusedLocalPort(), sim->Port()}, false);

    const TRun transfer = Run({"--settings", Ini(), "transfer"});
    EXPECT_EQ(transfer.exitCode, 1);
    EXPECT_TRUE(transfer.out.startsWith(QString("1\t127.0.0.1:")));
    EXPECT_TRUE(transfer.out.contains("\tFail\t0\n"));
    EXPECT_TRUE(transfer.out.contains("\tOk.\t3\n"));
    EXPECT_TRUE(transfer.err.contains("did not open")) << transfer.err.toStdString();
    EXPECT_FALSE(sim->TraceLines().contains("set 13"));

    const TRun clock = Run({"--settings", Ini(), "clock"});
    EXPECT_EQ(clock.exitCode, 1);
    EXPECT_TRUE(clock.out.contains("\tFail.\n"));
    EXPECT_TRUE(clock.out.contains("\tOk.\n"));
}

TEST_F(OrveloAktarTest, ClockRunOfAnsweringReadersGivesExitZero)
{
    auto sim = StartSim({});
    WriteSettings({sim->Port()}, false);
    const TRun clock = Run({"--settings", Ini(), "clock"});
    EXPECT_EQ(clock.exitCode, 0) << clock.err.toStdString();
    EXPECT_EQ(sim->TraceLines(), RequestSequence::Clock);
}

TEST_F(OrveloAktarTest, UnusableArgumentsOrSettingsGiveExitTwo)
{
    WriteSettings({UnusedLocalPort()}, false);
    const QStringList cases[] = {
        {},
        {"--settings", Ini()},
        {"--settings", Ini(), "fetch"},
        {"--settings", Ini(), "transfer", "--everything"},
        {"--settings", Ini(), "clock", "now"},
        {"--settings"},
        {"--settings", dir.filePath("missing.ini"), "transfer"},
    };
    for (const QStringList& args : cases) {
        const TRun run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << args.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("data.txt")));
}

} // namespace
