// A conversion inside the transfer's promise, over real processes: orvelo-aktar killed by the fault
// shim of tests/support in a conversion or in a transfer from a reader-sim, then a conversion; every
// line ends up once in each file, none torn, and the backup keeps the transfer's lines.
#include "core/SettingsFile.h"
#include "tests/cli/AktarProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TKillPoint
{
    const char* name;
    const char* call;
    const char* path;
    const char* arm; // "" : counting starts at once
    bool noted;      // the settlement has something to tell: a file lacked the delivery's lines
};

void PrintTo(const TKillPoint& c, std::ostream* os)
{
    *os << c.name;
}

const TKillPoint kKillPoints[] = {
    {"BeforeTheAppend", "write", "/data.txt", "", true},
    {"BetweenTheTwoFiles", "write", "/backup.txt", "", true},
    {"BeforeTheBackupIsSynced", "fsync", "/backup.txt", "", false},
    {"AfterTheSyncsBeforeTheRunIsMarkedDone", "write", ".ledger-journal", "fsync:/backup.txt", false},
};

class ConvertLedgerTest : public ::testing::TestWithParam<TKillPoint>
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Settings with the readers on these ports (erasing after the transfer) and a CSV list of
    // `rows` rows of its own users, none of which a reader-sim has.
    QString Settings(const QList<int>& ports, int rows)
    {
        QByteArray csv = "Sira,Okuyucu,Kullanici,A,B,C,D,E,Tarih\r\n";
        for (int i = 1; i <= rows; ++i)
            csv += QByteArray::number(i) + ",9," + QByteArray::number(90000 + i) +
                   ",a,b,c,d,e,2013/05/02 08:" + QByteArray::number(10 + i) + ":00\r\n";
        QFile list(m_dir.filePath("list.csv"));
        EXPECT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(csv);
        list.close();
        TSettingsFile file(m_dir.filePath("settings.ini"), m_dir.path() + '/');
        TSettings settings = WithLocalReaders(file, ports);
        settings.scSil = true;
        settings.path = settings.backup = m_dir.path() + '/';
        settings.pathFile = "data.txt";
        settings.backupFile = "backup.txt";
        settings.csvFile = list.fileName();
        settings.txtFile.clear();
        file.Save(settings);
        return file.FileName();
    }

    // orvelo-aktar with these arguments, killed by the shim at the point.
    void Killed(const QStringList& args, const TKillPoint& point)
    {
        QProcess killed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", FindExe("fault_shim.so"));
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        env.insert("FAULT_CALL", point.call);
        env.insert("FAULT_PATH", point.path);
        if (*point.arm)
            env.insert("FAULT_ARM", point.arm);
        killed.setProcessEnvironment(env);
        killed.start(FindExe("orvelo-aktar"), args);
        ASSERT_TRUE(killed.waitForFinished(60000));
        ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit)
            << "the fault point was never reached: " << killed.readAllStandardError().toStdString();
    }

    // Both files hold the same whole lines, `lines` of them, none twice.
    void ExpectOnceInEachFile(int lines) const
    {
        const QByteArray transfer = FileContents(m_dir.filePath("data.txt"));
        EXPECT_EQ(FileContents(m_dir.filePath("backup.txt")), transfer);
        EXPECT_TRUE(transfer.endsWith("\r\n")) << "the transfer file ends in half a line";
        QList<QByteArray> all = transfer.split('\n');
        all.removeLast(); // after the last line end
        EXPECT_EQ(all.size(), lines) << transfer.toStdString();
        EXPECT_EQ(QSet<QByteArray>(all.begin(), all.end()).size(), all.size()) << "a line was written twice";
        for (const QByteArray& line : all)
            EXPECT_TRUE(line.endsWith('\r') && line.count(',') == 3) << "torn line: " << line.toStdString();
    }

    QTemporaryDir m_dir;
};

class KilledConversion : public ConvertLedgerTest
{
};

TEST_P(KilledConversion, TheNextConversionWritesEveryRowOnce)
{
    const QString settings = Settings({5500}, 30);
    Killed({"--settings", settings, "convert"}, GetParam());
    if (HasFatalFailure())
        return;
    const TRun again = RunAktar({"--settings", settings, "convert"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString() << again.out.toStdString();
    EXPECT_EQ(again.out.contains("CSV: note: "), GetParam().noted) << again.out.toStdString();
    ExpectOnceInEachFile(30);
    // A third conversion finds every row written.
    const TRun third = RunAktar({"--settings", settings, "convert"});
    EXPECT_TRUE(third.out.contains("CSV: 30 rows skipped")) << third.out.toStdString();
    ExpectOnceInEachFile(30);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledConversion, ::testing::ValuesIn(kKillPoints),
                         [](const auto& point) { return std::string(point.param.name); });

class KilledTransfer : public ConvertLedgerTest
{
};

// The conversion settles the killed transfer before it adds its own lines: the transfer's lines are
// completed or taken back first, so the next transfer writes none of them twice and the backup
// loses none.
TEST_P(KilledTransfer, AConversionSettlesItFirstAndTheNextTransferDoublesNothing)
{
    auto sim = StartSim({"--users", "5", "--records", "40"});
    const QString settings = Settings({sim->Port()}, 10);
    Killed({"--settings", settings, "transfer"}, GetParam());
    if (HasFatalFailure())
        return;

    const TRun convert = RunAktar({"--settings", settings, "convert"});
    EXPECT_EQ(convert.exitCode, 0) << convert.err.toStdString() << convert.out.toStdString();
    EXPECT_TRUE(convert.out.contains("CSV: 10 lines written")) << convert.out.toStdString();
    EXPECT_EQ(convert.out.contains("CSV: note: "), GetParam().noted) << convert.out.toStdString();
    const QByteArray afterConversion = FileContents(m_dir.filePath("backup.txt"));
    EXPECT_TRUE(afterConversion.endsWith("90010,09,2013/05/02 08:20:00\r\n"))
        << afterConversion.toStdString();

    const TRun transfer = RunAktar({"--settings", settings, "transfer"});
    EXPECT_EQ(transfer.exitCode, 0) << transfer.err.toStdString() << transfer.out.toStdString();
    ExpectOnceInEachFile(50);
    // The converted lines stay where the conversion put them.
    EXPECT_TRUE(FileContents(m_dir.filePath("backup.txt")).startsWith(afterConversion));
}

INSTANTIATE_TEST_SUITE_P(Points, KilledTransfer, ::testing::ValuesIn(kKillPoints),
                         [](const auto& point) { return std::string(point.param.name); });

} // namespace
