// A site visited side by side: whatever order the visits end in, the files are those of a run one
// reader after another, each reader's lines together and in list order, every live record once, and
// every reader that failed named with its reason.
#include "core/Environment.h"
#include "delivery/DeliveryLedger.h"
#include "kavrin_devices/wire/WireClient.h"
#include "tests/support/FrameRelay.h"
#include "tests/support/SimProcess.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/AttendanceTransfer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <vector>

namespace {

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ledger's deliveries of the transfer file in the given state ("open" or "done").
int Deliveries(const QString& transferFile, const char* state)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(TDeliveryLedger::LedgerFileFor(transferFile)).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM delivery WHERE state = ?", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(statement, 1, state, -1, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

class SiteTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The silent reader is given up after the reply timeout; short, and every wait bounded.
        Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(1000, 2000);
        TEnvironment::ResetForTesting();
    }
    void TearDown() override { Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(0, 0); }

    // A run over the readers into files of a folder of their own.
    TRecordingReport Transfer(const std::vector<TReader>& readers, int parallel, const QTemporaryDir& into)
    {
        TRecordingReport report;
        Transfer(readers, parallel, into, report);
        return report;
    }
    void Transfer(const std::vector<TReader>& readers, int parallel, const QTemporaryDir& into,
                  TRecordingReport& report)
    {
        TTransferOptions options;
        options.newRecords = true;
        options.erase = false;
        options.transferFile = into.filePath("data.txt");
        options.backupFile = into.filePath("backup.txt");
        options.parallel = parallel;
        TAttendanceTransfer transfer(readers, options, report);
        transfer.Run();
    }
};

TEST_F(SiteTransferTest, FilesAreThoseOfOneReaderAfterAnotherWhateverTheParallelism)
{
    // Live, silent at login, switched off, trickling its log, live, live.
    struct TSiteReader
    {
        QStringList args; // empty: nothing listens on its port
        int records;      // lines it must give; 0 for a reader that fails
        const char* why;  // what its failure names
    };
    const std::vector<TSiteReader> site = {
        {{"--users", "5", "--records", "30"}, 30, ""},
        {{"--stall-hello"}, 0, "no answer within 2000 ms"},
        {{}, 0, "no connection"},
        {{"--users", "3", "--records", "12", "--trickle-after", "4", "1"}, 12, ""},
        {{"--users", "4", "--records", "20"}, 20, ""},
        {{"--users", "2", "--records", "7"}, 7, ""},
    };
    std::vector<std::unique_ptr<TSimProcess>> sims;
    std::vector<TReader> readers;
    for (const TSiteReader& r : site) {
        int port = 0;
        if (r.args.isEmpty()) {
            sims.push_back(nullptr);
            port = UnusedLocalPort();
        } else {
            sims.push_back(StartSim(r.args));
            ASSERT_FALSE(HasFailure());
            port = sims.back()->Port();
        }
        readers.push_back(LocalReader(port, int(readers.size()) + 1));
    }

    QByteArray oneByOne;
    for (int parallel : {1, 4, 8}) {
        SCOPED_TRACE(parallel);
        QTemporaryDir into;
        const TRecordingReport report = Transfer(readers, parallel, into);
        const QByteArray data = FileBytes(into.filePath("data.txt"));
        EXPECT_EQ(FileBytes(into.filePath("backup.txt")), data);
        if (parallel == 1)
            oneByOne = data;
        else
            EXPECT_EQ(data, oneByOne) << "the files differ from a run one reader after another";

        // Each reader's lines together, readers in list order, every live record once.
        const QList<QByteArray> lines = TransferLines(into.filePath("data.txt"));
        std::vector<int> perReader(site.size(), 0);
        int last = 0;
        for (const QByteArray& line : lines) {
            const int reader = line.left(3).toInt();
            EXPECT_GE(reader, last) << "a reader's lines are not together in list order";
            last = reader;
            ++perReader[std::size_t(reader - 1)];
        }
        EXPECT_EQ(QSet<QByteArray>(lines.begin(), lines.end()).size(), lines.size()) << "a line twice";
        for (std::size_t i = 0; i < site.size(); ++i) {
            const int row = int(i) + 1;
            EXPECT_EQ(perReader[i], site[i].records) << "reader " << row;
            if (site[i].records > 0) {
                EXPECT_EQ(report.statuses.value(row), "Ok.") << report.problems.value(row).toStdString();
            } else {
                EXPECT_EQ(report.statuses.value(row), "Fail") << row;
                EXPECT_TRUE(report.problems.value(row).contains(QLatin1String(site[i].why)))
                    << row << ": " << report.problems.value(row).toStdString();
            }
        }
        // The grid's row goes through the readers in list order, and the log pane ends on the last.
        EXPECT_EQ(report.rows, QList<int>({1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(report.log.startsWith("006,")) << report.log.left(40).constData();
        // Every live reader's delivery is done by the end of the run, whether it finished itself or
        // the next reader's began by finishing it; none is left for the next run to settle.
        EXPECT_EQ(Deliveries(into.filePath("data.txt"), "open"), 0);
        EXPECT_EQ(Deliveries(into.filePath("data.txt"), "done"), 4);
    }
}

// With two visits side by side, the readers after them are logged in to while they download, so
// that a silent terminal late in the list spends its timeout meanwhile; nothing is asked of them and
// they are not marked busy before their own visits. One visit at a time logs in to each reader in
// its turn only.
TEST_F(SiteTransferTest, ReadersAfterThoseVisitedAreLoggedInToAheadAndNothingMore)
{
    // What the third terminal had seen when each of the first two readers ended.
    class TWatchingReport : public TRecordingReport
    {
    public:
        TWatchingReport(const TFrameRelay& relay, const TSimProcess& sim) : m_relay(relay), m_sim(sim) {}
        void SetStatus(int row, const QString& text) override
        {
            if (row <= 2) {
                loggedIn << !m_relay.Captured(TFrameRelay::TDirection::ToTerminal).isEmpty();
                asked << m_sim.TraceLines();
            }
            TRecordingReport::SetStatus(row, text);
        }
        QList<bool> loggedIn;
        QList<QStringList> asked;

    private:
        const TFrameRelay& m_relay;
        const TSimProcess& m_sim;
    };

    for (int parallel : {2, 1}) {
        SCOPED_TRACE(parallel);
        // Two readers that trickle their logs hold both visits well beyond a login.
        auto first = StartSim({"--users", "3", "--records", "20", "--trickle-after", "4", "1"});
        auto second = StartSim({"--users", "3", "--records", "20", "--trickle-after", "4", "1"});
        auto third = StartSim({"--users", "2", "--records", "5"});
        auto silent = StartSim({"--stall-hello"});
        ASSERT_TRUE(first->Running() && second->Running() && third->Running() && silent->Running());
        TFrameRelay relay(third->Port());
        QString error;
        ASSERT_TRUE(relay.Start(error)) << error.toStdString();
        const std::vector<TReader> readers = {LocalReader(first->Port(), 1), LocalReader(second->Port(), 2),
                                              LocalReader(relay.Port(), 3), LocalReader(silent->Port(), 4)};
        QTemporaryDir into;
        TWatchingReport report(relay, *third);
        Transfer(readers, parallel, into, report);

        for (int row : {1, 2, 3})
            EXPECT_EQ(report.statuses.value(row), "Ok.")
                << row << ": " << report.problems.value(row).toStdString();
        EXPECT_EQ(report.statuses.value(4), "Fail");
        EXPECT_TRUE(report.problems.value(4).contains("no answer within 2000 ms"))
            << report.problems.value(4).toStdString();
        EXPECT_EQ(TransferLines(into.filePath("data.txt")).size(), 45);
        EXPECT_EQ(third->TraceLines().count("set 16 busy"), 1);

        ASSERT_EQ(report.loggedIn.size(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(report.loggedIn[i], parallel > 1) << "reader " << i + 1 << " ended";
        // Until the first of them ends, both visits are taken: the third terminal's visit starts
        // only then, and may be under way before the other one ends.
        EXPECT_EQ(report.asked[0], QStringList()) << "the third terminal was asked before its visit";
        if (parallel == 1) {
            EXPECT_EQ(report.asked[1], QStringList()) << "the third terminal was asked before its visit";
        }
    }
}

// A reader whose records do not fit among those in flight leaves its terminal idle while it waits
// for room: marked busy, the terminal would refuse its users' punches while the others download.
TEST_F(SiteTransferTest, AReaderWaitingForRoomLeavesItsTerminalIdleMeanwhile)
{
    // What the second terminal had been asked when the first reader ended, its records still held.
    class TWatchingReport : public TRecordingReport
    {
    public:
        explicit TWatchingReport(const TSimProcess& sim) : m_sim(sim) {}
        void SetStatus(int row, const QString& text) override
        {
            if (row == 1)
                askedWhenFirstEnded = m_sim.TraceLines();
            TRecordingReport::SetStatus(row, text);
        }
        QStringList askedWhenFirstEnded;

    private:
        const TSimProcess& m_sim;
    };

    // The first reader has room for its records at once and trickles its log; the second, whose
    // replies trickle from its count on, asks for room after it and waits for it well beyond that.
    auto first = StartSim({"--users", "3", "--records", "20", "--trickle-after", "6", "1"});
    auto second = StartSim({"--users", "3", "--records", "20", "--trickle-after", "3", "1"});
    ASSERT_TRUE(first->Running() && second->Running());
    QTemporaryDir into;
    TTransferOptions options;
    options.transferFile = into.filePath("data.txt");
    options.backupFile = into.filePath("backup.txt");
    options.parallel = 2;
    options.recordsInFlightLimit = 30; // the two readers' 40 records do not fit at once
    TWatchingReport report(*second);
    TAttendanceTransfer transfer({LocalReader(first->Port(), 1), LocalReader(second->Port(), 2)}, options,
                                 report);
    transfer.Run();

    for (int row : {1, 2})
        EXPECT_EQ(report.statuses.value(row), "Ok.")
            << row << ": " << report.problems.value(row).toStdString();
    EXPECT_EQ(TransferLines(into.filePath("data.txt")).size(), 40);
    const QStringList marked = report.askedWhenFirstEnded.filter("set 16");
    ASSERT_FALSE(marked.isEmpty()) << "the second reader was not visited side by side";
    EXPECT_EQ(marked.last(), "set 16 idle") << "the terminal was held busy while it waited: "
                                            << report.askedWhenFirstEnded.join(" | ").toStdString();
    // Marked busy and counted again once there was room; then downloaded and marked idle.
    const QStringList all = second->TraceLines();
    EXPECT_EQ(all.count("set 16 busy"), 2) << all.join(" | ").toStdString();
    EXPECT_EQ(all.last(), "set 16 idle");
}

// Two rows with one address and port: one terminal, visited once and its records written once,
// however many visits run side by side.
TEST_F(SiteTransferTest, ATerminalListedTwiceIsVisitedAndWrittenOnce)
{
    auto sim = StartSim({"--users", "3", "--records", "9"});
    auto other = StartSim({"--users", "2", "--records", "4"});
    const std::vector<TReader> readers = {LocalReader(sim->Port(), 1), LocalReader(other->Port(), 2),
                                          LocalReader(sim->Port(), 3)};
    QTemporaryDir into;
    const TRecordingReport report = Transfer(readers, 4, into);
    EXPECT_EQ(report.statuses.value(1), "Ok.");
    EXPECT_EQ(report.statuses.value(2), "Ok.");
    EXPECT_EQ(report.statuses.value(3), "Fail");
    EXPECT_TRUE(report.problems.value(3).contains("the same terminal"))
        << report.problems.value(3).toStdString();
    EXPECT_TRUE(report.problems.value(3).contains("as reader 1")) << report.problems.value(3).toStdString();
    EXPECT_EQ(sim->TraceLines().count("get 13"), 1) << "the terminal was visited twice";
    const QList<QByteArray> lines = TransferLines(into.filePath("data.txt"));
    EXPECT_EQ(lines.size(), 13);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("003,"); }),
        0);
}

} // namespace
