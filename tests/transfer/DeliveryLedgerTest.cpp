// Exactly once: every record a terminal holds reaches the transfer file and the backup once, through
// kill -9 at any point, refused and dropped erases, repeated runs and records marked read, and
// nothing is erased that the files do not hold. Real reader-sims over TCP, real files, and for the
// kill table orvelo-aktar as a process with the fault shim of tests/support.
#include "delivery/DeliveryLedger.h"
#include "convert/Converter.h"
#include "core/SettingsFile.h"
#include "device/ReaderConnection.h"
#include "device/TerminalDates.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/wire/WireClient.h"
#include "tests/cli/AktarProcess.h"
#include "tests/support/RequestSequence.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/AttendanceTransfer.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Kavrin_Devices_TLB;

// orvelo-aktar's environment with the fault shim on `call` of a file whose path ends in `path`.
QProcessEnvironment ShimmedEnvironment(const char* call, const char* path)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", FindExe("fault_shim.so"));
    env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
    env.insert("FAULT_CALL", call);
    env.insert("FAULT_PATH", path);
    return env;
}

class DeliveryLedgerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        options.newRecords = true;
        options.erase = true;
        options.transferFile = dir.filePath("data.txt");
        options.backupFile = dir.filePath("backup.txt");
    }
    void TearDown() override { TReaderConnection::ReleaseCurrentObjects(); }

    // One run over the readers; the report of that run.
    TRecordingReport Transfer(const std::vector<TReader>& readers)
    {
        TRecordingReport report;
        TAttendanceTransfer transfer(readers, options, report);
        runError.clear();
        try {
            transfer.Run();
        } catch (const std::exception& e) {
            runError = QString::fromUtf8(e.what()); // a connection lost while erasing ends the run
        }
        outcomes = transfer.Outcomes();
        return report;
    }

    // A settings file in the test's folder with one reader on each port and the erase on.
    QString ErasingSettings(const QString& name, const QList<int>& ports) const
    {
        TSettingsFile file(dir.filePath(name), dir.path() + '/');
        TSettings settings = WithLocalReaders(file, ports);
        settings.scSil = true;
        file.Save(settings);
        return file.FileName();
    }

    // Both files hold the same lines, and no line twice.
    void ExpectOnceInEachFile(int records) const
    {
        const QList<QByteArray> lines = TransferLines(options.transferFile);
        EXPECT_EQ(lines.size(), records);
        EXPECT_EQ(QSet<QByteArray>(lines.begin(), lines.end()).size(), lines.size())
            << "a line was written twice";
        EXPECT_EQ(TransferLines(options.backupFile), lines);
    }

    QTemporaryDir dir;
    QObject owner;
    TTransferOptions options;
    std::vector<TReaderOutcome> outcomes;
    QString runError;
};

// kill -9 at the points between intent, append, sync and erase; one more run mends everything.
struct TKillCase
{
    const char* name;
    const char* call;
    const char* path;
    const char* arm; // "" : counting starts at once
};

void PrintTo(const TKillCase& c, std::ostream* os)
{
    *os << c.name;
}

// orvelo-aktar transfer on the settings, killed by the shim at the case's point.
void KilledTransfer(const QString& settings, const TKillCase& c, const QStringList& extra = {})
{
    QProcess killed;
    QProcessEnvironment env = ShimmedEnvironment(c.call, c.path);
    if (*c.arm)
        env.insert("FAULT_ARM", c.arm);
    killed.setProcessEnvironment(env);
    killed.start(FindExe("orvelo-aktar"), QStringList{"--settings", settings, "transfer"} + extra);
    ASSERT_TRUE(killed.waitForFinished(60000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit)
        << "the fault point was never reached: " << killed.readAllStandardError().toStdString();
}

class KillTest : public DeliveryLedgerTest, public ::testing::WithParamInterface<TKillCase>
{
};

TEST_P(KillTest, OneMoreRunLeavesEveryRecordOnceInEachFile)
{
    const TKillCase& c = GetParam();
    auto sim = StartSim({"--users", "5", "--records", "40"});
    const QString settings = ErasingSettings("kill.ini", {sim->Port()});

    KilledTransfer(settings, c);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(sim->TraceLines().contains("set 13")) << "erased although the run was killed before";

    const TRun again = RunAktar({"--settings", settings, "transfer"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString() << again.out.toStdString();
    ExpectOnceInEachFile(40);
    EXPECT_TRUE(sim->TraceLines().contains("set 13")) << "the mending run did not erase";
}

// The same points with four readers in flight at once: the one writer puts them in list order, so
// whichever reader the kill catches, one more run mends it and erases what reached both files.
TEST_P(KillTest, WithFourReadersInFlightOneMoreRunLeavesEveryRecordOnce)
{
    const TKillCase& c = GetParam();
    std::vector<std::unique_ptr<TSimProcess>> sims;
    QList<int> ports;
    for (int records : {40, 25, 30, 15}) {
        sims.push_back(StartSim({"--users", "5", "--records", QString::number(records)}));
        ASSERT_FALSE(HasFailure());
        ports << sims.back()->Port();
    }
    const QString settings = ErasingSettings("kill.ini", ports);
    KilledTransfer(settings, c, {"--parallel", "4"});
    if (HasFatalFailure())
        return;
    for (const auto& sim : sims)
        EXPECT_FALSE(sim->TraceLines().contains("set 13")) << "erased although the run was killed before";

    const TRun again = RunAktar({"--settings", settings, "transfer", "--parallel", "4"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString() << again.out.toStdString();
    ExpectOnceInEachFile(40 + 25 + 30 + 15);
    int last = 0;
    for (const QByteArray& line : TransferLines(options.transferFile)) {
        EXPECT_GE(line.left(3).toInt(), last) << "a reader's lines are not together in list order";
        last = line.left(3).toInt();
    }
    for (const auto& sim : sims)
        EXPECT_TRUE(sim->TraceLines().contains("set 13")) << "the mending run did not erase";
}

INSTANTIATE_TEST_SUITE_P(
    Points, KillTest,
    ::testing::Values(TKillCase{"BeforeTheAppend", "write", "/data.txt", ""},
                      TKillCase{"BetweenTheTwoFiles", "write", "/backup.txt", ""},
                      TKillCase{"BeforeTheBackupIsSynced", "fsync", "/backup.txt", ""},
                      TKillCase{"AfterTheSyncsBeforeTheRunIsMarkedDone", "write", ".ledger-journal",
                                "fsync:/backup.txt"},
                      TKillCase{"InTheEraseWindow", "write", "socket:", "fsync:/backup.txt"}),
    [](const ::testing::TestParamInfo<TKillCase>& param) { return std::string(param.param.name); });

// The rejected-records file through a kill -9: its rows and the run's lines are one intent, so a
// killed run's rows are taken back with its lines or kept with them, never written twice. Every
// session of this terminal brings one punch of user "AB12" (no transfer line can hold it).
class RejectedKillTest : public DeliveryLedgerTest, public ::testing::WithParamInterface<TKillCase>
{
};

TEST_P(RejectedKillTest, EachRejectedRecordIsKeptOnce)
{
    const TKillCase& c = GetParam();
    auto sim = StartSim({"--users", "3", "--records", "10", "--punch-after", "1", "--punch-user", "AB12"});
    const QString settings = ErasingSettings("kill.ini", {sim->Port()});
    KilledTransfer(settings, c);
    if (HasFatalFailure())
        return;

    const TRun again = RunAktar({"--settings", settings, "transfer"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString() << again.out.toStdString();
    ExpectOnceInEachFile(10);
    QFile rejected(TDeliveryLedger::RejectedFileFor(options.transferFile));
    ASSERT_TRUE(rejected.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = rejected.readAll().split('\n');
    // The header, the killed session's punch and the mending session's (the same second may give
    // the two the same row: the terminal holds two such records), the end.
    ASSERT_EQ(rows.size(), 4) << rows.join('\n').constData();
    EXPECT_TRUE(rows[0].startsWith("reader,"));
    EXPECT_TRUE(rows[1].contains(",AB12,") && rows[2].contains(",AB12,"));
}

INSTANTIATE_TEST_SUITE_P(Points, RejectedKillTest,
                         ::testing::Values(TKillCase{"BeforeTheRowsAreSynced", "fsync", ".rejected.csv", ""},
                                           TKillCase{"AfterTheRowsBeforeTheLines", "write", "/data.txt", ""},
                                           TKillCase{"AfterTheSyncsBeforeTheRunIsMarkedDone", "write",
                                                     ".ledger-journal", "fsync:/backup.txt"}),
                         [](const ::testing::TestParamInfo<TKillCase>& param) {
                             return std::string(param.param.name);
                         });

// A transfer file on a share that stops answering (the shim stalls its first write, or its sync)
// or a stop asked for while the lines are written: the terminal is released at once, while the
// write still hangs, and not erased; the run waits for the write before it ends, and one more run
// finds every record once in each file.
struct TStallCase
{
    const char* name;
    const char* call;
    const char* writeLimit;
    bool terminate; // SIGTERM once the write hangs, well within the limit
    const char* problem;
};

void PrintTo(const TStallCase& c, std::ostream* os)
{
    *os << c.name;
}

class StallTest : public DeliveryLedgerTest, public ::testing::WithParamInterface<TStallCase>
{
};

TEST_P(StallTest, TheTerminalIsReleasedWhileTheFilesHang)
{
    const TStallCase& c = GetParam();
    auto sim = StartSim({"--users", "5", "--records", "40"});
    const QString settings = ErasingSettings("stall.ini", {sim->Port()});
    // Another client of the same terminal, writing files of its own.
    QTemporaryDir otherDir;
    TSettingsFile other(otherDir.filePath("other.ini"), otherDir.path() + '/');
    other.Save(WithLocalReaders(other, {sim->Port()}));

    QProcess stalled;
    QProcessEnvironment env = ShimmedEnvironment(c.call, "/data.txt");
    env.insert("FAULT_STALL_MS", "4000");
    stalled.setProcessEnvironment(env);
    stalled.start(FindExe("orvelo-aktar"),
                  {"--settings", settings, "transfer", "--write-limit", c.writeLimit});
    ASSERT_TRUE(stalled.waitForStarted());
    // The file is made just before its first write, which the shim holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(options.transferFile); }, 10000));
    if (c.terminate)
        ::kill(pid_t(stalled.processId()), SIGTERM);
    // Released: the other client gets the terminal (marked busy, counted, fetched) while the first
    // run's files still hang.
    TRun second;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            second = RunAktar({"--settings", other.FileName(), "transfer", "--all"});
            return second.exitCode == 0;
        },
        3000))
        << "the terminal was not released: " << second.out.toStdString() << second.err.toStdString();
    EXPECT_EQ(stalled.state(), QProcess::Running) << "released only after the write ended";
    ASSERT_TRUE(stalled.waitForFinished(20000));
    const QString output =
        QString::fromUtf8(stalled.readAllStandardError() + stalled.readAllStandardOutput());
    EXPECT_EQ(stalled.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(c.problem)) << output.toStdString();
    EXPECT_FALSE(sim->TraceLines().contains("set 13")) << "erased although the files did not answer";

    const TRun again = RunAktar({"--settings", settings, "transfer"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString() << again.out.toStdString();
    ExpectOnceInEachFile(40);
    EXPECT_TRUE(sim->TraceLines().contains("set 13")) << "the next run did not erase";
}

INSTANTIATE_TEST_SUITE_P(
    Points, StallTest,
    ::testing::Values(
        TStallCase{"WriteOutlastsTheLimit", "write", "0.5", false, "longer than the 0.5 s allowed"},
        TStallCase{"SyncOutlastsTheLimit", "fsync", "0.5", false, "longer than the 0.5 s allowed"},
        TStallCase{"StopWhileWriting", "write", "30", true, "stopped while the lines were being written"}),
    [](const ::testing::TestParamInfo<TStallCase>& param) { return std::string(param.param.name); });

// The reader before one whose files hang: its delivery, left open for the next reader's to finish,
// is finished as soon as that one's begins, and the reader is told and its terminal released while
// the next write still hangs, not once it ends.
TEST_F(DeliveryLedgerTest, TheReaderBeforeAHangingWriteIsReleasedWhileItHangs)
{
    // The first reader trickles its replies, so the second's lines wait when the first's are written.
    auto first = StartSim({"--users", "3", "--records", "12", "--trickle-after", "0", "2"});
    auto second = StartSim({"--users", "3", "--records", "20"});
    TSettingsFile file(dir.filePath("ahead.ini"), dir.path() + '/');
    file.Save(WithLocalReaders(file, {first->Port(), second->Port()}));

    QProcess hanging;
    QProcessEnvironment env = ShimmedEnvironment("fsync", "/data.txt");
    env.insert("FAULT_AT", "2"); // the second reader's sync of the transfer file
    env.insert("FAULT_STALL_MS", "8000");
    hanging.setProcessEnvironment(env);
    hanging.start(FindExe("orvelo-aktar"), {"--settings", file.FileName(), "transfer", "--parallel", "2"});
    ASSERT_TRUE(hanging.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList trace = first->TraceLines();
            return trace.contains("get 13") && trace.last() == "set 16 idle";
        },
        6000))
        << "the first terminal was held until the second reader's files answered";
    EXPECT_EQ(hanging.state(), QProcess::Running);
    ASSERT_TRUE(hanging.waitForFinished(30000));
    EXPECT_EQ(hanging.exitCode(), 0) << hanging.readAllStandardError().toStdString();
    ExpectOnceInEachFile(32);
    // Nothing is left open for the next run to settle.
    TDeliveryLedger ledger(options.transferFile);
    EXPECT_TRUE(ledger.SettleOpenDeliveries().isEmpty());
    const TRun again = RunAktar({"--settings", file.FileName(), "transfer"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    ExpectOnceInEachFile(32);
}

// "Clear New Glog Position" marked 100 records read; one punch came after. A new-records transfer
// with erase writes all 101 before the erase takes them, and says that 100 were older.
TEST_F(DeliveryLedgerTest, RecordsMarkedReadAreWrittenBeforeTheEraseTakesThem)
{
    auto sim = StartSim({"--users", "5", "--records", "100", "--punch-after", "2"});
    {
        TTq5080DeviceConnection connection;
        TTq5080Tools tools;
        IDevice device;
        TReaderConnection::ConfigureDevice(device, LocalReader(sim->Port()));
        ASSERT_GT(connection.Open(device), 0);
        ByteArray selector = LogSelector(true, true);
        ByteArray range = TransferLogDateRange();
        ASSERT_TRUE(connection.GetProperty(DeviceProperty::GLog, selector, device, range));
        ByteArray counters = tools.NumberTextToBytes("8", 3);
        ASSERT_TRUE(connection.GetProperty(DeviceProperty::Counters, selector, device, counters));
        connection.Close(); // the punch after this second call is stored: 1 new, 101 in all
    }

    const TRecordingReport report = Transfer({LocalReader(sim->Port())});
    EXPECT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();
    ExpectOnceInEachFile(101);
    EXPECT_TRUE(sim->TraceLines().contains("set 13"));
    EXPECT_TRUE(report.notices.value(1).join('\n').contains("100 older records"))
        << report.notices.value(1).join('\n').toStdString();
}

// An erase the terminal refused or never carried out leaves the records on it; the next good run
// writes nothing again and erases.
struct TEraseCase
{
    const char* name;
    QStringList simArgs;
};

void PrintTo(const TEraseCase& c, std::ostream* os)
{
    *os << c.name;
}

class EraseNotDoneTest : public DeliveryLedgerTest, public ::testing::WithParamInterface<TEraseCase>
{
};

TEST_P(EraseNotDoneTest, TheNextGoodRunWritesNothingTwice)
{
    const QString state = dir.filePath("terminal.state");
    {
        auto faulty = StartSim(
            RequestSequence::Plus({"--users", "4", "--records", "25", "--state", state}, GetParam().simArgs));
        const TRecordingReport report = Transfer({LocalReader(faulty->Port())});
        EXPECT_NE(report.statuses.value(1), "Ok.");
        ExpectOnceInEachFile(25);
        ASSERT_TRUE(faulty->Stop());
    }
    auto good = StartSim({"--state", state});
    const TRecordingReport report = Transfer({LocalReader(good->Port())});
    EXPECT_EQ(report.statuses.value(1), "Ok.")
        << report.problems.value(1).toStdString() << runError.toStdString();
    EXPECT_EQ(outcomes[0].skipped, 25);
    EXPECT_EQ(good->TraceLines(), RequestSequence::Transfer);
    ExpectOnceInEachFile(25);
}

INSTANTIATE_TEST_SUITE_P(Erases, EraseNotDoneTest,
                         ::testing::Values(TEraseCase{"Refused", {"--refuse-erase"}},
                                           TEraseCase{"Dropped", {"--drop-after", "8"}}),
                         [](const ::testing::TestParamInfo<TEraseCase>& param) {
                             return std::string(param.param.name);
                         });

// Without the erase the terminal keeps its records and its new-record position; a new-records run
// asks only for the records numbered after the ledger's mark, so the next one fetches nothing, and
// "all records" sends everything again on purpose and says how many were delivered before.
TEST_F(DeliveryLedgerTest, NewRecordsRunsWriteOnceAndAllRecordsSendsAgain)
{
    options.erase = false;
    auto sim = StartSim({"--users", "4", "--records", "30"});
    Transfer({LocalReader(sim->Port())});
    const TRecordingReport second = Transfer({LocalReader(sim->Port())});
    EXPECT_EQ(second.statuses.value(1), "Ok.");
    EXPECT_EQ(outcomes[0].records, 0);
    EXPECT_EQ(outcomes[0].skipped, 0) << "the records after the mark only are fetched";
    ExpectOnceInEachFile(30);

    options.newRecords = false;
    const TRecordingReport all = Transfer({LocalReader(sim->Port())});
    EXPECT_EQ(outcomes[0].records, 30);
    EXPECT_EQ(outcomes[0].deliveredBefore, 30);
    EXPECT_TRUE(all.notices.value(1).join('\n').contains("30 of the 30 records written had been delivered"))
        << all.notices.value(1).join('\n').toStdString();
    EXPECT_EQ(TransferLines(options.transferFile).size(), 60);
}

// Files that cannot be written as named stop the run before any terminal is contacted, and the
// conversion the same way; the message names both files.
struct TFilesCase
{
    const char* name;
    std::function<void(const QString& folder, TTransferOptions& options)> arrange;
    const char* says;
};

void PrintTo(const TFilesCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedFilesTest : public DeliveryLedgerTest, public ::testing::WithParamInterface<TFilesCase>
{
};

TEST_P(RefusedFilesTest, NothingIsContactedAndBothFilesAreNamed)
{
    GetParam().arrange(dir.path(), options);
    auto sim = StartSim({"--users", "2", "--records", "5"});
    TRecordingReport report;
    TAttendanceTransfer transfer({LocalReader(sim->Port())}, options, report);
    try {
        transfer.Run();
        FAIL() << "the run went ahead";
    } catch (const EOutputFileError& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.contains(GetParam().says)) << e.what();
        EXPECT_TRUE(text.contains(options.transferFile) && text.contains(options.backupFile)) << e.what();
    }
    EXPECT_TRUE(sim->TraceLines().isEmpty());

    QFile source(dir.filePath("list.csv"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("h,h,h,h,h,h,h,h,h\n1,1,7,,,,,,2024/01/02 08:00:00\n");
    source.close();
    struct : TConvertReport
    {
        void ClearLog() override {}
        void AddLines(const QByteArray&) override {}
        void SourceUnavailable(TConvertPass, const QString&, const QString&) override {}
    } convertReport;
    TConverter converter(convertReport);
    try {
        converter.Run({source.fileName(), {}, options.transferFile, options.backupFile});
        FAIL() << "the conversion went ahead";
    } catch (const EConvertError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(GetParam().says)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFilesTest,
    ::testing::Values(
        TFilesCase{"BackupIsAHardLink",
                   [](const QString& folder, TTransferOptions& o) {
                       QFile(o.transferFile).open(QIODevice::WriteOnly);
                       o.backupFile = folder + "/linked.txt";
                       ASSERT_EQ(::link(QFile::encodeName(o.transferFile), QFile::encodeName(o.backupFile)),
                                 0);
                   },
                   "are one file"},
        TFilesCase{"BackupIsASymbolicLinkToAFileNotYetThere",
                   [](const QString& folder, TTransferOptions& o) {
                       o.backupFile = folder + "/pointer.txt";
                       ASSERT_TRUE(QFile::link(o.transferFile, o.backupFile));
                   },
                   "are one file"},
        TFilesCase{"SamePathSpelledTwice",
                   [](const QString& folder, TTransferOptions& o) { o.backupFile = folder + "/./data.txt"; },
                   "are one file"},
        TFilesCase{"TransferFileIsAPipe",
                   [](const QString&, TTransferOptions& o) {
                       ASSERT_EQ(::mkfifo(QFile::encodeName(o.transferFile), 0600), 0);
                   },
                   "not a regular file but a pipe"},
        TFilesCase{"BackupIsADevice", [](const QString&, TTransferOptions& o) { o.backupFile = "/dev/full"; },
                   "not a regular file but a device"},
        TFilesCase{"TransferFolderIsAFile",
                   [](const QString& folder, TTransferOptions& o) {
                       QFile(folder + "/plain").open(QIODevice::WriteOnly);
                       o.transferFile = folder + "/plain/data.txt";
                   },
                   "cannot be examined"}),
    [](const ::testing::TestParamInfo<TFilesCase>& param) { return std::string(param.param.name); });

// A record whose user ID is no decimal number goes to the rejected-records file once; the reader's
// other records are written, and it is not blocked: run after run ends "Ok.", and the erase goes
// ahead. This terminal stores one more such punch in every session.
TEST_F(DeliveryLedgerTest, ANonDecimalUserIdIsQuarantinedAndTheReaderGoesOn)
{
    auto sim = StartSim({"--users", "3", "--records", "10", "--punch-after", "1", "--punch-user", "AB12"});
    for (const bool erase : {false, false, true}) {
        options.erase = erase;
        const TRecordingReport report = Transfer({LocalReader(sim->Port(), 4)});
        EXPECT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();
        EXPECT_EQ(outcomes[0].rejected, 1);
        EXPECT_TRUE(report.notices.value(1).join('\n').contains("AB12"));
    }
    ExpectOnceInEachFile(10);
    EXPECT_EQ(sim->TraceLines().count("set 13"), 1);
    QFile rejected(TDeliveryLedger::RejectedFileFor(options.transferFile));
    ASSERT_TRUE(rejected.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = rejected.readAll().split('\n');
    ASSERT_EQ(rows.size(), 5); // the header, three punches, the end
    for (int row = 1; row <= 3; ++row) {
        EXPECT_TRUE(
            rows[row].startsWith(QByteArray("4,127.0.0.1:") + QByteArray::number(sim->Port()) + ",1,AB12,"))
            << rows[row].constData();
        EXPECT_TRUE(rows[row].contains("is not a decimal number")) << rows[row].constData();
    }
}

// The ledger itself, over a real database file: keys of records that arrive out of clock order, or
// twice in one second, are told apart and recognised again whatever order the next fetch brings.
std::vector<IRecordExt> PunchesOverThreeDays()
{
    std::vector<IRecordExt> records;
    const QDateTime start(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < 60; ++i) {
        IRecordExt r;
        r.DeviceNo = 1;
        r.UserID = QString::number(100 + i % 7);
        r.Clock = start.addSecs(qint64(i) * 3671);
        r.VerifyMode = 1 + i % 2;
        r.Action = i % 3;
        records.push_back(r);
        if (i % 20 == 5)
            records.push_back(r); // stored twice in the same second: two lines
    }
    return records;
}

QString Described(const IRecordExt& r)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(r.DeviceNo)
        .arg(r.UserID, r.Clock.toString(Qt::ISODate))
        .arg(r.VerifyMode)
        .arg(r.Action);
}

std::vector<IRecordExt> InOrder(std::vector<IRecordExt> records, const char* order)
{
    if (QByteArray(order) == "reversed")
        std::reverse(records.begin(), records.end());
    else if (QByteArray(order) == "shuffled")
        std::shuffle(records.begin(), records.end(), std::mt19937(7));
    return records;
}

TEST(DeliveryLedgerKeysTest, RecordsAreKnownAgainWhateverTheirOrderOfArrival)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<IRecordExt> all = PunchesOverThreeDays();
    const std::vector<IRecordExt> firstHalf(all.begin(), all.begin() + qsizetype(all.size() / 2));
    QStringList expectedSeen;
    for (const IRecordExt& r : firstHalf)
        expectedSeen << Described(r);
    expectedSeen.sort();

    int n = 0;
    for (const char* delivered : {"arrival", "reversed", "shuffled"}) {
        for (const char* fetched : {"arrival", "reversed", "shuffled"}) {
            SCOPED_TRACE(std::string(delivered) + " then " + fetched);
            TDeliveryLedger ledger(dir.filePath(QStringLiteral("data-%1.txt").arg(++n)));
            const qint64 terminalRow = ledger.Terminal("00:17:61:10:20:30", 1, 1, "127.0.0.1:4370");
            const TFetchedKeys first =
                CheckKeys(InOrder(firstHalf, delivered), ledger.Delivered(terminalRow));
            EXPECT_EQ(first.unseen, qint64(firstHalf.size()));
            const qint64 delivery = ledger.BeginDelivery(terminalRow, first);
            ledger.NoteIntent(delivery, {}, 0, 0);
            ledger.FinishDelivery(delivery);

            const std::vector<IRecordExt> again = InOrder(all, fetched);
            const TFetchedKeys keys = CheckKeys(again, ledger.Delivered(terminalRow));
            EXPECT_EQ(keys.unseen, qint64(all.size() - firstHalf.size()));
            QStringList seen;
            for (std::size_t i = 0; i < again.size(); ++i) {
                if (keys.seen[i])
                    seen << Described(again[i]);
            }
            seen.sort();
            EXPECT_EQ(seen, expectedSeen);
        }
    }
}

// Killed after its keys were noted and before it said where its lines go: it wrote nothing, so the
// next start drops it and its records are not taken for delivered.
TEST(DeliveryLedgerKeysTest, ADeliveryKilledBeforeItsIntentCountsForNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString transferFile = dir.filePath("data.txt");
    const std::vector<IRecordExt> records = PunchesOverThreeDays();
    {
        TDeliveryLedger ledger(transferFile);
        const qint64 terminalRow = ledger.Terminal("00:17:61:10:20:30", 1, 1, "127.0.0.1:4370");
        ledger.BeginDelivery(terminalRow, CheckKeys(records, {}));
    }
    TDeliveryLedger ledger(transferFile);
    const QStringList notices = ledger.SettleOpenDeliveries();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains("written again")) << notices[0].toStdString();
    const qint64 terminalRow = ledger.Terminal("00:17:61:10:20:30", 1, 1, "127.0.0.1:4370");
    EXPECT_TRUE(ledger.Delivered(terminalRow).empty());
    EXPECT_EQ(CheckKeys(records, ledger.Delivered(terminalRow)).unseen, qint64(records.size()));
}

} // namespace
