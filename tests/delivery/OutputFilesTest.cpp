// The appending of lines to the transfer and backup files without ever leaving half a line behind.
#include "delivery/OutputFiles.h"
#include "delivery/TransferLine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// A file that cannot be opened reads as an empty array, so an expectation of "" also passes for a
// file that does not exist.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// WriteOnly truncates, so this replaces whatever the file held; a failed open ends only this
// helper through ASSERT_TRUE, and the calling test goes on.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

const QDateTime LineClock(QDate(2014, 12, 31), QTime(23, 59, 7));

} // namespace

class OutputFilesTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString transferPath() const { return dir.filePath("data.txt"); }
    QString backupPath() const { return dir.filePath("backup.txt"); }
};

TEST_F(OutputFilesTest, FolderAndNameAreJoinedAsTheyStand)
{
    // No separator is added: only a folder that already ends in a slash gives a path inside it.
    EXPECT_EQ(TOutputFiles::JoinPath("X/Veri", "data.txt"), "X/Veridata.txt");
    EXPECT_EQ(TOutputFiles::JoinPath("X/Veri/", "data.txt"), "X/Veri/data.txt");
}

TEST_F(OutputFilesTest, CreatesMissingFilesAndAppendsToPresentOnes)
{
    {
        TOutputFiles files;
        files.Open(transferPath(), backupPath());
        // WriteLine adds the CR LF line end itself, as the expected contents show; WriteLines
        // below takes lines that already end and adds none.
        files.WriteLine("001,000001,01,2014/12/31 23:59:07");
        files.Close();
    }
    EXPECT_EQ(ReadAll(transferPath()), "001,000001,01,2014/12/31 23:59:07\r\n");
    EXPECT_EQ(ReadAll(backupPath()), "001,000001,01,2014/12/31 23:59:07\r\n");

    TOutputFiles files;
    files.Open(transferPath(), backupPath());
    files.WriteLines("a\r\nb\r\n");
    files.FlushAndSync();
    files.Close();
    EXPECT_EQ(ReadAll(transferPath()), "001,000001,01,2014/12/31 23:59:07\r\na\r\nb\r\n");
    EXPECT_EQ(ReadAll(backupPath()), ReadAll(transferPath()));
}

TEST_F(OutputFilesTest, UnwritablePlacesNameTheFile)
{
    // A plain file stands where the transfer file's folder should be, so that path can never be
    // made; in the second case the backup's folder does not exist.
    WriteAll(dir.filePath("plainfile"), "x");
    struct Case
    {
        QString transfer;
        QString backup;
        const char* named;
    };
    const Case cases[] = {
        {dir.filePath("plainfile/data.txt"), backupPath(), "transfer file"},
        {transferPath(), dir.filePath("missing/backup.txt"), "backup file"},
    };
    for (const Case& c : cases) {
        TOutputFiles files;
        try {
            files.Open(c.transfer, c.backup);
            FAIL() << "opened " << c.transfer.toStdString();
        } catch (const EOutputFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        // A failed Open leaves nothing open, even in the second case where the transfer file
        // itself could be opened.
        EXPECT_FALSE(files.IsOpen());
    }
}

TEST_F(OutputFilesTest, AFullDeviceLeavesNoHalfLineAndRollBackRestoresBoth)
{
    WriteAll(transferPath(), "earlier\r\n");
    TOutputFiles files;
    // /dev/full opens but every write to it fails for lack of space, so only the backup side
    // fails.
    files.Open(transferPath(), "/dev/full");
    files.WriteLines("one\r\ntwo\r\n");
    EXPECT_THROW(files.FlushAndSync(), EOutputFileError);
    EXPECT_THROW(files.WriteLine("three"), EOutputFileError);
    // An empty text means the rollback met no problem; the transfer file is cut back to the nine
    // bytes it held before Open.
    EXPECT_EQ(files.RollBack(), QString());
    EXPECT_FALSE(files.IsOpen());
    EXPECT_EQ(ReadAll(transferPath()), "earlier\r\n");

    // The files can be opened again straight away.
    files.Open(transferPath(), backupPath());
    files.WriteLine("four");
    files.Close();
    EXPECT_EQ(ReadAll(transferPath()), "earlier\r\nfour\r\n");
}

TEST_F(OutputFilesTest, LargeBlocksReachBothFilesWhole)
{
    TTransferLineWriter writer(u'/', u':');
    // Each line here is 35 bytes with its CR LF, so the block is 7 000 000 bytes and must reach
    // both files byte for byte.
    for (int i = 0; i < 200000; ++i)
        writer.Append(1, QString::number(i), LineClock);
    TOutputFiles files;
    files.Open(transferPath(), backupPath());
    files.WriteLines(writer.Buffer());
    files.FlushAndSync();
    files.Close();
    EXPECT_EQ(ReadAll(transferPath()), writer.Buffer());
    EXPECT_EQ(ReadAll(backupPath()), writer.Buffer());
}

TEST_F(OutputFilesTest, RollBackRemovesOnlyThisRunsOwnBytes)
{
    WriteAll(transferPath(), "earlier\r\n");
    TOutputFiles files;
    files.Open(transferPath(), backupPath());
    files.WriteLines("mine\r\n");
    files.FlushAndSync();
    // Another writer appends after our lines: cutting back now would take its line too.
    QFile other(transferPath());
    ASSERT_TRUE(other.open(QIODevice::Append));
    other.write("theirs\r\n");
    other.close();
    // RollBack reports the problem as text instead of throwing, and leaves the transfer file
    // untouched, this run's own line included.
    const QString problem = files.RollBack();
    EXPECT_TRUE(problem.contains("another writer added to it")) << problem.toStdString();
    EXPECT_TRUE(problem.contains("transfer file")) << problem.toStdString();
    EXPECT_EQ(ReadAll(transferPath()), "earlier\r\nmine\r\ntheirs\r\n");
    EXPECT_EQ(ReadAll(backupPath()), ""); // nothing else wrote there: cut back to where we began
}

// A file-size limit is a failed write, not a signal that ends the process between the two files;
// afterwards both files hold the same lines, those of the last block that reached both.
TEST_F(OutputFilesTest, AFileSizeLimitLeavesBothFilesWithTheSameLines)
{
    // 2 MiB minus 2 plus the CR LF puts the backup at exactly 2 MiB before the run.
    const QByteArray head(2 * 1024 * 1024 - 2, 'h');
    WriteAll(backupPath(), head + "\r\n");
    QByteArray block;
    // Lines are added until the block reaches 4 MiB, so two blocks stay under the 9 MiB limit in
    // the transfer file while the backup, starting at 2 MiB, passes it on the second.
    for (int i = 0; block.size() < 4 * 1024 * 1024; ++i)
        block += FormatTransferLine(1, i, "2014/12/31 23:59:07") + "\r\n";

    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = 9 * 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    TOutputFiles files;
    files.Open(transferPath(), backupPath());
    files.WriteLines(block); // transfer 4 MiB, backup 6 MiB
    try {
        files.WriteLines(block); // transfer 8 MiB, backup beyond the limit
        ADD_FAILURE() << "the limit was not reached";
    } catch (const EOutputFileError& e) {
        EXPECT_NE(std::string(e.what()).find("backup file"), std::string::npos) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    files.Close();
    // The transfer file holds the first block alone: whatever the second block put there is gone
    // again, so both files end at the same line.
    EXPECT_EQ(ReadAll(transferPath()), block);
    EXPECT_EQ(ReadAll(backupPath()), head + "\r\n" + block);
}

TEST_F(OutputFilesTest, ATornLastLineGetsALineEndBeforeTheFirstNewLine)
{
    const struct
    {
        QByteArray before;
        QByteArray after; // after "x\r\n" was written
        // Torn means the file does not end in CR LF, so Open must report one torn line and put a
        // line end before the first new one.
        bool torn;
    } cases[] = {
        {"", "x\r\n", false},
        {"a\r\n", "a\r\nx\r\n", false},
        {"a\r\nb", "a\r\nb\r\nx\r\n", true},
        {"a\r\nb\r", "a\r\nb\r\nx\r\n", true},
    };
    // A file ending in a bare CR gets only the missing LF, as the fourth case shows; an empty file
    // or one ending in CR LF gets nothing.
    for (const auto& c : cases) {
        WriteAll(transferPath(), c.before);
        // The backup starts empty each round, so only the transfer file can be torn and the backup
        // always ends as exactly the new line.
        WriteAll(backupPath(), "");
        TOutputFiles files;
        files.Open(transferPath(), backupPath());
        EXPECT_EQ(files.TornLines().size(), c.torn ? 1 : 0) << c.before.constData();
        files.WriteLines("x\r\n");
        files.Close();
        EXPECT_EQ(ReadAll(transferPath()), c.after) << c.before.constData();
        EXPECT_EQ(ReadAll(backupPath()), "x\r\n");

        // Rolled back, the line end goes with the lines: the file is as it was.
        WriteAll(transferPath(), c.before);
        files.Open(transferPath(), backupPath());
        files.WriteLines("x\r\n");
        files.FlushAndSync();
        EXPECT_EQ(files.RollBack(), QString());
        EXPECT_EQ(ReadAll(transferPath()), c.before);
    }
}

TEST_F(OutputFilesTest, AFileTakenAwayAfterTheSyncIsNoticedAndWrittenAgain)
{
    TOutputFiles files;
    files.Open(transferPath(), backupPath());
    files.WriteLines("a\r\nb\r\n");
    files.FlushAndSync();
    files.Close();
    // Marks are read after Close; there is one per file, the transfer file's first, as the rename
    // below shows.
    const std::vector<TFileMark> marks = files.Marks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_TRUE(TOutputFiles::StillHolds(marks[0]));

    ASSERT_TRUE(QFile::rename(transferPath(), dir.filePath("taken.txt")));
    // A file no longer at its path fails the check even though its contents are unchanged.
    EXPECT_FALSE(TOutputFiles::StillHolds(marks[0]));
    WriteAll(backupPath(), "a\r\n"); // cut short by someone: smaller than synced
    EXPECT_FALSE(TOutputFiles::StillHolds(marks[1]));

    // AppendAgain writes the lines at the mark's path, making a new file there; the renamed copy
    // keeps its own bytes, and the returned mark holds for the new file.
    const TFileMark again = TOutputFiles::AppendAgain(marks[0], "a\r\nb\r\n");
    EXPECT_TRUE(TOutputFiles::StillHolds(again));
    EXPECT_EQ(ReadAll(transferPath()), "a\r\nb\r\n");
    EXPECT_EQ(ReadAll(dir.filePath("taken.txt")), "a\r\nb\r\n");
}
