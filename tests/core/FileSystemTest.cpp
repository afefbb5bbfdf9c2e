// The file-system seam: which file a path names, the one rule for links, appending with cut-back
// and the atomic replace, on real files in a temporary folder.
#include "core/FileSystem.h"
#include "core/StopSignals.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An ASSERT here returns only from Put, so the calling test goes on after a failure.
void Put(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void HardLink(const QString& from, const QString& to)
{
    ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

// Keeps the permission bits with setuid, setgid and sticky and drops the file type, so 0600
// compares directly.
unsigned ModeOf(const QString& fileName)
{
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(fileName).constData(), &info), 0);
    return info.st_mode & 07777;
}

class FileSystemTest : public ::testing::Test
{
protected:
    QString At(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    // Hidden and system entries are listed too, so any file left beside the target shows up.
    QStringList Entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;
};

// SameFile must hold in both argument orders; it is true only when both names reach one file, even
// through a dangling link to a file not yet made, and false for two files of equal content or
// names that reach no common file.
TEST_F(FileSystemTest, SameFileOnlyUnderTwoNamesOfOneFile)
{
    struct TCase
    {
        const char* name;
        std::function<QString(const QString& dir)> make; // beside dir/a.txt, the other name
        bool same;
    } const cases[] = {
        {"AHardLink",
         [](const QString& dir) {
             Put(dir + "/a.txt", "x");
             HardLink(dir + "/a.txt", dir + "/b.txt");
             return dir + "/b.txt";
         },
         true},
        {"ASymbolicLink",
         [](const QString& dir) {
             Put(dir + "/a.txt", "x");
             EXPECT_TRUE(QFile::link(dir + "/a.txt", dir + "/b.txt"));
             return dir + "/b.txt";
         },
         true},
        {"ALinkedFolder",
         [](const QString& dir) {
             Put(dir + "/a.txt", "x");
             // The temporary folder is linked inside itself as "sub", so sub/a.txt reaches a.txt.
             EXPECT_TRUE(QFile::link(dir, dir + "/sub"));
             return dir + "/sub/a.txt";
         },
         true},
        {"ADanglingLinkToAFileNotMadeYet",
         [](const QString& dir) {
             EXPECT_TRUE(QFile::link(dir + "/a.txt", dir + "/b.txt"));
             return dir + "/b.txt";
         },
         true},
        {"TwoFilesOfOneContent",
         [](const QString& dir) {
             Put(dir + "/a.txt", "x");
             Put(dir + "/b.txt", "x");
             return dir + "/b.txt";
         },
         false},
        {"TwoFilesNotMadeYet", [](const QString& dir) { return dir + "/b.txt"; }, false},
        {"OneThereOneNot",
         [](const QString& dir) {
             Put(dir + "/b.txt", "x");
             return dir + "/b.txt";
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so names from one case do not reach the next.
        QTemporaryDir dir;
        const QString other = c.make(dir.path());
        EXPECT_EQ(FileSystem::SameFile(dir.filePath("a.txt"), other), c.same);
        EXPECT_EQ(FileSystem::SameFile(other, dir.filePath("a.txt")), c.same);
    }
}

// Every name of one file leads to one path, whether the file is there yet or not: a dangling link is
// followed to the file that writing through it would make.
TEST_F(FileSystemTest, CanonicalPathFollowsEveryLinkDanglingOnesToo)
{
    // The folder's canonical path, so the expected result has no links of its own left to resolve.
    const QString real = QDir(m_dir.path()).canonicalPath();
    ASSERT_TRUE(QDir(real).mkdir("sub"));
    ASSERT_TRUE(QFile::link(real + "/sub", real + "/linked"));
    ASSERT_TRUE(QFile::link(real + "/sub/data.txt", real + "/dangling.txt"));
    ASSERT_TRUE(QFile::link(real + "/dangling.txt", real + "/chain.txt"));
    // A relative target is taken from the link's own folder.
    ASSERT_TRUE(QFile::link("sub/data.txt", real + "/relative.txt"));
    const QString data = real + "/sub/data.txt";

    for (const QString& name : {data, real + "/linked/data.txt", real + "/dangling.txt", real + "/chain.txt",
                                real + "/relative.txt", real + "/sub/../sub/./data.txt"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FileSystem::CanonicalPath(name), data) << "before the file is made";
    }
    // Writing through the dangling link creates sub/data.txt.
    Put(real + "/dangling.txt", "made through the link\n"); // opening for writing follows the link
    EXPECT_EQ(FileContents(data), "made through the link\n");
    for (const QString& name : {real + "/linked/data.txt", real + "/dangling.txt", real + "/chain.txt"})
        EXPECT_EQ(FileSystem::CanonicalPath(name), data) << "after: " << name.toStdString();
    // A folder not there yet: the path as the links lead to it.
    EXPECT_EQ(FileSystem::CanonicalPath(real + "/linked/none/data.txt"), real + "/linked/none/data.txt");
}

TEST_F(FileSystemTest, IdentifyTellsTypeSizeAndWhyNot)
{
    Put(At("a.txt"), "12345");
    // Regular, Folder and Device are told apart; for a missing name the error holds errno, ENOENT,
    // and a path through a plain file gives ENOTDIR.
    const FileSystem::TFileIdentity file = FileSystem::Identify(At("a.txt"));
    EXPECT_EQ(file.type, FileSystem::EFileType::Regular);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(FileSystem::Identify(m_dir.path()).type, FileSystem::EFileType::Folder);
    EXPECT_EQ(FileSystem::Identify("/dev/null").type, FileSystem::EFileType::Device);
    const FileSystem::TFileIdentity missing = FileSystem::Identify(At("none.txt"));
    EXPECT_FALSE(missing.Exists());
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(FileSystem::Identify(At("a.txt/below.txt")).error, ENOTDIR);
}

// Only this object's own bytes are ever taken back, and none once another writer added after them.
TEST_F(FileSystemTest, AppendCutsBackOnlyItsOwnBytes)
{
    const QString name = At("data.txt");
    Put(name, "earlier\r\n");
    FileSystem::TAppendFile file;
    // Open returns an errno-style code, 0 on success.
    ASSERT_EQ(file.Open(name), 0);
    EXPECT_FALSE(file.Created());
    EXPECT_EQ(file.Found().size, 9);
    ASSERT_EQ(file.Append("one\r\n", 5), 0);
    // OwnStart is 9, the size found; after "one\r\n" the mark is 14 and after "two\r\n" OwnEnd is
    // 19, so cutting back to 14 removes only "two\r\n".
    const qint64 mark = file.OwnEnd();
    ASSERT_EQ(file.Append("two\r\n", 5), 0);
    EXPECT_EQ(file.OwnStart(), 9);
    EXPECT_EQ(file.OwnEnd(), 19);
    int error = 0;
    EXPECT_EQ(file.CutBackTo(mark, error), FileSystem::TAppendFile::ECutBack::Done);
    EXPECT_EQ(FileContents(name), "earlier\r\none\r\n");
    // 3 lies before OwnStart, in bytes that were there before, so nothing is cut.
    EXPECT_EQ(file.CutBackTo(3, error), FileSystem::TAppendFile::ECutBack::Nothing) << "not its own bytes";
    EXPECT_EQ(FileContents(name), "earlier\r\none\r\n");

    // Another writer appends after our bytes: nothing is cut, not even ours.
    ASSERT_EQ(file.Append("three\r\n", 7), 0);
    {
        QFile other(name);
        ASSERT_TRUE(other.open(QIODevice::Append));
        other.write("theirs\r\n");
    }
    // Once another writer has appended after our bytes, the result is OthersWrote and the file
    // keeps all its bytes.
    EXPECT_EQ(file.CutBackTo(file.OwnStart(), error), FileSystem::TAppendFile::ECutBack::OthersWrote);
    EXPECT_EQ(FileContents(name), "earlier\r\none\r\nthree\r\ntheirs\r\n");
    EXPECT_EQ(file.Sync(), 0);
    EXPECT_EQ(file.Close(), 0);

    FileSystem::TAppendFile fresh;
    ASSERT_EQ(fresh.Open(At("new.txt")), 0);
    EXPECT_TRUE(fresh.Created());
    ASSERT_EQ(fresh.Append("x\r\n", 3), 0);
    // In a file this object created, cutting back to the start empties it and OwnStart becomes -1.
    EXPECT_EQ(fresh.CutBackTo(fresh.OwnStart(), error), FileSystem::TAppendFile::ECutBack::Done);
    EXPECT_EQ(FileContents(At("new.txt")), "");
    EXPECT_EQ(fresh.OwnStart(), -1);
    // A missing folder comes back as ENOENT, not as an exception.
    EXPECT_EQ(FileSystem::TAppendFile().Open(At("none/new.txt")), ENOENT);
}

TEST_F(FileSystemTest, ReplaceIsOwnerOnlyAndGoesThroughLinks)
{
    Put(At("settings.ini"), "old\n");
    // The file starts as 0644; the replace writes through the link, sets 0600, leaves the link a
    // link and leaves no other entry beside it.
    ASSERT_TRUE(QFile::setPermissions(At("settings.ini"), QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::link(At("settings.ini"), At("link.ini")));
    ASSERT_TRUE(FileSystem::ReplaceAtomically(At("link.ini"), "new\n", 0600));
    EXPECT_EQ(FileContents(At("settings.ini")), "new\n");
    EXPECT_EQ(ModeOf(At("settings.ini")), 0600u);
    EXPECT_TRUE(QFileInfo(At("link.ini")).isSymLink());
    EXPECT_EQ(Entries(), (QStringList{"link.ini", "settings.ini"}));
}

// Failures root meets too: the old file stays whole and nothing is left beside it.
TEST_F(FileSystemTest, AFailedReplaceLeavesTheOldFileWhole)
{
    struct TCase
    {
        const char* name;
        const char* path;
        std::function<void()> before;
        std::function<void()> after;
    };
    rlimit old{};
    // The old limit is saved before the cases, so the after hook can restore it.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const TCase cases[] = {
        {"TheFolderIsMissing", "none/settings.ini", {}, {}},
        {"TheParentIsAFile", "settings.ini/inner.ini", {}, {}},
        {"AFolderStandsThere", "folder", {}, {}},
        {"TheWriteHitsTheFileSizeLimit", "settings.ini",
         [&] {
             // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of the
             // signal's default action ending the process.
             TStopSignals::IgnoreFileSizeSignal();
             rlimit small = old;
             // Four bytes are fewer than the new content, so its write fails.
             small.rlim_cur = 4;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] { ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.path();
        Put(folder + "/settings.ini", "old settings\n");
        ASSERT_TRUE(QDir(folder).mkdir("folder"));
        if (c.before)
            c.before();
        const bool replaced =
            FileSystem::ReplaceAtomically(folder + "/" + c.path, "new settings, longer\n", 0600);
        // The limit is restored before the checks; an ASSERT in a hook returns only from that
        // lambda.
        if (c.after)
            c.after();
        EXPECT_FALSE(replaced);
        EXPECT_EQ(FileContents(folder + "/settings.ini"), "old settings\n");
        // No temporary file may remain, and "folder" must still be empty, since in one case the
        // replace was aimed at it.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  (QStringList{"folder", "settings.ini"}));
        EXPECT_TRUE(QDir(folder + "/folder").isEmpty());
    }
}

} // namespace
