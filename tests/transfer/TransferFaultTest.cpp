// The transfer and the clock run against reader-sim over real TCP: every fault a terminal, the
// network or the disk can produce, what the grid shows for it, what the terminal was asked, and
// that neither file loses or half-writes a line.
#include "core/Environment.h"
#include "delivery/DeliveryLedger.h"
#include "delivery/TransferLock.h"
#include "device/DeviceStatus.h"
#include "device/ReaderConnection.h"
#include "kavrin_devices/wire/WireClient.h"
#include "tests/support/ModelLink.h"
#include "tests/support/RequestSequence.h"
#include "tests/support/SimProcess.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/AttendanceTransfer.h"
#include "transfer/ClockRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace {

using RequestSequence::Plus;
using RequestSequence::UpToDownload;

class TransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Short waits so the stalled-terminal cases end quickly; every wait stays bounded.
        Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(1000, 1500);
        TEnvironment::ResetForTesting();
        options.newRecords = false;
        options.erase = true;
        options.transferFile = dir.filePath("data.txt");
        options.backupFile = dir.filePath("backup.txt");
    }
    void TearDown() override
    {
        TReaderConnection::ReleaseCurrentObjects();
        Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(0, 0);
    }

    // Objects made and opened by hand for the reader, as the window's "Open Device" does; an unset
    // link when the connection did not open.
    TTerminalLink OpenByHand(const TReader& reader)
    {
        const TTerminalLink link = TReaderConnection::CurrentObjectsFactory(&owner)();
        TReaderConnection::ConfigureDevice(*link.Device, reader);
        return link.Connection->Open(*link.Device) > 0 ? link : TTerminalLink();
    }

    QTemporaryDir dir;
    QObject owner;
    TRecordingReport report;
    TTransferOptions options;
};

struct FaultCase
{
    const char* name;
    QStringList simArgs;  // {} : nothing listens on the reader's port
    QString status;       // of the faulty first reader
    QStringList trace;    // what its terminal was asked, in order
    bool linesKept;       // its 20 lines are in both files
    QString secondStatus; // the healthy second reader
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransferFaultTest : public TransferTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(TransferFaultTest, StatusRequestsAndFilesMatchTheFault)
{
    const FaultCase& c = GetParam();
    std::unique_ptr<TSimProcess> faulty;
    int faultyPort = UnusedLocalPort();
    if (!c.simArgs.isEmpty()) {
        faulty = StartSim(Plus({"--users", "5", "--records", "20"}, c.simArgs));
        faultyPort = faulty->Port();
    }
    auto healthy = StartSim({"--users", "3", "--records", "7"});

    TAttendanceTransfer transfer({LocalReader(faultyPort, 1), LocalReader(healthy->Port(), 2)}, options,
                                 report);
    transfer.Run();

    EXPECT_EQ(report.statuses.value(1), c.status) << report.problems.value(1).toStdString();
    EXPECT_EQ(report.statuses.value(2), c.secondStatus) << report.problems.value(2).toStdString();
    EXPECT_EQ(report.rows, QList<int>({1, 2}));
    EXPECT_EQ(report.weakPasswordRows, QList<int>({1, 2})); // however the reader ended
    if (faulty) {
        EXPECT_EQ(faulty->TraceLines(), c.trace);
    }
    if (c.secondStatus == "Ok.") {
        EXPECT_EQ(healthy->TraceLines(), RequestSequence::Transfer);
    }

    const QList<QByteArray> lines = TransferLines(options.transferFile);
    int fromFaulty = 0;
    int fromHealthy = 0;
    for (const QByteArray& line : lines)
        (line.startsWith("001,") ? fromFaulty : fromHealthy)++;
    EXPECT_EQ(fromFaulty, c.linesKept ? 20 : 0);
    EXPECT_EQ(fromHealthy, c.secondStatus == "Ok." ? 7 : 0);
    EXPECT_EQ(TransferLines(options.backupFile), lines);
    // The log pane shows the last reader's lines only.
    EXPECT_EQ(report.log.count('\n'), c.secondStatus == "Ok." ? 7 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFaultTest,
    ::testing::Values(
        FaultCase{"Healthy", {"--password", "0"}, "Ok.", RequestSequence::Transfer, true, "Ok."},
        FaultCase{"RefusedPort", {}, "Fail", {}, false, "Ok."},
        FaultCase{"SilentTerminal", {"--stall-hello"}, "Fail", {}, false, "Ok."},
        FaultCase{"WrongPassword", {"--password", "4711"}, "Fail", {}, false, "Ok."},
        FaultCase{"BusyRefused",
                  {"--refuse-busy"},

                  "Fail.",
                  {"set 10", "set 16 busy", "set 16 idle"},
                  false,
                  "Ok."},
        FaultCase{"CountRefused",
                  {"--refuse-property", "8"},

                  "Fail.",
                  {"set 10", "set 16 busy", "get 8", "set 16 idle"},
                  false,
                  "Ok."},
        FaultCase{"DownloadAndEraseRefused",
                  {"--refuse-property", "13"},

                  "Fail.",
                  Plus(UpToDownload, {"set 16 idle"}),
                  false,
                  "Ok."},
        FaultCase{"EraseRefused",
                  {"--refuse-erase"},

                  "Fail.",
                  RequestSequence::Transfer,
                  true,
                  "Ok."},
        FaultCase{"DroppedAtDownload", {"--drop-after", "6"}, "Fail", UpToDownload, false, "Ok."},
        FaultCase{"DroppedMidDownload",
                  {"--drop-mid-reply", "6"},

                  "Fail",
                  UpToDownload,
                  false,
                  "Ok."},
        FaultCase{"StalledAtDownload", {"--stall-after", "6"}, "Fail", UpToDownload, false, "Ok."},
        FaultCase{"MalformedDownload",
                  {"--malformed-after", "6"},

                  "Fail",
                  UpToDownload,
                  false,
                  "Ok."},
        // Put in the rejected-records file; the other records go on.
        FaultCase{"UserIdWithALetter",
                  {"--punch-after", "1", "--punch-user", "A7"},
                  "Ok.",
                  RequestSequence::Transfer,
                  true,
                  "Ok."},
        // The terminal is busy from the download to the erase: the punch waits for the idle.
        FaultCase{"PunchWhileBusyWaitsForTheIdle",
                  {"--punch-after", "7"},
                  "Ok.",
                  RequestSequence::Transfer,
                  true,
                  "Ok."}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(TransferTest, APunchWhileTheTerminalIsBusyIsStoredAfterTheEraseAndNotLost)
{
    auto sim = StartSim({"--users", "5", "--records", "20", "--punch-after", "7"});
    TAttendanceTransfer first({LocalReader(sim->Port())}, options, report);
    first.Run();
    ASSERT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();

    // The next transfer finds the punch (this terminal punches again in every session, so it is
    // not asked to erase this time).
    options.erase = false;
    TAttendanceTransfer second({LocalReader(sim->Port())}, options, report);
    second.Run();
    EXPECT_EQ(report.statuses.value(1), "Ok.");
    EXPECT_EQ(second.Outcomes()[0].records, 1);
    EXPECT_EQ(TransferLines(options.transferFile).size(), 21);
}

// The window's single steps, called one by one on a connection opened by hand as the window does:
// they share what the count said, write the same lines a whole visit writes, and erase once.
TEST_F(TransferTest, SingleStepsWriteTheLinesAVisitWrites)
{
    auto sim = StartSim({"--users", "4", "--records", "12"});
    const TReader reader = LocalReader(sim->Port());
    TAttendanceTransfer steps({reader}, options, report);
    const TTerminalLink link = OpenByHand(reader);
    ASSERT_TRUE(link.IsSet());
    steps.SetLink(link);
    EXPECT_EQ(steps.CountRecords(), 12);
    ASSERT_TRUE(steps.DownloadRecords(0)) << report.problems.value(1).toStdString();
    EXPECT_TRUE(steps.ClearRecords()) << report.problems.value(1).toStdString();
    link.Connection->Close();
    const QList<QByteArray> stepLines = TransferLines(options.transferFile); // fails on a malformed line
    EXPECT_EQ(stepLines.size(), 12);
    EXPECT_EQ(sim->TraceLines().count("set 13"), 1);

    // The same records through a whole visit of a fresh terminal give the same lines.
    auto again = StartSim({"--users", "4", "--records", "12"});
    QTemporaryDir other;
    options.transferFile = other.filePath("data.txt");
    options.backupFile = other.filePath("backup.txt");
    TAttendanceTransfer visit({LocalReader(again->Port())}, options, report);
    visit.Run();
    ASSERT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();
    EXPECT_EQ(TransferLines(options.transferFile), stepLines);
}

// A single step tells what went wrong at its own end, not only at a whole visit's.
TEST_F(TransferTest, ASingleStepSaysWhyItFailed)
{
    auto sim = StartSim({"--users", "2", "--records", "3", "--refuse-erase"});
    const TReader reader = LocalReader(sim->Port());
    TAttendanceTransfer steps({reader}, options, report);
    const TTerminalLink link = OpenByHand(reader);
    ASSERT_TRUE(link.IsSet());
    steps.SetLink(link);
    EXPECT_EQ(steps.CountRecords(), 3);
    ASSERT_TRUE(steps.DownloadRecords(0)) << report.problems.value(1).toStdString();
    EXPECT_FALSE(steps.ClearRecords());
    link.Connection->Close();
    EXPECT_TRUE(report.problems.value(1).contains("refused to erase"))
        << report.problems.value(1).toStdString();
    EXPECT_EQ(TransferLines(options.transferFile).size(), 3);
}

struct TClockCase
{
    const char* name;
    const char* clock; // reader-sim --clock
    const char* date;  // what every line carries
    qint64 early;
    qint64 future;
    const char* notice;
};

void PrintTo(const TClockCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransferClockTest : public TransferTest, public ::testing::WithParamInterface<TClockCase>
{
};

// A terminal whose clock was once wrong: every counted record is fetched, written, erased and
// reported; the next run finds the terminal empty instead of failing for ever.
TEST_P(TransferClockTest, RecordsOfAWrongClockAreFetchedWrittenErasedAndReported)
{
    const TClockCase& c = GetParam();
    auto sim = StartSim({"--clock", c.clock, "--users", "3", "--records", "10"});
    TAttendanceTransfer transfer({LocalReader(sim->Port())}, options, report);
    transfer.Run();
    EXPECT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();
    EXPECT_EQ(sim->TraceLines(), RequestSequence::Transfer);
    const QList<QByteArray> lines = TransferLines(options.transferFile);
    ASSERT_EQ(lines.size(), 10);
    for (const QByteArray& line : lines)
        EXPECT_TRUE(line.contains(c.date)) << line.constData();
    EXPECT_EQ(TransferLines(options.backupFile), lines);
    EXPECT_EQ(transfer.Outcomes()[0].earlyRecords, c.early);
    EXPECT_EQ(transfer.Outcomes()[0].futureRecords, c.future);
    ASSERT_EQ(report.notices.value(1).size(), 1);
    EXPECT_TRUE(report.notices.value(1).first().contains(c.notice))
        << report.notices.value(1).first().toStdString();

    TRecordingReport again;
    TAttendanceTransfer next({LocalReader(sim->Port())}, options, again);
    next.Run();
    EXPECT_EQ(again.statuses.value(1), "Ok.") << again.problems.value(1).toStdString();
    EXPECT_EQ(next.Outcomes()[0].records, 0);
    EXPECT_EQ(TransferLines(options.transferFile).size(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, TransferClockTest,
    ::testing::Values(TClockCase{"ResetTo2000", "2000-01-01T00:00:00", ",2000/01/01 ", 10, 0,
                                 "10 of its 10 records are dated before 2013-01-01"},
                      TClockCase{"RunningAhead", "2200-06-30T12:00:00", ",2200/0", 0, 10,
                                 "10 of its 10 records are dated more than a day after"}),
    [](const ::testing::TestParamInfo<TClockCase>& param) { return std::string(param.param.name); });

// The payroll side takes a file away between the download and the erase.
class TConsumerReport : public TRecordingReport
{
public:
    void AddLogLines(const QByteArray& lines) override
    {
        TRecordingReport::AddLogLines(lines);
        if (consume)
            std::exchange(consume, nullptr)();
    }
    std::function<void()> consume;
};

struct TConsumerCase
{
    const char* name;
    std::function<void(const QString& path)> consume;
    const char* status;
    bool erased;
    bool takenCopy; // the consumer's renamed copy holds the lines
};

void PrintTo(const TConsumerCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransferConsumerTest : public TransferTest, public ::testing::WithParamInterface<TConsumerCase>
{
};

// The payroll side takes the transfer file between the sync and the erase: the lines went with it
// (the backup holds them), so they are not written to it again, and the terminal is erased.
TEST_P(TransferConsumerTest, ATakenFileIsNotWrittenAgainBeforeTheErase)
{
    const TConsumerCase& c = GetParam();
    auto sim = StartSim({"--users", "5", "--records", "20"});
    TConsumerReport consumer;
    consumer.consume = [&] { c.consume(options.transferFile); };
    TAttendanceTransfer transfer({LocalReader(sim->Port())}, options, consumer);
    transfer.Run();

    EXPECT_EQ(consumer.statuses.value(1), c.status) << consumer.problems.value(1).toStdString();
    EXPECT_EQ(sim->TraceLines().contains("set 13"), c.erased);
    const QList<QByteArray> backup = TransferLines(options.backupFile);
    ASSERT_EQ(backup.size(), 20);
    if (c.takenCopy) {
        EXPECT_EQ(TransferLines(dir.filePath("taken.txt")), backup);
    }
    EXPECT_TRUE(!QFileInfo(options.transferFile).isFile() || TransferLines(options.transferFile).isEmpty())
        << "the lines were written again to the file the payroll side took";
    ASSERT_EQ(consumer.notices.value(1).size(), 1);
    EXPECT_TRUE(consumer.notices.value(1).first().contains("went with it"))
        << consumer.notices.value(1).first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, TransferConsumerTest,
    ::testing::Values(
        TConsumerCase{"RenamedAway",
                      [](const QString& path) {
                          ASSERT_TRUE(QFile::rename(path, QFileInfo(path).dir().filePath("taken.txt")));
                      },
                      "Ok.", true, true},
        TConsumerCase{"Removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }, "Ok.", true,
                      false},
        TConsumerCase{"Emptied", [](const QString& path) { ASSERT_TRUE(QFile::resize(path, 0)); }, "Ok.",
                      true, false},
        TConsumerCase{"ReplacedByAFolder",
                      [](const QString& path) {
                          ASSERT_TRUE(QFile::rename(path, QFileInfo(path).dir().filePath("taken.txt")));
                          ASSERT_TRUE(QDir().mkdir(path));
                      },
                      "Ok.", true, true}),
    [](const ::testing::TestParamInfo<TConsumerCase>& param) { return std::string(param.param.name); });

TEST_F(TransferTest, ATornLastLineKeepsItsOwnLineAndIsReported)
{
    const QByteArray whole = "001,000001,01,2024/01/01 08:00:00\r\n";
    const QByteArray torn = whole + "004,000493,04,2";
    // The files came to hold these lines beside a ledger that knows of none (another writer).
    TDeliveryLedger{options.transferFile};
    for (const auto& [path, bytes] :
         {std::pair{options.transferFile, torn}, std::pair{options.backupFile, whole}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    auto sim = StartSim({"--users", "2", "--records", "5"});
    TAttendanceTransfer transfer({LocalReader(sim->Port(), 7)}, options, report);
    transfer.Run();
    EXPECT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();

    const QList<QByteArray> backup = TransferLines(options.backupFile);
    ASSERT_EQ(backup.size(), 6);
    QFile file(options.transferFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.takeLast(), "");
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[1], "004,000493,04,2\r"); // left as it was, on a line of its own
    for (int i = 2; i < 7; ++i)
        EXPECT_EQ(lines[i], backup[i - 1] + "\r");
    ASSERT_EQ(report.notices.value(1).size(), 1);
    EXPECT_TRUE(report.notices.value(1).first().contains("ended in half a line (\"004,000493,04,2\")"))
        << report.notices.value(1).first().toStdString();
}

// While one client holds the terminal busy, a transfer from elsewhere is refused at its first busy
// marking: "Fail." and no line, instead of a second copy of every record.
TEST_F(TransferTest, ATerminalHeldBusyByAnotherClientFailsWithoutALine)
{
    auto sim = StartSim({"--users", "2", "--records", "6"});
    Kavrin_Devices_TLB::TTq5080DeviceConnection holder;
    Kavrin_Devices_TLB::IDevice device;
    TReaderConnection::ConfigureDevice(device, LocalReader(sim->Port()));
    ASSERT_GT(holder.Open(device), 0);
    ByteArray extraProperty = NewByteArray(2);
    Kavrin_Devices_TLB::TTq5080Tools tools;
    ASSERT_TRUE(SetDeviceStatus(holder, tools, device, true, extraProperty));

    TAttendanceTransfer transfer({LocalReader(sim->Port())}, options, report);
    transfer.Run();
    EXPECT_EQ(report.statuses.value(1), "Fail.");
    EXPECT_TRUE(report.problems.value(1).contains("another client"))
        << report.problems.value(1).toStdString();
    EXPECT_FALSE(QFile::exists(options.transferFile));

    holder.Close(); // the disconnect releases the terminal
    TRecordingReport after;
    TAttendanceTransfer again({LocalReader(sim->Port())}, options, after);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            again.Run();
            return after.statuses.value(1) == "Ok.";
        },
        10000));
    EXPECT_EQ(TransferLines(options.transferFile).size(), 6);
}

TEST_F(TransferTest, AnotherRunHoldingTheTransferFileStopsTheRunBeforeAnyReader)
{
    auto sim = StartSim({"--users", "2", "--records", "6"});
    TTransferLock other(options.transferFile);
    other.Acquire(0);
    options.lockWaitMs = 300;
    TAttendanceTransfer transfer({LocalReader(sim->Port())}, options, report);
    try {
        transfer.Run();
        FAIL() << "ran while the transfer file was held";
    } catch (const ETransferLocked& e) {
        EXPECT_TRUE(e.HeldByOther());
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(
            text.contains(QStringLiteral("process %1 on host").arg(QCoreApplication::applicationPid())))
            << e.what();
    }
    EXPECT_TRUE(sim->TraceLines().isEmpty());
    EXPECT_FALSE(QFile::exists(options.transferFile));
    EXPECT_FALSE(transfer.Outcomes()[0].visited);

    other.Release();
    transfer.Run();
    EXPECT_EQ(report.statuses.value(1), "Ok.");
    EXPECT_EQ(QFileInfo(TTransferLock::LockFileFor(options.transferFile)).size(), 0)
        << "the lock still names a holder";
}

TEST_F(TransferTest, StepsRunOnAModelTerminalThroughItsLink)
{
    TModelTerminal terminal;
    terminal.Model.Seed(2, 4);
    terminal.Connection.Close();
    int links = 0;
    // Two terminals as far as the run can tell (one address and port would be one terminal, visited
    // once); the model answers for both.
    TAttendanceTransfer transfer({LocalReader(1), LocalReader(2, 2)}, options, report, [&] {
        ++links;
        terminal.ClearCalls();
        return terminal.Link();
    });
    transfer.Run();
    EXPECT_EQ(links, 2);
    EXPECT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();
    EXPECT_EQ(report.statuses.value(2), "Ok.") << report.problems.value(2).toStdString();
    EXPECT_EQ(terminal.CallSequence(),
              "set 10, set 16, get 8, set 16, set 16"); // emptied by the first reader
    EXPECT_EQ(TransferLines(options.transferFile).size(), 4);
}

TEST_F(TransferTest, EmptyTerminalIsOkWithoutTouchingTheFiles)
{
    auto sim = StartSim({"--records", "0"});
    TAttendanceTransfer transfer({LocalReader(sim->Port())}, options, report);
    transfer.Run();
    EXPECT_EQ(report.statuses.value(1), "Ok.");
    EXPECT_EQ(sim->TraceLines(), RequestSequence::EmptyTerminal);
    EXPECT_FALSE(QFile::exists(options.transferFile));
    EXPECT_FALSE(QFile::exists(options.backupFile));
    EXPECT_TRUE(report.log.isEmpty());
}

TEST_F(TransferTest, LongOrderNumbersAppendAndTheTerminalKeepsItsLogWithoutErase)
{
    options.erase = false;
    auto sim = StartSim({"--users", "4", "--records", "9"});
    TAttendanceTransfer transfer({LocalReader(sim->Port(), 1500)}, options, report);
    transfer.Run();
    const QList<QByteArray> once = TransferLines(options.transferFile);
    transfer.Run();
    const QList<QByteArray> twice = TransferLines(options.transferFile);

    ASSERT_EQ(once.size(), 9);
    EXPECT_EQ(twice.mid(0, 9), once); // appended, nothing earlier changed
    EXPECT_EQ(twice.mid(9), once);    // the log was not erased
    for (const QByteArray& line : twice)
        EXPECT_TRUE(line.startsWith("1500,") && line.mid(line.indexOf(',', 5), 6) == ",1500,")
            << line.constData();
    EXPECT_FALSE(sim->TraceLines().contains("set 13"));
}

TEST_F(TransferTest, NewRecordsModeAsksForNewRecordsAndRegionalSeparatorsApply)
{
    options.newRecords = true;
    TEnvironment::SetSeparatorsForTesting(u'.', u':');
    auto sim = StartSim({"--users", "4", "--records", "6"});
    TAttendanceTransfer transfer({LocalReader(sim->Port(), 3)}, options, report);
    transfer.Run();
    EXPECT_EQ(report.statuses.value(1), "Ok.") << report.problems.value(1).toStdString();
    const QList<QByteArray> lines = TransferLines(options.transferFile);
    ASSERT_EQ(lines.size(), 6);
    for (const QByteArray& line : lines)
        EXPECT_EQ(line.mid(14, 11).count('.'), 2) << line.constData();
    EXPECT_EQ(sim->TraceLines(), RequestSequence::Transfer);
}

TEST_F(TransferTest, SeveralReadersLeaveTheLastReadersLinesInTheLog)
{
    options.erase = false;
    auto a = StartSim({"--users", "2", "--records", "5"});
    auto b = StartSim({"--users", "2", "--records", "3"});
    auto empty = StartSim({"--records", "0"});
    TAttendanceTransfer transfer({LocalReader(a->Port(), 1), LocalReader(b->Port(), 2)}, options, report);
    transfer.Run();
    EXPECT_EQ(report.log.count('\n'), 3);
    EXPECT_TRUE(report.log.startsWith("002,"));
    EXPECT_GT(report.processedBeforeAnyStatus, 0); // the window stays usable while readers are visited

    TAttendanceTransfer withEmptyLast({LocalReader(a->Port(), 1), LocalReader(empty->Port(), 2)}, options,
                                      report);
    withEmptyLast.Run();
    EXPECT_TRUE(report.log.isEmpty());
}

TEST_F(TransferTest, ClockRunMovesTheRowOnlyForReadersWhoseClockWasSet)
{
    auto first = StartSim({});
    auto third = StartSim({});
    const int down = UnusedLocalPort();
    // Side by side, the row still moves in list order.
    TClockRun run({LocalReader(first->Port(), 1), LocalReader(down, 2), LocalReader(third->Port(), 3)},
                  report, 3);
    run.Run();
    EXPECT_EQ(report.statuses.value(1), "Ok.");
    EXPECT_EQ(report.statuses.value(2), "Fail.");
    EXPECT_EQ(report.statuses.value(3), "Ok.");
    EXPECT_EQ(report.rows, QList<int>({1, 3}));
    EXPECT_EQ(first->TraceLines(), RequestSequence::Clock);
    EXPECT_FALSE(QFile::exists(options.transferFile));

    TRecordingReport allDown;
    TClockRun none({LocalReader(down, 1), LocalReader(down, 2)}, allDown, 4);
    none.Run();
    EXPECT_EQ(allDown.statuses.values(), QStringList({"Fail.", "Fail."}));
    EXPECT_TRUE(allDown.rows.isEmpty());

    auto refusing = StartSim({"--refuse-property", "10"});
    TRecordingReport refused;
    TClockRun clockRefused({LocalReader(refusing->Port(), 1)}, refused);
    clockRefused.Run();
    EXPECT_EQ(refused.statuses.value(1), "Fail");
    EXPECT_TRUE(refused.rows.isEmpty());
}

TEST_F(TransferTest, ReaderIsConfiguredFromItsRecord)
{
    TReader reader = LocalReader(6001, 4);
    reader.CihazNo = 9;
    reader.Sifre = 0;
    reader.ModelText = "Role VAR";
    Kavrin_Devices_TLB::IDevice device;
    TReaderConnection::ConfigureDevice(device, reader);
    EXPECT_EQ(device.DeviceNo, 9);
    EXPECT_EQ(device.Password, "0");
    EXPECT_EQ(device.ConnectionOption, 5);
    EXPECT_EQ(device.Model, "TQC5080");
    EXPECT_EQ(device.CommunicationType, 1);
    EXPECT_EQ(device.IpAddress, "127.0.0.1");
    EXPECT_EQ(device.IpPort, 6001);
    reader.Sifre = 123456;
    TReaderConnection::ConfigureDevice(device, reader);
    EXPECT_EQ(device.Password, "123456");
}

} // namespace
