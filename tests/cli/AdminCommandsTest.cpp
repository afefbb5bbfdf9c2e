// orvelo-aktar status and logs as processes against reader-sim: what they print, their exit codes,
// and that reading a log leaves the terminal's records as they were.
#include "core/SettingsFile.h"
#include "tests/cli/AktarProcess.h"
#include "tests/support/FrameRelay.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class AdminCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A temporary folder that cannot be made leaves nowhere for t.ini, so the test stops here.
        ASSERT_TRUE(dir.isValid());
        // Two simulated terminals with 4 users each: sims[0] holds 25 attendance records and
        // sims[1] holds 10, which is where the later hisGLogCount=25, hisGLogCount=10 and the 26
        // CSV rows come from.
        for (int records : {25, 10})
            sims.push_back(StartSim({"--users", "4", "--records", QString::number(records)}));
        ASSERT_FALSE(HasFailure());
        // A local port with nothing listening, so a reader pointed at it is reported as not
        // reachable.
        closedPort = UnusedLocalPort();
    }

    // Replaces the readers in t.ini with one local reader per port, numbered 1, 2, … in the order
    // given, so the order of ports is the order number each reader gets in the output.
    void WriteSettings(const QList<int>& ports)
    {
        TSettingsFile file(dir.filePath("t.ini"), dir.path() + '/');
        file.Save(WithLocalReaders(file, ports));
    }

    // The two prepends leave the arguments as "--settings <t.ini> …", since the later prepend goes
    // in front.
    TRun Run(QStringList args)
    {
        args.prepend(dir.filePath("t.ini"));
        args.prepend("--settings");
        return RunAktar(args);
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<TSimProcess>> sims;
    int closedPort = 0;
};

TEST_F(AdminCommandsTest, StatusOfTwoLiveReadersAndOneThatIsDown)
{
    WriteSettings({sims[0]->Port(), sims[1]->Port(), closedPort});
    const TRun text = Run({"status"});
    // One of the three readers is down, so status ends with 1 instead of 0.
    EXPECT_EQ(text.exitCode, 1) << text.err.toStdString();
    // Without the password-0 notices (WeakPasswordIsNamed).
    const QStringList lines =
        text.out.split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^(?!.*\tnotice: )"));
    ASSERT_EQ(lines.size(), 3) << text.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("1\t127.0.0.1:%1\treachable\tmodel=TQC5080\t").arg(sims[0]->Port())));
    EXPECT_TRUE(lines[0].contains(QRegularExpression("\tmac=[0-9A-F]{12}\tclockOffset=-?[0-9]+\t")));
    EXPECT_TRUE(lines[0].contains("\tuserCount=4\t") && lines[0].contains("\thisGLogCount=25"));
    EXPECT_TRUE(lines[1].contains("\thisGLogCount=10"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("3\t127.0.0.1:%1\tnot reachable: ").arg(closedPort)));

    // The same status as a JSON array, one object per reader in order number, still ending with 1.
    const TRun json = Run({"status", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonArray readers = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(readers.size(), 3);
    EXPECT_TRUE(readers[0]["reachable"].toBool());
    EXPECT_EQ(readers[1]["counters"]["hisGLogCount"].toInt(), 10);
    EXPECT_EQ(readers[1]["model"].toString(), "TQC5080");
    EXPECT_FALSE(readers[2]["reachable"].toBool());
    EXPECT_FALSE(readers[2]["reason"].toString().isEmpty());

    // With only the two live readers every one answers, so plain status ends with 0; the test
    // expects 2 from status --verbose.
    WriteSettings({sims[0]->Port(), sims[1]->Port()});
    EXPECT_EQ(Run({"status"}).exitCode, 0);
    EXPECT_EQ(Run({"status", "--verbose"}).exitCode, 2);
}

// A terminal whose first SYN is lost answers the second, a second later: well within the connect
// timeout, so it counts as reachable.
TEST_F(AdminCommandsTest, ATerminalThatAnswersItsSecondSynIsReachable)
{
    // A relay in front of sims[0] whose accepting is held back as AcceptLate(300) sets; the
    // reader's line names the relay's port, not the simulator's.
    TFrameRelay late(sims[0]->Port());
    late.AcceptLate(300);
    QString error;
    ASSERT_TRUE(late.Start(error)) << error.toStdString();
    WriteSettings({late.Port()});
    const TRun run = Run({"status"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("1\t127.0.0.1:%1\treachable\t").arg(late.Port())))
        << run.out.toStdString();
}

TEST_F(AdminCommandsTest, WeakPasswordIsNamedForEveryReaderThatHasIt)
{
    TSettingsFile file(dir.filePath("t.ini"), dir.path() + '/');
    TSettings settings = WithLocalReaders(file, {sims[0]->Port(), closedPort, closedPort});
    // Only reader 2 gets a password other than the one WithLocalReaders gives; the expectations
    // below show readers 1 and 3 keep password 0.
    settings.readers[1].Sifre = 12;
    file.Save(settings);
    const QString notice = "password 0: anyone on the network can act as the program towards this terminal";

    const QStringList lines = Run({"status"}).out.split('\n', Qt::SkipEmptyParts);
    // Five lines: reader 1's status and notice, reader 2's status, then reader 3's status and
    // notice.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("1\t127.0.0.1:%1\tnotice: %2").arg(sims[0]->Port()).arg(notice)));
    EXPECT_TRUE(lines[2].startsWith("2\t") && lines[2].contains("not reachable"));
    // Named whether the reader answers or not: the setting itself is the weakness.
    EXPECT_TRUE(
        lines[4].startsWith(QStringLiteral("3\t127.0.0.1:%1\tnotice: %2").arg(closedPort).arg(notice)));

    const QJsonArray readers = QJsonDocument::fromJson(Run({"status", "--json"}).out.toUtf8()).array();
    ASSERT_EQ(readers.size(), 3);
    EXPECT_TRUE(readers[0]["weakPasswordNotice"].toString().startsWith(notice));
    // Reader 2, with password 12, has a null notice in the JSON.
    EXPECT_TRUE(readers[1]["weakPasswordNotice"].isNull());
    EXPECT_TRUE(readers[2]["weakPasswordNotice"].toString().startsWith(notice));
}

TEST_F(AdminCommandsTest, LogsAsCsvAndNothingCleared)
{
    WriteSettings({sims[0]->Port(), closedPort});
    const TRun all = Run({"logs", "--reader", "1", "--all", "--from", "2000-01-01", "--to", "2100-12-31"});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    QStringList rows = all.out.split("\r\n");
    // Splitting on CRLF leaves an empty last piece only when the output ends with CRLF.
    ASSERT_EQ(rows.takeLast(), "") << "every row ends with CRLF";
    // The header plus the 25 records of sims[0].
    ASSERT_EQ(rows.size(), 26);
    EXPECT_EQ(rows[0], "SN,Device No.,User ID,Verify Mode,Action,Datetime");
    const QRegularExpression row("^(\\d+),1,\\d+,[A-Za-z ]*,\\d+,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    for (int i = 1; i < rows.size(); ++i) {
        const auto match = row.match(rows[i]);
        ASSERT_TRUE(match.hasMatch()) << rows[i].toStdString();
        // The SN column counts the rows 1, 2, … in the order they are printed.
        EXPECT_EQ(match.captured(1).toInt(), i);
    }

    // The default: new records of the last month. Reading them twice gives the same rows, since
    // nothing moves the terminal's new-record position.
    const TRun recent = Run({"logs", "--reader", "1"});
    ASSERT_EQ(recent.exitCode, 0);
    const QDate monthBack = QDate::currentDate().addMonths(-1);
    // mid(1) drops the header row; SkipEmptyParts drops the piece after the last CRLF.
    const QStringList recentRows = recent.out.split("\r\n", Qt::SkipEmptyParts).mid(1);
    for (const QString& line : recentRows)
        EXPECT_GE(QDate::fromString(line.section(',', 5).left(10), "yyyy-MM-dd"), monthBack)
            << line.toStdString();
    EXPECT_EQ(Run({"logs", "--reader", "1"}).out, recent.out);
    // gLogCount is still 25 after three reads, so reading left the terminal's records as they
    // were.
    EXPECT_TRUE(Run({"status"}).out.contains("\tgLogCount=25\t"));

    const TRun slog =
        Run({"logs", "--reader", "1", "--slog", "--all", "--from", "2000-01-01", "--to", "2100-12-31"});
    EXPECT_EQ(slog.exitCode, 0);
    EXPECT_TRUE(slog.out.startsWith("SN,Administrator ID,User ID,Operation,Enroll,Datetime\r\n"));

    const TRun down = Run({"logs", "--reader", "2"});
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_TRUE(down.out.isEmpty());
    // The error for the unreachable reader names its port.
    EXPECT_TRUE(down.err.contains(QString::number(closedPort)));

    // Dates the terminal's date bytes cannot hold are refused before anything is sent.
    const int requestsBefore = sims[0]->TraceLines().size();
    const struct
    {
        const char* from;
        const char* to;
        int exitCode;
    } dates[] = {
        {"1999-12-31", "2024-01-01", 2},
        {"2000-01-01", "2255-12-31", 0},
        {"2000-01-01", "2256-01-01", 2},
    };
    for (const auto& d : dates) {
        const TRun run = Run({"logs", "--reader", "1", "--all", "--from", d.from, "--to", d.to});
        EXPECT_EQ(run.exitCode, d.exitCode) << d.from << ' ' << d.to << ' ' << run.err.toStdString();
        if (d.exitCode == 2) {
            EXPECT_TRUE(run.err.contains("2000-01-01 to 2255-12-31")) << run.err.toStdString();
            EXPECT_TRUE(run.out.isEmpty());
        }
    }
    // The middle case, inside the span, did send requests.
    EXPECT_GT(sims[0]->TraceLines().size(), requestsBefore) << "the accepted range was read";
    const int requestsAfter = sims[0]->TraceLines().size();
    // A --from before 2000 without --to is refused too, and the trace shows nothing was sent.
    EXPECT_EQ(Run({"logs", "--reader", "1", "--from", "1998-09-15"}).exitCode, 2);
    EXPECT_EQ(sims[0]->TraceLines().size(), requestsAfter) << "a refused date sends nothing";

    // --reader is the order number the grid shows; one no reader has is refused naming those there are.
    const TRun unknown = Run({"logs", "--reader", "3"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("the order numbers are 1, 2")) << unknown.err.toStdString();
    // users export checks --reader the same way, giving the same list of order numbers.
    const TRun unknownUser = Run({"users", "export", "--reader", "7", dir.filePath("u.json")});
    EXPECT_EQ(unknownUser.exitCode, 2);
    EXPECT_TRUE(unknownUser.err.contains("the order numbers are 1, 2")) << unknownUser.err.toStdString();

    // Each ends with 2: no --reader, a reader number that does not exist, month 13, and --clear.
    for (const QStringList& usage : {QStringList{"logs"}, QStringList{"logs", "--reader", "3"},
                                     QStringList{"logs", "--reader", "1", "--from", "2024-13-01"},
                                     QStringList{"logs", "--reader", "1", "--clear"}})
        EXPECT_EQ(Run(usage).exitCode, 2) << usage.join(' ').toStdString();
}

} // namespace

namespace {

// Every command that logs in says why it could not, naming the reader: a host at the reader's
// address that cannot prove the password is told apart from a terminal that is switched off.
TEST(LoginErrorReporting, EveryCommandSaysWhyTheConnectionDidNotOpen)
{
    // A simulator that answers as an impostor at the reader's address.
    const auto impostor = StartSim({QStringLiteral("--impostor")});
    ASSERT_FALSE(HasFailure());
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("t.ini"));
    TSettingsFile file(ini, dir.path() + QLatin1Char('/'));
    // Reader 1 is the impostor; reader 2 is a port with nothing listening.
    file.Save(WithLocalReaders(file, {impostor->Port(), UnusedLocalPort()}));
    const QString proof =
        QStringLiteral("Terminal 127.0.0.1:%1: the terminal proof failed").arg(impostor->Port());
    // Each case pairs a command with the texts it must print; the loop below checks them.
    const struct
    {
        QStringList args;
        QStringList says; // what standard output and error hold together
    } cases[] = {
        {{"status"}, {proof, "another host posing as the terminal at its address", "no connection"}},
        {{"clock"}, {proof, "no connection"}},
        {{"logs", "--reader", "1"}, {"reader 1 (", proof}},
        {{"logs", "--reader", "2"},
         {"reader 2 (", "the connection did not open: Terminal 127.0.0.1:", "no connection"}},
        {{"users", "export", "--reader", "1", dir.filePath("u.fpt")}, {"reader 1 (", proof}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Standard output and error are checked together, since a command may report on either.
        const TRun run = RunAktar(QStringList{"--settings", ini} + c.args);
        EXPECT_NE(run.exitCode, 0);
        for (const QString& text : c.says)
            EXPECT_TRUE((run.out + run.err).contains(text)) << (run.out + run.err).toStdString();
    }
    // The impostor's trace stays empty: no command got past the failed proof to send it a request.
    EXPECT_TRUE(impostor->TraceLines().isEmpty());
}

} // namespace
