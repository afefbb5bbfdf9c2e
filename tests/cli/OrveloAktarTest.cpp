// orvelo-aktar as a process: the same transfer and clock run as the window, one line per reader,
// and an exit status a scheduler can act on.
#include "core/SettingsFile.h"
#include "core/Version.h"
#include "delivery/TransferLock.h"
#include "device/ReaderConnection.h"
#include "tests/cli/AktarProcess.h"
#include "tests/support/FrameRelay.h"
#include "tests/support/RequestSequence.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// Each test gets its own temporary directory, which holds the settings files it writes. The
// settings name that directory as the output path, so the output files data.txt and backup.txt,
// and the lock file data.txt.lock, are read back from the same place.
class OrveloAktarTest : public ::testing::Test
{
protected:
    // If the temporary directory could not be made, the test stops here, before any settings file
    // or process is started.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Ini() const { return dir.filePath("demo.ini"); }

    void WriteSettings(const QList<int>& ports, bool erase) { WriteSettingsTo(Ini(), ports, erase); }
    // Writes one local reader per port, in the order given, so the first port gets order number 1,
    // as the expected output rows show. Every settings file of a test names the same output
    // directory, so two runs on different settings files still share data.txt and its lock.
    void WriteSettingsTo(const QString& ini, const QList<int>& ports, bool erase)
    {
        TSettingsFile file(ini, dir.path() + '/');
        TSettings settings = WithLocalReaders(file, ports);
        settings.scSil = erase;
        file.Save(settings);
    }

    // Starts orvelo-aktar as a separate process and returns its exit code, standard output and
    // standard error once it ends.
    static TRun Run(const QStringList& args) { return RunAktar(args); }

    // Only lines ending in "\r\n" are counted, so a last line without one is not counted. A
    // missing or unreadable file counts as 0, so "never written" and "empty" read the same.
    int LineCount(const QString& name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("\r\n")) : 0;
    }

    // QTemporaryDir removes the directory and everything in it when the fixture is destroyed, so
    // no output carries over from one test to the next.
    QTemporaryDir dir;
};

TEST_F(OrveloAktarTest, TransferWritesEveryReadersRecordsAndSaysSoPerReader)
{
    // 30 and 11 records, so both output files should end with 30 + 11 = 41 lines.
    auto a = StartSim({"--users", "5", "--records", "30"});
    auto b = StartSim({"--users", "5", "--records", "11"});
    WriteSettings({a->Port(), b->Port()}, true);

    const TRun run = Run({"--settings", Ini(), "transfer", "--all"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Each reader's summary, then the notice of its password 0.
    const QString weak = TReaderConnection::WeakPasswordNotice(TReader{});
    // Each row is tab-separated: the order number, the address, the status, then the record count
    // or the note.
    EXPECT_EQ(run.out, QString("1\t127.0.0.1:%1\tOk.\t30\n1\t127.0.0.1:%1\tnote\t%3\n"
                               "2\t127.0.0.1:%2\tOk.\t11\n2\t127.0.0.1:%2\tnote\t%3\n")
                           .arg(a->Port())
                           .arg(b->Port())
                           .arg(weak));
    EXPECT_EQ(LineCount("data.txt"), 41);
    EXPECT_EQ(LineCount("backup.txt"), 41);
    EXPECT_TRUE(a->TraceLines().contains("set 13")); // "scSil" is honoured
    // The trace of this sim also shows "get 13".
    EXPECT_TRUE(a->TraceLines().contains("get 13"));
}

TEST_F(OrveloAktarTest, AnyReaderNotOkGivesExitOne)
{
    auto sim = StartSim({"--users", "2", "--records", "3"});
    // Reader 1 is given a port that nothing listens on, so it fails while reader 2 answers.
    // Erasing is off, so no "set 13" should reach the answering sim.
    WriteSettings({UnusedLocalPort(), sim->Port()}, false);

    const TRun transfer = Run({"--settings", Ini(), "transfer"});
    EXPECT_EQ(transfer.exitCode, 1);
    // The reader that failed is reported first, in settings order, not in the order the readers
    // finish.
    EXPECT_TRUE(transfer.out.startsWith(QString("1\t127.0.0.1:")));
    // A failed transfer reports "Fail" with no period and a count of 0. The clock command below
    // reports "Fail." with a period.
    EXPECT_TRUE(transfer.out.contains("\tFail\t0\n"));
    EXPECT_TRUE(transfer.out.contains("\tOk.\t3\n"));
    EXPECT_TRUE(transfer.err.contains("did not open")) << transfer.err.toStdString();
    EXPECT_FALSE(sim->TraceLines().contains("set 13"));

    // The same settings are run through the clock command: any reader that is not Ok again gives
    // exit 1.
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
    // The whole trace must equal the expected clock sequence, so an extra, missing or reordered
    // request fails the test.
    EXPECT_EQ(sim->TraceLines(), RequestSequence::Clock);
}

TEST_F(OrveloAktarTest, UnusableArgumentsOrSettingsGiveExitTwo)
{
    WriteSettings({UnusedLocalPort()}, false);
    // The cases are: no arguments, no command, an unknown command, an unknown option, an extra
    // argument, --settings with no value, and a settings file that does not exist.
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
    // None of these runs may create the data file.
    EXPECT_FALSE(QFile::exists(dir.filePath("data.txt")));
}

TEST_F(OrveloAktarTest, HelpAndVersionGoToStandardOutputWithExitZero)
{
    // No settings file is needed to ask for help.
    const struct
    {
        QStringList args;
        QString expected; // a line of the output
    } cases[] = {
        {{"--help"}, "usage: orvelo-aktar [--settings FILE] transfer"},
        {{"-h"}, "usage: orvelo-aktar [--settings FILE] logs"},
        {{"help"}, "orvelo-aktar COMMAND --help"},
        {{"--version"}, QStringLiteral("orvelo-aktar %1\n").arg(OrveloVersion)},
        {{"logs", "--help"}, "all records rather than only new ones"},
        {{"logs", "--reader", "1", "-h"}, "the reader's order number (\"siraNo\")"},
        {{"users", "--help"}, "the reader's order number (\"siraNo\")"},
        {{"transfer", "--help"}, "usage: orvelo-aktar [--settings FILE] transfer"},
    };
    for (const auto& c : cases) {
        // No --settings is passed, which shows that help and version need no settings file.
        const TRun run = RunAktar(c.args);
        EXPECT_EQ(run.exitCode, 0) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.out.contains(c.expected)) << c.args.join(' ').toStdString() << '\n'
                                                  << run.out.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
    const TRun logsHelp = RunAktar({"logs", "--help"});
    // The help of the logs command must not mention the transfer command.
    EXPECT_FALSE(logsHelp.out.contains("transfer")) << "a command's help is that command's usage";
    EXPECT_TRUE(logsHelp.out.contains("one month before today to today"));
}

TEST_F(OrveloAktarTest, ReadersWithoutAnAddressAreRefusedBeforeAnyConnection)
{
    auto sim = StartSim({"--records", "3"});
    // A complete section for reader 1 that points at the live sim. Each case then fails only
    // because of the fault it names, and any connection would show up in the sim's trace.
    const QByteArray reader1 =
        "[READER_1]\nsiraNo=1\nIP=127.0.0.1\nPort=" + QByteArray::number(sim->Port()) + "\n";
    const struct
    {
        const char* name;
        QByteArray ini;
        const char* named;
    } cases[] = {
        {"empty file", "", "is empty or holds no settings"},
        {"no settings in it", "just some text\n", "is empty or holds no settings"},
        {"second reader missing", "[READERS]\ncount=2\n" + reader1, "section \"READER_2\""},
        {"thousands of readers", "[READERS]\ncount=5000\n" + reader1, "section \"READER_2\""},
        {"no IP key", "[READERS]\ncount=1\n[READER_1]\nsiraNo=1\nPort=5500\n",
         "\"READER_1\" of the settings file"},
    };
    // Each case overwrites demo.ini with WriteOnly | Truncate, so nothing is left over from the
    // previous case.
    for (const auto& c : cases) {
        QFile file(Ini());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini);
        file.close();
        // Both commands must refuse the same bad file with exit 2 and the same message.
        for (const char* command : {"transfer", "clock"}) {
            const TRun run = Run({"--settings", Ini(), command});
            EXPECT_EQ(run.exitCode, 2) << c.name << ' ' << command;
            EXPECT_TRUE(run.err.contains(c.named)) << c.name << ": " << run.err.toStdString();
            EXPECT_TRUE(run.out.isEmpty()) << c.name;
        }
    }
    // Across all ten runs the sim saw no request. A bad file is refused before the valid READER_1
    // is ever contacted.
    EXPECT_TRUE(sim->TraceLines().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("data.txt")));
}

// A settings file that says it lists no reader yet (count=0, as the package ships it, with a
// commented example section) is no error: every command does nothing and says why; a command that
// names a reader is refused. The commented example is never taken for a reader.
TEST_F(OrveloAktarTest, SettingsWithoutAReaderYetAreNoError)
{
    // This sim's port appears only in the commented lines, so any request it gets would mean the
    // commented section was read as a reader.
    auto sim = StartSim({"--records", "3"});
    QFile file(Ini());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file declares count=0, gives an OUTPUT path, and then has a READER_1 section whose lines
    // all start with ';'.
    file.write("[READERS]\ncount=0\n[OUTPUT]\npath=" + QFile::encodeName(dir.path()) +
               "/\n; [READER_1]\n; siraNo=1\n; IP=127.0.0.1\n; Port=" + QByteArray::number(sim->Port()) +
               "\n");
    file.close();
    // Only the command that names a reader fails, with exit 2. All the cases must still explain
    // why on stderr.
    const struct
    {
        QStringList args;
        int exitCode;
    } cases[] = {{{"status"}, 0},
                 {{"status", "--json"}, 0},
                 {{"transfer"}, 0},
                 {{"clock"}, 0},
                 {{"logs", "--reader", "1"}, 2}};
    for (const auto& c : cases) {
        const TRun run = Run(QStringList{"--settings", Ini()} + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("lists no reader yet ([READERS] count=0)")) << run.err.toStdString();
    }
    EXPECT_TRUE(sim->TraceLines().isEmpty());
}

TEST_F(OrveloAktarTest, TwoTransfersAtOnceOnTheSameFilesWriteEveryRecordOnce)
{
    // 3000, 2000 and 1000 records, so the expected total is 3000 + 2000 + 1000 = 6000 lines.
    auto a = StartSim({"--users", "5", "--records", "3000"});
    auto b = StartSim({"--users", "5", "--records", "2000"});
    auto shared = StartSim({"--users", "5", "--records", "1000"});
    const QString otherIni = dir.filePath("other.ini");

    // Different terminals, then one terminal from both.
    const QList<std::pair<int, int>> runs = {{a->Port(), b->Port()}, {shared->Port(), shared->Port()}};
    // The first pass runs two different terminals at once. The second pass points both settings
    // files at the same terminal, and its 1000 records must still be written only once.
    for (const auto& [firstPort, secondPort] : runs) {
        WriteSettings({firstPort}, true);
        WriteSettingsTo(otherIni, {secondPort}, true);
        QProcess first, second;
        // Both processes are started before either is waited on, so they run at the same time
        // against the same output files.
        first.start(FindExe("orvelo-aktar"), {"--settings", Ini(), "transfer", "--all"});
        second.start(FindExe("orvelo-aktar"), {"--settings", otherIni, "transfer", "--all"});
        ASSERT_TRUE(first.waitForFinished(60000));
        ASSERT_TRUE(second.waitForFinished(60000));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    }
    EXPECT_EQ(LineCount("data.txt"), 6000);
    EXPECT_EQ(LineCount("backup.txt"), 6000);
    EXPECT_TRUE(shared->TraceLines().contains("set 13"));
    // After both runs the lock file is still there but is empty. Content left in it would mean a
    // holder is still named.
    EXPECT_EQ(QFileInfo(dir.filePath("data.txt.lock")).size(), 0) << "the lock still names a holder";
}

TEST_F(OrveloAktarTest, ARunHoldingTheTransferFileMakesTheSecondFailNamingIt)
{
    auto sim = StartSim({"--users", "2", "--records", "4"});
    WriteSettings({sim->Port()}, true);
    // This test process takes the lock on data.txt itself, so the run must find it held.
    TTransferLock holder(dir.filePath("data.txt"));
    holder.Acquire(0);

    // The run may wait only 0.3 seconds for the lock before giving up.
    const TRun transfer = Run({"--settings", Ini(), "transfer", "--lock-wait", "0.3"});
    EXPECT_EQ(transfer.exitCode, 1);
    // The refusal names the holder by application name and process id, which here are those of
    // this test process.
    EXPECT_TRUE(transfer.err.contains(QString("in use by %1 (process %2 on host")
                                          .arg(QCoreApplication::applicationName())
                                          .arg(QCoreApplication::applicationPid())))
        << transfer.err.toStdString();
    // The reader is reported as not reached with a count of 0. No request reached the sim and no
    // data file was created.
    EXPECT_TRUE(transfer.out.contains("\tnot reached\t0\n")) << transfer.out.toStdString();
    EXPECT_TRUE(sim->TraceLines().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("data.txt")));

    // Once the lock is released, a run that does not wait at all gets it and writes the 4 records.
    holder.Release();
    EXPECT_EQ(Run({"--settings", Ini(), "transfer", "--lock-wait", "0"}).exitCode, 0);
    EXPECT_EQ(LineCount("data.txt"), 4);
}

TEST_F(OrveloAktarTest, TheLockOfARunKilledOutrightIsTakenOver)
{
    // This sim stops answering after a few requests, which leaves the run hanging while it holds
    // the lock.
    auto stalls = StartSim({"--users", "2", "--records", "4", "--stall-after", "3"});
    WriteSettings({stalls->Port()}, true);
    QProcess killed;
    killed.start(FindExe("orvelo-aktar"), {"--settings", Ini(), "transfer"});
    // Wait until the trace shows "get 8". The next assert checks that the lock file exists by
    // then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalls->TraceLines().contains("get 8"); }, 30000));
    ASSERT_TRUE(QFile::exists(dir.filePath("data.txt.lock")));
    // On Unix, QProcess::kill sends SIGKILL, so the killed run cannot release its lock.
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(10000));

    auto sim = StartSim({"--users", "2", "--records", "4"});
    WriteSettings({sim->Port()}, true);
    // A new run against a fresh sim must take over the lock left by the killed run within 5
    // seconds.
    const TRun run = Run({"--settings", Ini(), "transfer", "--lock-wait", "5"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Only the fresh sim's 4 records are in the file. The killed run wrote none.
    EXPECT_EQ(LineCount("data.txt"), 4);
}

TEST_F(OrveloAktarTest, RecordsOfAResetClockAreCountedInTheOutput)
{
    // The sim's clock is set to 2000-01-01, so every record it keeps carries a date from that
    // year.
    auto sim = StartSim({"--clock", "2000-01-01T00:00:00", "--users", "2", "--records", "3"});
    WriteSettings({sim->Port()}, true);
    const TRun run = Run({"--settings", Ini(), "transfer"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The date note comes before the password note. All 3 records are still written, as the line
    // count below confirms.
    EXPECT_EQ(run.out,
              QString("1\t127.0.0.1:%1\tOk.\t3\n1\t127.0.0.1:%1\tnote\t3 of its 3 records are dated "
                      "before 2013-01-01; they were written as they are\n1\t127.0.0.1:%1\tnote\t%2\n")
                  .arg(sim->Port())
                  .arg(TReaderConnection::WeakPasswordNotice(TReader{})));
    EXPECT_EQ(LineCount("data.txt"), 3);
}

// A terminal that cannot prove the password gets no request at all, and a log reply changed on the
// way is refused whole: the files get no line of that reader, nothing is erased, the reason is
// named on stderr and the exit code is 1.
TEST_F(OrveloAktarTest, AnUntrustedTerminalOrASpoiledReplyWritesAndErasesNothing)
{
    // The reply frames: three of the login, then one per request; spoil the log's.
    const int logReply = 3 + int(RequestSequence::UpToDownload.size());
    const struct
    {
        const char* name;
        QStringList simArgs;
        bool throughRelay;
        const char* reason;
    } cases[] = {
        {"impostor", {"--impostor"}, false, "terminal proof failed"},
        {"other password", {"--password", "4321"}, false, "terminal proof failed"},
        {"log reply changed on the way", {}, true, "failed its integrity check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = StartSim(c.simArgs + QStringList{"--users", "3", "--records", "20"});
        // The relay is started in every case but is only used when throughRelay is set. It flips
        // one byte in the frame going to the program at index logReply.
        TFrameRelay relay(sim->Port(),
                          {TFrameRelay::TDirection::ToProgram, TFrameRelay::TFault::FlipByte, logReply});
        QString error;
        ASSERT_TRUE(relay.Start(error)) << error.toStdString();
        const int port = c.throughRelay ? relay.Port() : sim->Port();
        WriteSettings({port}, true);

        const TRun run = Run({"--settings", Ini(), "transfer"});
        EXPECT_EQ(run.exitCode, 1);
        // The reader keeps password 0, so its notice follows the status line.
        EXPECT_EQ(run.out, QString("1\t127.0.0.1:%1\tFail\t0\n1\t127.0.0.1:%1\tnote\t%2\n")
                               .arg(port)
                               .arg(TReaderConnection::WeakPasswordNotice(TReader{})));
        EXPECT_TRUE(run.err.contains(QLatin1String(c.reason))) << run.err.toStdString();
        EXPECT_EQ(LineCount("data.txt"), 0);
        EXPECT_EQ(LineCount("backup.txt"), 0);
        EXPECT_FALSE(sim->TraceLines().contains("set 13"));
        // When the terminal fails its proof, the sim receives nothing at all. Through the relay
        // the sim did answer requests, so only the absence of "set 13" is checked.
        if (!c.throughRelay) {
            EXPECT_TRUE(sim->TraceLines().isEmpty());
        }
    }
}

// SIGTERM while a large log is on its way: the reader's lines are all in both files or in neither,
// nothing is erased, the terminal is marked idle again and no later reader is visited.
TEST_F(OrveloAktarTest, SigtermEndsTheTransferCleanly)
{
    // 400000 records keep the download going long enough for the signal to arrive in the middle of
    // it.
    auto sim = StartSim({"--users", "50", "--records", "400000"});
    auto later = StartSim({"--records", "2"});
    WriteSettings({sim->Port(), later->Port()}, true);
    QProcess process;
    // One after another, so the later reader is still waiting its turn.
    process.start(FindExe("orvelo-aktar"), {"--settings", Ini(), "transfer", "--all", "--parallel", "1"});
    // SIGTERM is sent only after "get 13" appears in the trace.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->TraceLines().contains("get 13"); }, 30000));
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    // NormalExit with code 1 means the process handled SIGTERM and ended on its own, instead of
    // being ended by the signal.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("stopped by signal 15"));
    const int lines = LineCount("data.txt");
    // Either the reader's lines are all written or none are, and the backup must match the data
    // file.
    EXPECT_TRUE(lines == 0 || lines == 400000) << lines;
    EXPECT_EQ(LineCount("backup.txt"), lines);
    EXPECT_FALSE(sim->TraceLines().contains("set 13"));
    // A stop that cuts the download short closes the session, and the terminal drops the busy mark
    // with the connection; one seen after the download marks the terminal idle.
    const QString last = sim->TraceLines().last();
    EXPECT_TRUE(last == "set 16 idle" || (last == "get 13" && lines == 0)) << last.toStdString();
    // The later reader, still waiting its turn under --parallel 1, received no request.
    EXPECT_TRUE(later->TraceLines().isEmpty());
}

// SIGTERM with four of six readers in flight (one downloading a large log, three waiting for their
// counters) ends every wait at once: the readers in flight end, each reader's lines are all in
// both files or in neither, nothing is erased, and the two not yet started are named as not reached.
TEST_F(OrveloAktarTest, SigtermWithSeveralReadersInFlightEndsEveryWaitAtOnce)
{
    // One sim with a large log, three that stall after a few requests, and two quick ones. The
    // settings give them order numbers 1 to 6 in this order.
    std::vector<std::unique_ptr<TSimProcess>> sims;
    sims.push_back(StartSim({"--users", "50", "--records", "400000"}));
    for (int i = 0; i < 3; ++i)
        sims.push_back(StartSim({"--users", "2", "--records", "4", "--stall-after", "3"}));
    for (int i = 0; i < 2; ++i)
        sims.push_back(StartSim({"--users", "2", "--records", "3"}));
    // A sim that failed to start stops the test here, before any process is launched.
    ASSERT_FALSE(HasFailure());
    QList<int> ports;
    for (const auto& sim : sims)
        ports << sim->Port();
    WriteSettings(ports, true);
    QProcess process;
    // With --parallel 4, readers 1 to 4 run at once and readers 5 and 6 wait their turn.
    process.start(FindExe("orvelo-aktar"), {"--settings", Ini(), "transfer", "--all", "--parallel", "4"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // True only once reader 1 is downloading and each of readers 2 to 4 has reached "get
            // 8".
            bool inFlight = sims[0]->TraceLines().contains("get 13");
            for (int i = 1; i <= 3; ++i)
                inFlight = inFlight && sims[std::size_t(i)]->TraceLines().contains("get 8");
            return inFlight;
        },
        30000));
    ::kill(pid_t(process.processId()), SIGTERM);
    // Well within the reply timeout (10 s) the stalled readers would otherwise sit out.
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("stopped by signal 15"));
    const QStringList out = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    // Rows 5 and 6 must each appear exactly once as not reached. Their sims sit at index row - 1
    // and must have received no request.
    for (int row : {5, 6}) {
        EXPECT_TRUE(
            out.filter(QRegularExpression(QStringLiteral("^%1\t.*\tnot reached\t").arg(row))).size() == 1)
            << out.join('\n').toStdString();
        EXPECT_TRUE(sims[std::size_t(row - 1)]->TraceLines().isEmpty());
    }
    const int lines = LineCount("data.txt");
    EXPECT_TRUE(lines == 0 || lines == 400000) << lines;
    EXPECT_EQ(LineCount("backup.txt"), lines);
    for (const auto& sim : sims)
        EXPECT_FALSE(sim->TraceLines().contains("set 13"));
}

} // namespace

namespace {

// The ledger view names what the ledger knows of the reader, after the transfers that filled it,
// and only reads: nothing is contacted.
TEST_F(OrveloAktarTest, LedgerShowsWhatWasDeliveredForAReaderByItsOrderNumber)
{
    auto sim = StartSim({"--users", "3", "--records", "12"});
    WriteSettings({sim->Port()}, false);
    // Before any transfer, the ledger reports that it has nothing yet.
    const QString none = Run({"--settings", Ini(), "ledger", "--reader", "1"}).out;
    EXPECT_TRUE(none.contains("no delivery ledger yet")) << none.toStdString();

    ASSERT_EQ(Run({"--settings", Ini(), "transfer"}).exitCode, 0);
    // The second transfer finds nothing new, so the ledger should show 2 deliveries, a total of 12
    // records and a last delivery with 0 written and 0 skipped.
    const TRun second = Run({"--settings", Ini(), "transfer"});
    ASSERT_EQ(second.exitCode, 0);
    // The trace length is taken here, so the check after the ledger run shows that reading the
    // ledger sent no request.
    const int calls = int(sim->TraceLines().size());

    const TRun ledger = Run({"--settings", Ini(), "ledger", "--reader", "1"});
    EXPECT_EQ(ledger.exitCode, 0) << ledger.err.toStdString();
    EXPECT_TRUE(ledger.out.contains("records delivered: 12\n")) << ledger.out.toStdString();
    EXPECT_TRUE(ledger.out.contains("deliveries: 2\n")) << ledger.out.toStdString();
    EXPECT_TRUE(ledger.out.contains(", 0 written, 0 skipped\n")) << ledger.out.toStdString();
    EXPECT_TRUE(ledger.out.contains("delivered through record number: 12\n")) << ledger.out.toStdString();
    EXPECT_TRUE(ledger.out.contains("serial number: OS")) << ledger.out.toStdString();
    EXPECT_EQ(sim->TraceLines().size(), calls);

    // Leaving out --reader, or naming an order number the settings do not list, is refused with
    // exit 2.
    for (const QStringList& args : {QStringList{"ledger"}, QStringList{"ledger", "--reader", "2"}})
        EXPECT_EQ(Run(QStringList{"--settings", Ini()} + args).exitCode, 2) << args.join(' ').toStdString();
}

} // namespace
