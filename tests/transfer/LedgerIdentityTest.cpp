// A record is written once because it is the same record, never because another one looks like it:
// equal punches after an erase, clocks far ahead, records another client marked read and a
// renumbered terminal, each over real reader-sims and orvelo-aktar runs; and the ledger files of
// the earlier program, read and brought to the present form.
#include "core/SettingsFile.h"
#include "delivery/DeliveryLedger.h"
#include "delivery/OutputFiles.h"
#include "delivery/TransferLine.h"
#include "device/ReaderConnection.h"
#include "device/TerminalDates.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "simulator/TerminalModel.h"
#include "tests/cli/AktarProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/transfer/TransferTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sqlite3.h>
#include <sys/file.h>

namespace {

using namespace Kavrin_Devices_TLB;

QDateTime At(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// A line reduced to its digits, so that lines compare whatever the regional separators.
QByteArray Digits(const QByteArray& line)
{
    QByteArray digits;
    for (char c : line) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return digits;
}

QList<QByteArray> SortedDigits(const QList<QByteArray>& lines)
{
    QList<QByteArray> digits;
    for (const QByteArray& line : lines)
        digits << Digits(line);
    std::sort(digits.begin(), digits.end());
    return digits;
}

// One terminal through a scene: every record it ever held (by its number), and orvelo-aktar runs
// on the transfer and backup files of the test's folder.
class LedgerIdentityScene : public ::testing::Test
{
public:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void Start(const QStringList& args = {})
    {
        sim = StartSim(QStringList{"--state", dir.filePath("terminal.state")} + args);
    }
    // The terminal's stored state changed while it is off, as its own users would change it.
    void WhileOff(const std::function<void(TTerminalModel&)>& change)
    {
        if (sim) {
            ASSERT_TRUE(sim->Stop());
        }
        TTerminalModel model;
        QString error;
        const QString state = dir.filePath("terminal.state");
        ASSERT_TRUE(!QFile::exists(state) || model.LoadState(state, &error)) << error.toStdString();
        change(model);
        ASSERT_TRUE(model.SaveState(state, &error)) << error.toStdString();
        Start();
    }
    TReader Reader() const
    {
        TReader reader = LocalReader(sim->Port());
        reader.CihazNo = deviceNo;
        return reader;
    }
    // Every record the terminal holds, as its line's digits, noted by number; how many it holds.
    int Collect()
    {
        TTq5080DeviceConnection connection;
        TTq5080Tools tools;
        IDevice device;
        const TReader reader = Reader();
        TReaderConnection::ConfigureDevice(device, reader);
        EXPECT_GT(connection.Open(device), 0);
        ByteArray selector = LogSelector(false, false);
        ByteArray range = TransferLogDateRange();
        EXPECT_TRUE(connection.GetProperty(DeviceProperty::GLog, selector, device, range));
        const std::vector<IRecordExt> records = tools.BytesToGLogRecords(range);
        for (const IRecordExt& r : records) {
            EXPECT_NE(r.RecordNo, 0u);
            held[r.RecordNo] = Digits(FormatTransferLine(reader.SiraNo, r.UserID.toLongLong(),
                                                         FormatRecordClock(r.Clock, '/', ':')));
        }
        connection.Close();
        return int(records.size());
    }
    // orvelo-aktar on the terminal as it is now.
    TRun Aktar(const QStringList& command, bool erase = false)
    {
        TSettingsFile file(dir.filePath("aktar.ini"), dir.path() + '/');
        TSettings settings = WithLocalReaders(file, {sim->Port()});
        settings.readers[0].CihazNo = deviceNo;
        settings.scSil = erase;
        file.Save(settings);
        return RunAktar(QStringList{"--settings", file.FileName()} + command);
    }
    // One orvelo-aktar transfer; afterwards both files hold every record ever held exactly once.
    TRun Transfer(bool erase, bool all = false)
    {
        Collect();
        const TRun run = Aktar(all ? QStringList{"transfer", "--all"} : QStringList{"transfer"}, erase);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
        if (!all)
            ExpectEveryRecordOnce();
        return run;
    }
    void ExpectEveryRecordOnce()
    {
        QList<QByteArray> expected;
        for (const auto& [number, digits] : held)
            expected << digits;
        std::sort(expected.begin(), expected.end());
        const QList<QByteArray> lines = TransferLines(dir.filePath("data.txt"));
        EXPECT_EQ(SortedDigits(lines), expected) << "lines written do not match the records held";
        EXPECT_EQ(TransferLines(dir.filePath("backup.txt")), lines);
    }
    // The clean run that ends every scene: with the erase, nothing stays on the terminal, and the
    // files hold every record it ever held once.
    void Finish()
    {
        Transfer(true);
        EXPECT_EQ(Collect(), 0) << "records left on the terminal";
        ExpectEveryRecordOnce();
    }

    QTemporaryDir dir;
    std::unique_ptr<TSimProcess> sim;
    std::map<quint32, QByteArray> held;
    int deviceNo = 1;
};

struct TSceneCase
{
    const char* name;
    std::function<void(LedgerIdentityScene&)> play;
};

class LedgerIdentityTest : public LedgerIdentityScene, public ::testing::WithParamInterface<TSceneCase>
{
};

TEST_P(LedgerIdentityTest, EveryRecordReachesBothFilesOnce)
{
    GetParam().play(*this);
    if (!HasFatalFailure())
        Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, LedgerIdentityTest,
    ::testing::Values(
        // After the erase the terminal's clock is set back and the same user punches at the same
        // second again: a new record, not the one delivered.
        TSceneCase{"EqualPunchAfterAnEraseAndAClockSetBack",
                   [](LedgerIdentityScene& s) {
                       s.WhileOff([](TTerminalModel& m) { m.AddPunch("7", At(2030, 1, 1, 8, 0, 0)); });
                       s.Transfer(true);
                       s.WhileOff([](TTerminalModel& m) { m.AddPunch("7", At(2030, 1, 1, 8, 0, 0)); });
                       s.Transfer(true);
                   }},
        // Clocks far ahead, to the terminal's last second: each record its own.
        TSceneCase{"ClocksUpTo2255",
                   [](LedgerIdentityScene& s) {
                       s.WhileOff([](TTerminalModel& m) {
                           m.AddPunch("7", At(2200, 1, 1, 8, 0, 0));
                           m.AddPunch("8", At(2255, 12, 31, 23, 59, 58));
                       });
                       s.Transfer(false);
                       s.WhileOff([](TTerminalModel& m) {
                           m.AddPunch("7", At(2200, 1, 1, 8, 0, 1));
                           m.AddPunch("8", At(2255, 12, 31, 23, 59, 59));
                       });
                       s.Transfer(false);
                   }},
        // Another client read the log and moved the new-record position to its end: a
        // new-records run without erase still delivers every record.
        TSceneCase{"MarkedReadByAnotherClient",
                   [](LedgerIdentityScene& s) {
                       s.Start({"--users", "9", "--records", "300"});
                       TTq5080DeviceConnection connection;
                       IDevice device;
                       TReaderConnection::ConfigureDevice(device, s.Reader());
                       ASSERT_GT(connection.Open(device), 0);
                       ByteArray selector = LogSelector(true, true);
                       ByteArray range = TransferLogDateRange();
                       ASSERT_TRUE(connection.GetProperty(DeviceProperty::GLog, selector, device, range));
                       connection.Close();
                       s.Transfer(false);
                       s.Transfer(false);
                   }},
        // The terminal gets another device number (on the terminal and in the reader's settings):
        // the same terminal to the ledger, by its serial number.
        TSceneCase{"Renumbered",
                   [](LedgerIdentityScene& s) {
                       s.Start({"--users", "9", "--records", "50"});
                       s.Transfer(false);
                       TTq5080DeviceConnection connection;
                       IDevice device;
                       TReaderConnection::ConfigureDevice(device, s.Reader());
                       ASSERT_GT(connection.Open(device), 0);
                       ByteArray extraProperty = NewByteArray(LogSelectorSize);
                       ByteArray value(8, 0);
                       qToLittleEndian<qint32>(21, value.data());
                       qToLittleEndian<qint32>(2, value.data() + 4);
                       ASSERT_TRUE(
                           connection.SetProperty(DeviceProperty::Parameter, extraProperty, device, value));
                       connection.Close();
                       s.deviceNo = 2;
                       s.WhileOff([](TTerminalModel& m) { m.AddPunch("3", At(2031, 5, 5, 9, 0, 0)); });
                       s.Transfer(false);
                   }}),
    [](const ::testing::TestParamInfo<TSceneCase>& param) { return std::string(param.param.name); });

// The ledger lost or damaged beside files that hold lines already: the run refuses, names the
// ledger and the command that rebuilds it, and writes nothing; rebuilt from the backup, the next
// runs write nothing twice.
struct TLostLedgerCase
{
    const char* name;
    std::function<void(const QString& ledger)> spoil;
    const char* says;
};

class LostLedgerTest : public LedgerIdentityScene, public ::testing::WithParamInterface<TLostLedgerCase>
{
};

TEST_P(LostLedgerTest, TheRunRefusesAndTheRebuiltLedgerDoublesNothing)
{
    Start({"--users", "9", "--records", "40"});
    Transfer(false);
    const QString ledger = TDeliveryLedger::LedgerFileFor(dir.filePath("data.txt"));
    EXPECT_FALSE(QFile::exists(ledger + "-wal")) << "the ledger is left in two files";
    GetParam().spoil(ledger);
    WhileOff([](TTerminalModel& m) { m.AddPunch("4", At(2031, 1, 1, 9, 0, 0)); });

    const TRun refused = Aktar({"transfer"}, true);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(GetParam().says) && refused.err.contains(ledger) &&
                refused.err.contains("ledger --rebuild"))
        << refused.err.toStdString();
    EXPECT_EQ(TransferLines(dir.filePath("data.txt")).size(), 40) << "written although refused";
    EXPECT_EQ(Collect(), 41) << "erased although refused";

    const TRun rebuilt = Aktar({"ledger", "--rebuild"});
    EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.err.toStdString();
    EXPECT_TRUE(rebuilt.out.contains("from the 40 lines of the backup file")) << rebuilt.out.toStdString();
    Transfer(false);
    Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Ledgers, LostLedgerTest,
    ::testing::Values(TLostLedgerCase{"Deleted", [](const QString& ledger) { QFile::remove(ledger); },
                                      "is missing"},
                      TLostLedgerCase{"TruncatedToNothing",
                                      [](const QString& ledger) { QFile::resize(ledger, 0); }, "is empty"},
                      TLostLedgerCase{"Damaged",
                                      [](const QString& ledger) {
                                          QFile file(ledger);
                                          ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                                          file.write(QByteArray(16, 'x')); // the header
                                      },
                                      "is damaged"}),
    [](const ::testing::TestParamInfo<TLostLedgerCase>& param) { return std::string(param.param.name); });

// Killed after the first reader's lines reached both files and before the ledger marked its delivery
// done; the payroll side then takes the transfer file. Settling goes by the backup: the lines went
// with the file and are not written to the new one again; and the first reader is told, not the
// next one.
TEST_F(LedgerIdentityScene, ATransferFileTakenAfterAKilledRunGetsNoLineTwice)
{
    Start({"--users", "9", "--records", "30"});
    Collect();
    auto second = StartSim({"--users", "4", "--records", "10"});
    TSettingsFile file(dir.filePath("aktar.ini"), dir.path() + '/');
    TSettings settings = WithLocalReaders(file, {sim->Port(), second->Port()});
    settings.scSil = true;
    file.Save(settings);
    QProcess killed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", FindExe("fault_shim.so"));
    env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
    env.insert("FAULT_CALL", "write");
    env.insert("FAULT_PATH", ".ledger-journal");
    env.insert("FAULT_ARM", "fsync:/backup.txt");
    killed.setProcessEnvironment(env);
    killed.start(FindExe("orvelo-aktar"), {"--settings", file.FileName(), "transfer"});
    ASSERT_TRUE(killed.waitForFinished(60000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit) << killed.readAllStandardError().toStdString();
    ASSERT_TRUE(QFile::rename(dir.filePath("data.txt"), dir.filePath("taken.txt")));

    const TRun again = RunAktar({"--settings", file.FileName(), "transfer"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(
        again.out.contains(
            QStringLiteral("1\t127.0.0.1:%1\tnote\tbefore this run: the transfer file").arg(sim->Port())) &&
        again.out.contains("the payroll side took them"))
        << again.out.toStdString();
    const QList<QByteArray> taken = TransferLines(dir.filePath("taken.txt"));
    EXPECT_EQ(taken.size(), 30);
    EXPECT_EQ(TransferLines(dir.filePath("data.txt")).size(), 10) << "the first reader's lines came again";
    EXPECT_EQ(taken + TransferLines(dir.filePath("data.txt")), TransferLines(dir.filePath("backup.txt")));
    EXPECT_EQ(Collect(), 0) << "not erased";
}

// The payroll side takes the transfer file as the README says: under an exclusive flock on
// "<transfer file>.lock". A run waits for it, writes nothing meanwhile, and runs once it is let go.
TEST_F(LedgerIdentityScene, APayrollSideHoldingTheFlockIsWaitedFor)
{
    Start({"--users", "9", "--records", "20"});
    Transfer(false);
    WhileOff([](TTerminalModel& m) { m.AddPunch("4", At(2031, 1, 1, 9, 0, 0)); });
    const QString lockFile = dir.filePath("data.txt.lock");
    QFile payroll(lockFile);
    ASSERT_TRUE(payroll.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(payroll.handle(), LOCK_EX | LOCK_NB), 0);
    payroll.write("payroll\n"); // what it writes there is its own affair
    payroll.flush();

    const TRun waited = Aktar({"transfer", "--lock-wait", "0.5"}, true);
    EXPECT_EQ(waited.exitCode, 1);
    EXPECT_TRUE(waited.err.contains("is in use by another program (the lock file says \"payroll\")"))
        << waited.err.toStdString();
    EXPECT_EQ(TransferLines(dir.filePath("data.txt")).size(), 20) << "written while the payroll side held it";
    // It takes the file away and lets go.
    ASSERT_TRUE(QFile::rename(dir.filePath("data.txt"), dir.filePath("taken.txt")));
    payroll.close();

    const TRun run = Aktar({"transfer"}, true);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(TransferLines(dir.filePath("data.txt")).size(), 1);
    EXPECT_EQ(TransferLines(dir.filePath("taken.txt")) + TransferLines(dir.filePath("data.txt")),
              TransferLines(dir.filePath("backup.txt")));
    EXPECT_EQ(Collect(), 0);
}

IRecordExt Punch(const char* user, const QDateTime& clock, quint32 number = 0)
{
    IRecordExt record;
    record.DeviceNo = 1;
    record.UserID = QString::fromLatin1(user);
    record.Clock = clock;
    record.RecordNo = number;
    return record;
}

// The keys of these records noted as one finished delivery.
void Deliver(TDeliveryLedger& ledger, qint64 terminalRow, const std::vector<IRecordExt>& records)
{
    const qint64 delivery =
        ledger.BeginDelivery(terminalRow, CheckKeys(records, ledger.Delivered(terminalRow)));
    ledger.NoteIntent(delivery, {}, qint64(records.size()), 0);
    ledger.FinishDelivery(delivery);
}

// A terminal that gives its records no numbers is known by its records' keys; a clock beyond
// 2136 (where a 32-bit count of seconds from 2000 ends) up to the terminal's last second keeps a
// key of its own.
TEST(LedgerKeysTest, ClocksUpToTheLastSecondOf2255KeepKeysOfTheirOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TDeliveryLedger ledger(dir.filePath("data.txt"));
    const qint64 terminalRow = ledger.Terminal("02:4F:00:00:00:01", 1, 1, "127.0.0.1:1");
    const std::vector<IRecordExt> delivered = {Punch("7", At(2136, 2, 7, 6, 28, 15)),
                                               Punch("7", At(2200, 1, 1, 8, 0, 0)),
                                               Punch("7", At(2255, 12, 31, 23, 59, 58))};
    Deliver(ledger, terminalRow, delivered);
    const std::vector<IRecordExt> fetched = {delivered[0], Punch("7", At(2136, 2, 7, 6, 28, 16)),
                                             delivered[1], Punch("7", At(2200, 1, 1, 8, 0, 1)),
                                             delivered[2], Punch("7", At(2255, 12, 31, 23, 59, 59))};
    const TFetchedKeys keys = CheckKeys(fetched, ledger.Delivered(terminalRow));
    EXPECT_EQ(keys.unseen, 3);
    EXPECT_EQ(keys.seen, std::vector<bool>({true, false, true, false, true, false}));
}

void Sql(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n"
                                                                          << sql;
}

// A ledger the earlier program left (its first form, in write-ahead mode, terminals by MAC address
// and device number) is read and brought to the present form: what it delivered stays delivered,
// its terminal is claimed by the serial number and keeps its records through a renumbering, and
// after the run the ledger is one file.
TEST(LedgerFormsTest, ALedgerOfTheEarlierFormKeepsWhatItDelivered)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString transferFile = dir.filePath("data.txt");
    const QString ledgerFile = TDeliveryLedger::LedgerFileFor(transferFile);
    const std::vector<IRecordExt> delivered = {Punch("7", At(2024, 3, 1, 8, 0, 0)),
                                               Punch("8", At(2024, 3, 1, 8, 0, 5)),
                                               Punch("7", At(2024, 3, 1, 17, 0, 0))};
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(ledgerFile).constData(), &db), SQLITE_OK);
        Sql(db, "PRAGMA journal_mode=WAL");
        Sql(db,
            "CREATE TABLE terminal(id INTEGER PRIMARY KEY, mac TEXT NOT NULL, device_no INTEGER NOT NULL, "
            "sira_no INTEGER NOT NULL, address TEXT NOT NULL, UNIQUE(mac, device_no));"
            "CREATE TABLE run(id INTEGER PRIMARY KEY, terminal INTEGER NOT NULL REFERENCES terminal(id), "
            "state TEXT NOT NULL CHECK(state IN ('open', 'done')), started INTEGER NOT NULL, "
            "written INTEGER NOT NULL, skipped INTEGER NOT NULL, files TEXT NOT NULL);"
            "CREATE TABLE batch(run INTEGER PRIMARY KEY REFERENCES run(id), terminal INTEGER NOT NULL, "
            "newest INTEGER NOT NULL, count INTEGER NOT NULL, keys BLOB NOT NULL);"
            "INSERT INTO terminal VALUES(1, '02:4F:00:00:00:01', 1, 1, '127.0.0.1:1');"
            "INSERT INTO run VALUES(1, 1, 'done', 1709280000, 3, 0, '[]');");
        const TFetchedKeys keys = CheckKeys(delivered, {});
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO batch VALUES(1, 1, ?, 3, ?)", -1, &insert, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(insert, 1, keys.newestUnseen);
        sqlite3_bind_blob(insert, 2, keys.unseenPacked.constData(), int(keys.unseenPacked.size()),
                          SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close(db);
    }
    ASSERT_TRUE(QFile::exists(ledgerFile + "-wal"));
    {
        TDeliveryLedger ledger(transferFile);
        const qint64 terminalRow = ledger.Terminal("02:4F:00:00:00:01", "OS1", 1, 1, "127.0.0.1:1");
        EXPECT_EQ(terminalRow, 1) << "the terminal of the earlier form was not claimed";
        // The terminal now numbers its records: the three delivered are known by their keys.
        std::vector<IRecordExt> fetched;
        for (std::size_t i = 0; i < delivered.size(); ++i)
            fetched.push_back(
                Punch(delivered[i].UserID.toLatin1().constData(), delivered[i].Clock, quint32(i + 1)));
        fetched.push_back(Punch("7", At(2024, 3, 1, 8, 0, 0), 4)); // equal to the first, another record
        const TFetchedKeys keys =
            CheckKeys(fetched, ledger.Delivered(terminalRow), ledger.Mark(terminalRow).through);
        EXPECT_EQ(keys.seen, std::vector<bool>({true, true, true, false}));
        const qint64 delivery = ledger.BeginDelivery(terminalRow, keys);
        ledger.NoteIntent(delivery, {}, 1, 3);
        ledger.FinishDelivery(delivery);
        EXPECT_EQ(ledger.Mark(terminalRow).through, 4);
        EXPECT_TRUE(ledger.Delivered(terminalRow).empty()) << "keys below the mark are kept";
        // From here the number decides, not the fields.
        fetched.push_back(Punch("7", At(2024, 3, 1, 8, 0, 0), 5));
        EXPECT_EQ(CheckKeys(fetched, {}, ledger.Mark(terminalRow).through).seen,
                  std::vector<bool>({true, true, true, true, false}));

        // Renumbered, the same terminal; another one behind the same address with its old number is
        // another terminal.
        EXPECT_EQ(ledger.Terminal("02:4F:00:00:00:01", "OS1", 2, 1, "127.0.0.1:1"), terminalRow);
        EXPECT_NE(ledger.Terminal("02:4F:00:00:00:01", "OS2", 1, 2, "127.0.0.1:1"), terminalRow);
    }
    EXPECT_FALSE(QFile::exists(ledgerFile + "-wal")) << "the ledger is left in two files";
    const std::vector<TLedgerSummary> summaries = TDeliveryLedger::ReadSummaries(transferFile, 1);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].serial, "OS1");
    EXPECT_EQ(summaries[0].deviceNo, 2);
    EXPECT_EQ(summaries[0].through, 4);
}

// The first value of a query's first row, as text ("" when there is no row).
QString FirstValue(sqlite3* db, const char* sql)
{
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) != SQLITE_OK)
        return QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    QString value;
    if (sqlite3_step(query) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
    sqlite3_finalize(query);
    return value;
}

// One file's intent as the ledger notes it: these bytes appended at `start`.
QJsonObject Intent(const char* label, const QString& path, qint64 start, const QByteArray& bytes)
{
    return {{"label", label},
            {"path", path},
            {"start", start},
            {"length", bytes.size()},
            {"digest", QString::fromLatin1(TDeliveryLedger::Digest(bytes).toHex())},
            {"algorithm", TDeliveryLedger::DigestAlgorithm},
            {"kind", "lines"}};
}

// A ledger the program before this one left (its second form, where what a reader's download notes
// was a "run"): a finished delivery with its keys, an open one whose lines reached the transfer file
// but not the backup, and a conversion's line. Read as it is, then brought to the present form in
// place: the next transfer settles the open delivery from the files, skips every delivered record,
// and the conversion's line still counts.
TEST(LedgerFormsTest, ALedgerWhoseDeliveriesWereRunsKeepsWhatItDelivered)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString transferFile = dir.filePath("data.txt");
    const QString backupFile = dir.filePath("backup.txt");
    const QString ledgerFile = TDeliveryLedger::LedgerFileFor(transferFile);
    const std::vector<IRecordExt> done = {Punch("7", At(2024, 3, 1, 8, 0, 0)),
                                          Punch("8", At(2024, 3, 1, 8, 0, 5)),
                                          Punch("7", At(2024, 3, 1, 17, 0, 0))};
    const std::vector<IRecordExt> open = {Punch("8", At(2024, 3, 1, 17, 0, 9))};
    const QByteArray doneLines = "001,000007,01,2024/03/01 08:00:00\n001,000008,01,2024/03/01 08:00:05\n"
                                 "001,000007,01,2024/03/01 17:00:00\n";
    const QByteArray openLines = "001,000008,01,2024/03/01 17:00:09\n";
    // Killed between the two files' syncs: the transfer file holds the open delivery's line.
    for (const auto& [path, bytes] :
         {std::pair{transferFile, doneLines + openLines}, {backupFile, doneLines}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const QByteArray convertedLine = "002,000005,02,2024/02/01 08:00:00";
    const TDeliveryLedger::TConvertedKey converted =
        TDeliveryLedger::ConvertedKey(convertedLine.constData(), convertedLine.size(), 0);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(ledgerFile).constData(), &db), SQLITE_OK);
        Sql(db,
            "CREATE TABLE terminal(id INTEGER PRIMARY KEY, mac TEXT NOT NULL, device_no INTEGER NOT NULL, "
            "sira_no INTEGER NOT NULL, address TEXT NOT NULL, serial TEXT, through INTEGER NOT NULL DEFAULT "
            "0, "
            "newest INTEGER NOT NULL DEFAULT 0);"
            "CREATE UNIQUE INDEX terminal_serial ON terminal(serial) WHERE serial IS NOT NULL;"
            "CREATE INDEX terminal_mac ON terminal(mac, device_no);"
            "CREATE TABLE run(id INTEGER PRIMARY KEY, terminal INTEGER NOT NULL REFERENCES terminal(id), "
            "state TEXT NOT NULL CHECK(state IN ('open', 'done')), started INTEGER NOT NULL, "
            "written INTEGER NOT NULL, skipped INTEGER NOT NULL, files TEXT NOT NULL, "
            "through INTEGER NOT NULL DEFAULT 0);"
            "CREATE TABLE batch(run INTEGER PRIMARY KEY REFERENCES run(id), terminal INTEGER NOT NULL, "
            "newest INTEGER NOT NULL, count INTEGER NOT NULL, keys BLOB NOT NULL);"
            "CREATE INDEX batch_terminal ON batch(terminal);"
            "CREATE TABLE rebuilt_line(sira_no INTEGER NOT NULL, user_no INTEGER NOT NULL, "
            "clock INTEGER NOT NULL, count INTEGER NOT NULL, PRIMARY KEY(sira_no, user_no, clock)) "
            "WITHOUT ROWID;"
            "CREATE INDEX run_open ON run(state) WHERE state = 'open';"
            "CREATE TABLE conversion(id INTEGER PRIMARY KEY AUTOINCREMENT, run INTEGER NOT NULL, "
            "started INTEGER NOT NULL, source TEXT NOT NULL);"
            "CREATE TABLE converted_line(line BLOB PRIMARY KEY, conversion INTEGER NOT NULL) WITHOUT ROWID;"
            "CREATE INDEX converted_line_conversion ON converted_line(conversion);"
            "PRAGMA user_version=1;"
            "INSERT INTO terminal VALUES(1, '02:4F:00:00:00:01', 1, 1, '127.0.0.1:1', NULL, 0, 1709312400);"
            "INSERT INTO run VALUES(1, -1, 'done', 1706774400, 1, 0, '[]', 0);"
            "INSERT INTO conversion VALUES(1, 1, 1706774400, 'list.csv');");
        const QByteArray intents =
            QJsonDocument(
                QJsonArray{Intent(TOutputFiles::TransferLabel, transferFile, doneLines.size(), openLines),
                           Intent(TOutputFiles::BackupLabel, backupFile, doneLines.size(), openLines)})
                .toJson(QJsonDocument::Compact);
        Sql(db, "INSERT INTO run VALUES(2, 1, 'done', 1709280000, 3, 0, '[]', 0)");
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO run VALUES(3, 1, 'open', 1709312500, 1, 0, ?, 0)", -1,
                                     &insert, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(insert, 1, intents.constData(), int(intents.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        for (const auto& [run, records] : {std::pair{2, done}, {3, open}}) {
            const TFetchedKeys keys = CheckKeys(records, {});
            ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO batch VALUES(?, 1, ?, ?, ?)", -1, &insert, nullptr),
                      SQLITE_OK);
            sqlite3_bind_int(insert, 1, run);
            sqlite3_bind_int64(insert, 2, keys.newestUnseen);
            sqlite3_bind_int64(insert, 3, keys.unseen);
            sqlite3_bind_blob(insert, 4, keys.unseenPacked.constData(), int(keys.unseenPacked.size()),
                              SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_finalize(insert);
        }
        unsigned char packed[20];
        qToBigEndian(converted.high, packed);
        qToBigEndian(converted.low, packed + 8);
        qToBigEndian(converted.occurrence, packed + 16);
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO converted_line VALUES(?, 1)", -1, &insert, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(insert, 1, packed, sizeof packed, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }

    // `orvelo-aktar ledger` reads it before any transfer has changed it.
    const auto summary = [&] {
        const std::vector<TLedgerSummary> summaries = TDeliveryLedger::ReadSummaries(transferFile, 1);
        EXPECT_EQ(summaries.size(), 1u);
        return summaries.empty() ? TLedgerSummary{} : summaries[0];
    };
    TLedgerSummary before = summary();
    EXPECT_EQ(before.records, 3);
    EXPECT_EQ(before.deliveries, 2);
    EXPECT_EQ(before.openDeliveries, 1);

    {
        // What a transfer does first: settle, then check the fetched records against the ledger.
        TDeliveryLedger ledger(transferFile);
        const std::vector<TLedgerSettleNotice> settled = ledger.SettleOpenDeliveriesByReader();
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].siraNo, 1);
        EXPECT_TRUE(settled[0].text.contains("lacked the lines of an interrupted delivery"))
            << settled[0].text.toStdString();
        const qint64 terminalRow = ledger.Terminal("02:4F:00:00:00:01", 1, 1, "127.0.0.1:1");
        EXPECT_EQ(terminalRow, 1);
        std::vector<IRecordExt> fetched = done;
        fetched.insert(fetched.end(), open.begin(), open.end());
        fetched.push_back(Punch("9", At(2024, 3, 2, 8, 0, 0)));
        const TFetchedKeys keys =
            CheckKeys(fetched, ledger.Delivered(terminalRow), ledger.Mark(terminalRow).through);
        EXPECT_EQ(keys.seen, std::vector<bool>({true, true, true, true, false}));
        const std::vector<TDeliveryLedger::TConvertedLine> lines = ledger.ConvertedLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].key, converted);
    }
    QFile backup(backupFile);
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), doneLines + openLines) << "the open delivery's line was not completed";

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(ledgerFile).constData(), &db), SQLITE_OK);
    EXPECT_EQ(FirstValue(db, "PRAGMA user_version"), "2");
    EXPECT_EQ(FirstValue(db, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name "
                             "LIKE '%run%' OR sql LIKE '%run%' ORDER BY name)"),
              "")
        << "the earlier names are left";
    EXPECT_EQ(FirstValue(db, "SELECT \"table\" FROM pragma_foreign_key_list('batch')"), "delivery");
    EXPECT_EQ(FirstValue(db, "SELECT count(*) FROM batch JOIN delivery ON delivery.id = batch.delivery"),
              "2");
    EXPECT_EQ(FirstValue(db, "SELECT delivery FROM conversion"), "1");
    EXPECT_EQ(FirstValue(db, "SELECT count(*) FROM sqlite_master WHERE name = 'delivery_open'"), "1");
    sqlite3_close(db);

    const TLedgerSummary after = summary();
    EXPECT_EQ(after.records, 4);
    EXPECT_EQ(after.deliveries, 2);
    EXPECT_EQ(after.openDeliveries, 0);
}

} // namespace
