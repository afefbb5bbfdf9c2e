// The CSV/TXT conversion into real transfer and backup files in a temporary folder.
#include "convert/Converter.h"
#include "delivery/TransferLine.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Lines as they must stand in the transfer file and the backup file.
QByteArray Joined(const std::vector<QByteArray>& lines)
{
    // Each line gets CR LF after it, the last one too, so {"a", "b"} gives "a\r\nb\r\n" and an
    // empty list gives an empty array.
    QByteArray all;
    for (const QByteArray& line : lines)
        all += line + "\r\n";
    return all;
}

// Does this process still hold the file open?
bool HeldOpen(const QString& fileName)
{
    // Each entry under /proc/self/fd is a link to a file this process has open, so the file counts
    // as held when any entry's target equals its canonical path.
    const QString target = QFileInfo(fileName).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System also lists descriptor links whose target is not a plain file, such as sockets
    // and pipes, so no descriptor is passed over.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    return false;
}

// Records every report callback in public fields, so a test can check which passes ran, were
// skipped or were unavailable, how many lines each wrote and what the log shows.
class TRecordingReport : public TConvertReport
{
public:
    void ClearLog() override
    {
        ++clears;
        log.clear();
    }
    void AddLines(const QByteArray& lines) override
    {
        // A block must end in CR LF; the final CR LF is cut, the rest is split on LF and a
        // trailing CR is dropped from each piece, so "a\r\nb\r\n" logs "a" and "b".
        EXPECT_TRUE(lines.endsWith("\r\n"));
        for (const QByteArray& line : lines.chopped(2).split('\n'))
            log.push_back(line.endsWith('\r') ? line.chopped(1) : line);
    }
    // Every unavailable pass is kept, but only the latest reason.
    void SourceUnavailable(TConvertPass pass, const QString&, const QString& reason) override
    {
        unavailable.push_back(pass);
        lastReason = reason;
    }
    void PassSkipped(TConvertPass pass, const QString&) override { skipped.push_back(pass); }
    void PassDone(TConvertPass pass, qint64 lines) override { done.push_back({pass, lines}); }
    void Notice(TConvertPass, const QString& text) override { notices.push_back(text); }
    // skippedSince holds only the time given by the latest call.
    void RowsSkipped(TConvertPass pass, qint64 rows, const QDateTime& since) override
    {
        skippedRows.push_back({pass, rows});
        skippedSince = since;
    }

    // Counts ClearLog calls; the tests below expect two when both passes run, one when a source
    // cannot be opened and none when an output file cannot be opened.
    int clears = 0;
    std::vector<QByteArray> log;
    std::vector<TConvertPass> unavailable;
    std::vector<TConvertPass> skipped;
    std::vector<std::pair<TConvertPass, qint64>> done;
    QString lastReason;
    std::vector<QString> notices;
    std::vector<std::pair<TConvertPass, qint64>> skippedRows;
    QDateTime skippedSince;
};

class ConverterTest : public ::testing::Test
{
protected:
    // Only the folders are made, not the files, so a test can check whether a conversion created
    // the outputs or left them absent.
    void SetUp() override
    {
        m_job.transferFile = m_dir.filePath("out/data.txt");
        m_job.backupFile = m_dir.filePath("bak/backup.txt");
        QDir(m_dir.path()).mkpath("out");
        QDir(m_dir.path()).mkpath("bak");
    }

    // Writes into the temporary folder, replacing any earlier file of that name; the QFile closes
    // at the end of scope, so the bytes are on disk before the caller uses the path.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A heading and one row per record: reader in column 2, user in column 3, the date in the
    // pass's date column, filler elsewhere.
    static QByteArray Sheet(TConvertPass pass, const std::vector<std::vector<QByteArray>>& records)
    {
        // The row gets dateColumn + 1 cells, so the date is never the last cell; e.g. a CSV record
        // {"7", "123", "d"} with the date in column 9 becomes "f,7,123,f,f,f,f,f,d,f".
        const char separator = pass == TConvertPass::Csv ? ',' : '\t';
        const int dateColumn = TConverter::DateColumn(pass);
        QByteArray bytes;
        auto row = [&](const QByteArray& reader, const QByteArray& user, const QByteArray& date) {
            QList<QByteArray> cells;
            // Columns count from 1; column 1 and every column except the reader, user and date
            // columns hold "f".
            for (int column = 1; column <= dateColumn + 1; ++column)
                cells << (column == 2 ? reader : column == 3 ? user : column == dateColumn ? date : "f");
            bytes += cells.join(separator) + "\r\n";
        };
        // The heading is always the first row, and no expected output contains a line for it.
        row("Okuyucu", "Kullanici", "Tarih");
        for (const auto& r : records)
            row(r[0], r[1], r[2]);
        return bytes;
    }

    QByteArray Transfer() const { return FileContents(m_job.transferFile); }
    QByteArray Backup() const { return FileContents(m_job.backupFile); }

    QTemporaryDir m_dir;
    TConvertJob m_job;
    TRecordingReport m_report;
};

struct TLineCase
{
    const char* name;
    TConvertPass pass;
    std::vector<QByteArray> cells; // column 2, column 3, date column
    QByteArray line;
};

// Reader padded to three digits, user to six, reader again to two, then the date text unchanged:
// {"7", "123", d} gives "007,000123,07,d"; wider numbers stay whole, blanks are trimmed, a minus
// sign goes before the padding and a plus sign is dropped.
const TLineCase kLineCases[] = {
    {"CSV record",
     TConvertPass::Csv,
     {"7", "123", "2013/05/02 08:30:00"},
     "007,000123,07,2013/05/02 08:30:00"},
    {"long order number written in full",
     TConvertPass::Csv,
     {"1234", "1", "2013/05/02 08:30:00"},
     "1234,000001,1234,2013/05/02 08:30:00"},
    {"long user number written in full", TConvertPass::Csv, {"1", "12345678", "x"}, "001,12345678,01,x"},
    {"blanks around numbers",
     TConvertPass::Csv,
     {" 42 ", "\t5", "2014/12/31 23:59:07"},
     "042,000005,42,2014/12/31 23:59:07"},
    {"negative number keeps its sign before the padding",
     TConvertPass::Csv,
     {"-5", "+9", "d"},
     "-005,000009,-05,d"},
    {"date text taken as it stands",
     TConvertPass::Csv,
     {"1", "2", " 02.05.2013  8:30 "},
     "001,000002,01, 02.05.2013  8:30 "},
    {"empty date cell", TConvertPass::Csv, {"1", "2", ""}, "001,000002,01,"},
    {"TXT record reads the date from column 10",
     TConvertPass::Txt,
     {"3", "77", "2013/05/02 08:30:00"},
     "003,000077,03,2013/05/02 08:30:00"},
    {"Turkish letters in the date text",
     TConvertPass::Txt,
     {"3", "77", "2 May\xC4\xB1s"},
     "003,000077,03,2 May\xC4\xB1s"},
};

// gtest prints the case name instead of the raw bytes when a case fails.
void PrintTo(const TLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConverterLines : public ConverterTest, public ::testing::WithParamInterface<TLineCase>
{
};

TEST_P(ConverterLines, RowBecomesTheTransferLine)
{
    const TLineCase& c = GetParam();
    // Only the field of the case's pass is set; the other stays empty, so one pass writes.
    const QString source = Write(c.pass == TConvertPass::Csv ? "in.csv" : "in.txt", Sheet(c.pass, {c.cells}));
    (c.pass == TConvertPass::Csv ? m_job.csvFile : m_job.txtFile) = source;
    TConverter(m_report).Run(m_job);
    EXPECT_EQ(Transfer(), Joined({c.line}));
    EXPECT_EQ(Backup(), Joined({c.line}));
    // The log holds the line without its CR LF, which AddLines removes.
    EXPECT_EQ(m_report.log, std::vector<QByteArray>{c.line});
}

// Cases are named by index, Case0, Case1 and so on, because gtest accepts only letters, digits and
// underscores in a test name.
INSTANTIATE_TEST_SUITE_P(Rows, ConverterLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& testCase) { return "Case" + std::to_string(testCase.index); });

TEST_F(ConverterTest, BothPassesAppendToBothFilesAndTheLogShowsTheTxtLines)
{
    // The transfer file already holds a line; the expected result keeps it in front, so output is
    // appended, while the backup starts empty and receives only the new lines.
    QFile existing(m_job.transferFile);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("001,000001,01,2012/01/01 00:00:00\r\n");
    existing.close();

    m_job.csvFile = Write("in.csv", Sheet(TConvertPass::Csv, {{"1", "10", "a"}, {"2", "20", "b"}}));
    m_job.txtFile = Write("in.txt", Sheet(TConvertPass::Txt, {{"3", "30", "c"}}));
    TConverter(m_report).Run(m_job);

    const std::vector<QByteArray> csv = {"001,000010,01,a", "002,000020,02,b"};
    const QByteArray txt = "003,000030,03,c";
    EXPECT_EQ(Transfer(), "001,000001,01,2012/01/01 00:00:00\r\n" + Joined(csv) + Joined({txt}));
    EXPECT_EQ(Backup(), Joined(csv) + Joined({txt}));
    // Each pass clears the log, so after two passes only the TXT pass's line remains.
    EXPECT_EQ(m_report.clears, 2);
    EXPECT_EQ(m_report.log, std::vector<QByteArray>{txt});
    // Both output files must be closed once Run returns.
    EXPECT_FALSE(HeldOpen(m_job.transferFile));
    EXPECT_FALSE(HeldOpen(m_job.backupFile));
}

TEST_F(ConverterTest, ManyBlocksKeepEveryLineInOrder)
{
    // Enough lines for several of the blocks the files are written in.
    const int rowCount = 200000;
    QByteArray csv = "h\r\n";
    QByteArray expected;
    for (int i = 1; i <= rowCount; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Rows are built by hand: reader i % 900 in column 2, user i in column 3 and "t" + i in
        // column 9; for i = 200000 that is 200000 % 900 = 200, giving "200,200000,200,t200000" as
        // checked below.
        csv += "x," + QByteArray::number(i % 900) + "," + n + ",f,f,f,f,f,t" + n + "\r\n";
        expected += FormatTransferLine(i % 900, i, QString::fromLatin1("t" + n)) + "\r\n";
    }
    m_job.csvFile = Write("in.csv", csv);
    TConverter(m_report).Run(m_job);
    // EXPECT_TRUE on == prints only the expression, not megabytes of file text, when it fails.
    EXPECT_TRUE(Transfer() == expected);
    EXPECT_TRUE(Backup() == expected);
    ASSERT_EQ(m_report.log.size(), std::size_t(rowCount));
    EXPECT_EQ(m_report.log.back(), "200,200000,200,t200000");
    EXPECT_EQ(m_report.done, (std::vector<std::pair<TConvertPass, qint64>>{{TConvertPass::Csv, rowCount}}));
}

TEST_F(ConverterTest, MissingOrEmptySourceFieldIsSkippedAndTheOtherPassRuns)
{
    QByteArray expected;
    int user = 30;
    // An empty field, a path that does not exist and a folder are each reported as a skipped CSV
    // pass, not an unavailable one, and the TXT pass still writes its line.
    for (const QString& csv : {QString(), m_dir.filePath("gone.csv"), m_dir.path()}) {
        TRecordingReport report;
        // Each round copies m_job, so all rounds write to the same outputs and expected grows line
        // by line.
        TConvertJob job = m_job;
        job.csvFile = csv;
        // The user number rises 30, 31, 32, so each round's line differs and none is skipped as
        // already written; the "0000" prefix pads only two-digit numbers to six.
        const QByteArray line = "003,0000" + QByteArray::number(user) + ",03,c";
        job.txtFile = Write("in.txt", Sheet(TConvertPass::Txt, {{"3", QByteArray::number(user++), "c"}}));
        TConverter(report).Run(job);
        EXPECT_EQ(report.skipped, std::vector<TConvertPass>{TConvertPass::Csv}) << csv.toStdString();
        EXPECT_EQ(report.log, std::vector<QByteArray>{line});
        expected += line + "\r\n";
    }
    EXPECT_EQ(Transfer(), expected);
}

// What one conversion wrote is never written again, from whatever file it comes; a row that
// changed is a new row, and equal rows of one list are each a line.
TEST_F(ConverterTest, LinesAnEarlierConversionWroteAreSkippedAndSaidSo)
{
    // The lower bound for skippedSince, taken one second early.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    m_job.csvFile =
        Write("in.csv", Sheet(TConvertPass::Csv, {{"1", "10", "a"}, {"2", "20", "b"}, {"2", "20", "b"}}));
    TConverter(m_report).Run(m_job);
    // The two equal rows of this first list both become lines.
    const QByteArray first = Joined({"001,000010,01,a", "002,000020,02,b", "002,000020,02,b"});
    ASSERT_EQ(Transfer(), first);

    // Each entry is a later conversion: its rows, how many the report must call already written,
    // and the lines that must still be added.
    struct
    {
        const char* name;
        TConvertPass pass;
        std::vector<std::vector<QByteArray>> rows;
        qint64 skipped;
        std::vector<QByteArray> written;
    } const again[] = {
        {"the same list", TConvertPass::Csv, {{"1", "10", "a"}, {"2", "20", "b"}, {"2", "20", "b"}}, 3, {}},
        {"its rows in another file and order",
         TConvertPass::Txt,
         {{"2", "20", "b"}, {"1", "10", "a"}},
         2,
         {}},
        {"a changed row and a third equal one",
         TConvertPass::Csv,
         {{"1", "10", "a2"}, {"2", "20", "b"}, {"2", "20", "b"}, {"2", "20", "b"}},
         2,
         {"001,000010,01,a2", "002,000020,02,b"}},
    };
    QByteArray expected = first;
    for (const auto& c : again) {
        TRecordingReport report;
        TConvertJob job = m_job;
        (c.pass == TConvertPass::Csv ? job.csvFile : job.txtFile) = Write("again", Sheet(c.pass, c.rows));
        (c.pass == TConvertPass::Csv ? job.txtFile : job.csvFile).clear();
        TConverter(report).Run(job);
        expected += Joined(c.written);
        EXPECT_EQ(Transfer(), expected) << c.name;
        EXPECT_EQ(Backup(), expected) << c.name;
        EXPECT_EQ(report.skippedRows, (std::vector<std::pair<TConvertPass, qint64>>{{c.pass, c.skipped}}))
            << c.name;
        EXPECT_GE(report.skippedSince, before) << c.name;
        EXPECT_LE(report.skippedSince, QDateTime::currentDateTime()) << c.name;
        EXPECT_EQ(report.log, c.written) << c.name;
        // PassDone counts only the lines written, not the rows skipped.
        EXPECT_EQ(report.done,
                  (std::vector<std::pair<TConvertPass, qint64>>{{c.pass, qint64(c.written.size())}}))
            << c.name;
    }
}

TEST_F(ConverterTest, SourceWithoutRecordsStillCreatesBothFilesAndClearsTheLog)
{
    // An empty file, and a heading followed by one blank line; neither holds a record.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("Okuyucu,Kullanici\r\n\r\n")}) {
        // The outputs are removed each round, so creating them is checked again.
        QFile::remove(m_job.transferFile);
        QFile::remove(m_job.backupFile);
        m_job.csvFile = Write("in.csv", bytes);
        // Pre-filling the log shows that ClearLog ran even though no lines followed.
        m_report.log = {"from before"};
        TConverter(m_report).Run(m_job);
        EXPECT_EQ(Transfer(), QByteArray(""));
        EXPECT_EQ(Backup(), QByteArray(""));
        EXPECT_TRUE(m_report.log.empty());
    }
}

// The mentions are fragments that the error message must each contain.
struct TBadRowCase
{
    const char* name;
    QByteArray badRow; // the third row of the CSV file
    const char* mentions[3];
};

// Each bad row sits at row 3, with the heading as row 1: letters, a fraction or a value past the
// 32-bit range in a number cell, an empty or absent reader cell, a blank line, or a quoted date
// holding an LF.
const TBadRowCase kBadRows[] = {
    {"user number with letters", "x,7,12a,f,f,f,f,f,d", {"row 3", "column 3", "\"12a\""}},
    {"empty order number", "x,,5,f,f,f,f,f,d", {"row 3", "column 2", "empty"}},
    {"short row", "x", {"row 3", "column 2", "empty"}},
    {"fraction", "x,7.5,5,f,f,f,f,f,d", {"row 3", "column 2", "\"7.5\""}},
    {"beyond the 32-bit range", "x,7,99999999999,f,f,f,f,f,d", {"row 3", "column 3", "\"99999999999\""}},
    {"date holding a line break",
     "x,7,5,f,f,f,f,f,\"2013/05/02\n08:30:00\"",
     {"row 3", "column 9", "line break"}},
    {"blank line between records", "", {"row 3", "column 2", "empty"}},
};

void PrintTo(const TBadRowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConverterBadRows : public ConverterTest, public ::testing::WithParamInterface<TBadRowCase>
{
};

TEST_P(ConverterBadRows, StopsNamingFileRowAndValueWritingNothing)
{
    const TBadRowCase& c = GetParam();
    // A name with place markers of its own must come out as it stands.
    m_job.csvFile =
        Write("liste %2 %1.csv", "h\r\nx,1,10,f,f,f,f,f,a\r\n" + c.badRow + "\r\nx,2,20,f,f,f,f,f,b\r\n");
    m_job.txtFile = Write("in.txt", Sheet(TConvertPass::Txt, {{"3", "30", "c"}}));
    try {
        TConverter(m_report).Run(m_job);
        FAIL() << "the bad row was accepted";
    } catch (const EConvertError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(m_job.csvFile.toStdString()), std::string::npos) << message;
        for (const char* mention : c.mentions)
            EXPECT_NE(message.find(mention), std::string::npos) << message;
        EXPECT_NE(message.find("nothing was written"), std::string::npos) << message;
        EXPECT_EQ(e.Pass(), TConvertPass::Csv);
        // Row 2 was valid, yet the error must report that nothing was written.
        EXPECT_TRUE(e.NothingWritten());
        ASSERT_TRUE(e.RowFault());
        EXPECT_EQ(e.RowFault()->row, 3);
        EXPECT_EQ(e.RowFault()->sourceFile, m_job.csvFile);
    }
    // Not even the row before reaches the files; the TXT pass has not run.
    EXPECT_EQ(Transfer(), QByteArray("<missing>"));
    EXPECT_EQ(Backup(), QByteArray("<missing>"));
    EXPECT_FALSE(HeldOpen(m_job.transferFile));
    EXPECT_FALSE(HeldOpen(m_job.backupFile));
}

INSTANTIATE_TEST_SUITE_P(Rows, ConverterBadRows, ::testing::ValuesIn(kBadRows),
                         [](const auto& testCase) { return "Case" + std::to_string(testCase.index); });

TEST_F(ConverterTest, SourceThatCannotBeOpenedEndsOnlyItsOwnPass)
{
    // A socket exists but cannot be opened for reading, even by root.
    QLocalServer socket;
    // QLocalServer::listen with a full path creates a Unix socket file at that path.
    ASSERT_TRUE(socket.listen(m_dir.filePath("in.csv")));
    m_job.csvFile = m_dir.filePath("in.csv");
    m_job.txtFile = Write("in.txt", Sheet(TConvertPass::Txt, {{"3", "30", "c"}}));
    TConverter(m_report).Run(m_job);
    // The socket is reported as unavailable, with a reason naming it, and only the TXT pass clears
    // the log and writes.
    EXPECT_EQ(m_report.unavailable, std::vector<TConvertPass>{TConvertPass::Csv});
    EXPECT_TRUE(m_report.lastReason.contains(m_job.csvFile)) << m_report.lastReason.toStdString();
    EXPECT_EQ(m_report.clears, 1);
    EXPECT_EQ(Transfer(), Joined({"003,000030,03,c"}));
}

TEST_F(ConverterTest, OutputFileThatCannotBeOpenedIsNamedAndNothingIsWritten)
{
    // The backup's folder does not exist, so the backup file cannot be opened.
    m_job.backupFile = m_dir.filePath("no-such-folder/backup.txt");
    m_job.csvFile = Write("in.csv", Sheet(TConvertPass::Csv, {{"1", "10", "a"}}));
    m_job.txtFile = Write("in.txt", Sheet(TConvertPass::Txt, {{"3", "30", "c"}}));
    try {
        TConverter(m_report).Run(m_job);
        FAIL() << "a missing folder was accepted";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find(m_job.backupFile.toStdString()), std::string::npos) << e.what();
    }
    // The failure comes before any pass clears the log.
    EXPECT_EQ(m_report.clears, 0);
    // The backup's lock cannot be made either, so not even the transfer file is created.
    EXPECT_EQ(Transfer(), QByteArray("<missing>"));
}

TEST_F(ConverterTest, FullDiskIsNamedNothingIsWrittenAndTheNextConversionWritesTheRows)
{
    // A file-size limit stands in for a full disk: the write fails part way (EFBIG), as on a disk
    // that fills up. Large enough for the lock files and the ledger, too small for the lines.
    struct rlimit before
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limit = before;
    // Each line is "001,000NNN,01," (14 bytes), the 2000-byte date and CR LF, 2016 bytes in all;
    // 200 lines come to 403,200 bytes, over the 262,144-byte limit.
    limit.rlim_cur = 256 * 1024;
    std::vector<std::vector<QByteArray>> rows;
    QByteArray expected;
    const QByteArray longDate(2000, 'd');
    for (int i = 1; i <= 200; ++i) {
        rows.push_back({"1", QByteArray::number(i), longDate});
        expected += FormatTransferLine(1, i, QString::fromLatin1(longDate)) + "\r\n";
    }
    m_job.csvFile = Write("in.csv", Sheet(TConvertPass::Csv, rows));
    // The limit is set only after the source is written, since the source is larger than the limit
    // too.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    try {
        TConverter(m_report).Run(m_job);
        // ADD_FAILURE, unlike FAIL, does not return from the test, so the limit is still restored
        // below when Run does not throw.
        ADD_FAILURE() << "a full disk was not reported";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find(m_job.transferFile.toStdString()), std::string::npos)
            << e.what();
        EXPECT_TRUE(e.NothingWritten());
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    // The CSV pass had begun and cleared the log before the write failed; both files then exist
    // but are empty.
    EXPECT_EQ(m_report.clears, 1);
    EXPECT_TRUE(m_report.log.empty());
    EXPECT_EQ(Transfer(), QByteArray(""));
    EXPECT_EQ(Backup(), QByteArray(""));

    // The ledger remembers lines only once both files hold them: the pass taken back goes in whole.
    TConverter(m_report).Run(m_job);
    EXPECT_TRUE(Transfer() == expected);
    EXPECT_TRUE(Backup() == expected);
    EXPECT_TRUE(m_report.skippedRows.empty());
}

// The backup fails after the transfer file took a whole block: both files end with the same
// lines, and the count the error gives is exactly the pass's lines they hold.
TEST_F(ConverterTest, BackupOnAFullDiskLeavesBothFilesEqualAndCountsTheirLines)
{
    // On Linux every write to /dev/full fails with ENOSPC.
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // The transfer file holds a line of its own beforehand; after the failure it must hold exactly
    // that again.
    Write("out/data.txt", "earlier\r\n");
    m_job.backupFile = "/dev/full";
    QByteArray csv = "h\r\n";
    for (int i = 1; i <= 150000; ++i) // more lines than one block holds
        csv += "x,7," + QByteArray::number(i) + ",f,f,f,f,f,2013/05/02 08:30:00\r\n";
    m_job.csvFile = Write("in.csv", csv);
    try {
        TConverter(m_report).Run(m_job);
        FAIL() << "a full disk was not reported";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("backup file \"/dev/full\""), std::string::npos) << e.what();
        EXPECT_TRUE(e.NothingWritten());
    }
    EXPECT_EQ(Transfer(), QByteArray("earlier\r\n"));
    EXPECT_TRUE(m_report.log.empty());
}

TEST_F(ConverterTest, SourceThatIsTheOutputUnderAnotherNameIsRefused)
{
    const QByteArray before = Sheet(TConvertPass::Csv, {{"1", "10", "a"}});
    Write("out/data.txt", before);
    Write("bak/backup.txt", before);
    // Two hard links and a symbolic link to the output files, so a refusal must go by which file a
    // name reaches, not by its path.
    const QString hardToTransfer = m_dir.filePath("hard-transfer.csv");
    const QString hardToBackup = m_dir.filePath("hard-backup.csv");
    const QString symbolic = m_dir.filePath("symbolic.csv");
    // QFile::link makes only symbolic links, so the hard links come from POSIX link().
    ASSERT_EQ(::link(QFile::encodeName(m_job.transferFile).constData(),
                     QFile::encodeName(hardToTransfer).constData()),
              0);
    ASSERT_EQ(
        ::link(QFile::encodeName(m_job.backupFile).constData(), QFile::encodeName(hardToBackup).constData()),
        0);
    ASSERT_TRUE(QFile::link(m_job.transferFile, symbolic));
    for (const QString& source : {hardToTransfer, hardToBackup, symbolic}) {
        m_job.csvFile = source;
        try {
            TConverter(m_report).Run(m_job);
            ADD_FAILURE() << "converted " << source.toStdString();
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find("is also the output file"), std::string::npos) << e.what();
        }
        // After each refusal both outputs keep their earlier content.
        EXPECT_EQ(Transfer(), before);
        EXPECT_EQ(Backup(), before);
    }
}

TEST_F(ConverterTest, ATornLastLineKeepsItsOwnLineAndIsReported)
{
    // The transfer file ends in "2" with no CR LF; the expected result adds CR LF after it before
    // the new line, the backup gets only the new line, and one notice reports it.
    Write("out/data.txt", "001,000001,01,a\r\n004,000493,04,2");
    m_job.csvFile = Write("in.csv", Sheet(TConvertPass::Csv, {{"2", "20", "b"}}));
    TConverter(m_report).Run(m_job);
    EXPECT_EQ(Transfer(), QByteArray("001,000001,01,a\r\n004,000493,04,2\r\n002,000020,02,b\r\n"));
    EXPECT_EQ(Backup(), QByteArray("002,000020,02,b\r\n"));
    ASSERT_EQ(m_report.notices.size(), 1u);
    EXPECT_TRUE(m_report.notices[0].contains("ended in half a line")) << m_report.notices[0].toStdString();
}

TEST_F(ConverterTest, SourceThatIsTheTransferFileIsRefused)
{
    Write("out/data.txt", Sheet(TConvertPass::Csv, {{"1", "10", "a"}}));
    const QByteArray before = Transfer();
    // The source path is the transfer file itself.
    m_job.csvFile = m_job.transferFile;
    EXPECT_THROW(TConverter(m_report).Run(m_job), EConvertError);
    EXPECT_EQ(Transfer(), before);
}

} // namespace
