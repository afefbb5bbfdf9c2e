// `orvelo-aktar convert` as a process, on a settings file in a temporary folder.
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The input files, the expected exit code, the start of standard output, a text standard error
// must mention, and the expected contents of both the transfer and the backup file.
struct TCommandCase
{
    const char* name;
    QByteArray csv; // empty: no CSV file
    QByteArray txt;
    int exitCode;
    QByteArray out;
    const char* errMentions; // "" when nothing is expected on stderr
    QByteArray transfer;
};

// Prints just the case's name in test output instead of dumping the whole struct.
void PrintTo(const TCommandCase& c, std::ostream* os)
{
    *os << c.name;
}

// In the first case the CSV row with reader 7 and user 123 becomes "007,000123,07,..." while
// reader 1234 stays whole; in the third, the second data row is row 3 because the header is row 1,
// and its third column is empty, so nothing is written and the TXT pass never runs.
const TCommandCase kCommandCases[] = {
    {"both passes",
     "h\r\nx,7,123,f,f,f,f,f,2013/05/02 08:30:00\r\nx,1234,1,f,f,f,f,f,2013/05/02 09:00:00\r\n",
     "h\r\nx\t3\t77\tf\tf\tf\tf\tf\tf\t2013/05/03 09:00:00\r\n", 0,
     "CSV: 2 lines written\nTXT: 1 lines written\n", "",
     "007,000123,07,2013/05/02 08:30:00\r\n1234,000001,1234,2013/05/02 09:00:00\r\n"
     "003,000077,03,2013/05/03 09:00:00\r\n"},
    {"missing CSV file", "", "h\r\nx\t3\t77\tf\tf\tf\tf\tf\tf\tT\r\n", 0, "CSV: skipped, no file \"", "",
     "003,000077,03,T\r\n"},
    {"bad row stops before the TXT pass", "h\r\nx,7,1,f,f,f,f,f,A\r\nx,7,,f,f,f,f,f,B\r\n",
     "h\r\nx\t3\t77\tf\tf\tf\tf\tf\tf\tT\r\n", 1, "CSV: nothing written\nTXT: not run\n", "row 3, column 3",
     "<missing>"},
};

class ConvertCommand : public ::testing::TestWithParam<TCommandCase>
{
};

TEST_P(ConvertCommand, ConvertsFromTheSettingsFile)
{
    const TCommandCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Leaving the CSV content empty makes the settings name a file that does not exist.
    if (!c.csv.isEmpty())
        write("in.csv", c.csv);
    write("in.txt", c.txt);
    // The folder ends in "/" because the settings join it directly with the file names.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/";
    // The reader section points at loopback, although a conversion never reaches a terminal.
    write("settings.ini", "[READERS]\r\ncount=1\r\n[OUTPUT]\r\npath=" + folder +
                              "\r\npathFile=data.txt\r\nbackup=" + folder +
                              "\r\nbackupFile=backup.txt\r\nscSil=0\r\n[INPUT]\r\ncsvFile=" + folder +
                              "in.csv\r\ntxtFile=" + folder + "in.txt\r\ncsvFilePath=" + folder +
                              "\r\n[READER_1]\r\nsiraNo=1\r\nIP=127.0.0.1\r\nPort=5500\r\n");
    // Owner-only, as the programs write it: one others can read is named on standard error.
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("settings.ini"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QProcess process;
    process.start(FindExe("orvelo-aktar"), {"--settings", dir.filePath("settings.ini"), "convert"});
    // The conversion gets up to 60 s; a run that never finishes fails here instead of hanging the
    // suite.
    ASSERT_TRUE(process.waitForFinished(60000));
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode) << err.toStdString();
    // Only the start of the output is compared, since the missing-file line goes on with the
    // file's path.
    EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
    if (*c.errMentions)
        EXPECT_TRUE(err.contains(c.errMentions)) << err.toStdString();
    else
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();

    // The backup must always match the transfer file, line for line.
    for (const char* name : {"data.txt", "backup.txt"})
        EXPECT_EQ(FileContents(dir.filePath(name)), c.transfer) << name;
}

// The cases are named by index because their readable names contain spaces, which test names
// cannot.
INSTANTIATE_TEST_SUITE_P(Runs, ConvertCommand, ::testing::ValuesIn(kCommandCases),
                         [](const auto& testCase) { return "Case" + std::to_string(testCase.index); });

} // namespace
