// The user window's files: the template file, the ".fpt" rule, and the one-enrollment files in
// "userdata", whose names come from user IDs and must never leave that folder.
#include "admin_core/EnrollFiles.h"
#include "core/Environment.h"
#include "kavrin_devices/EnrollFile.h"
#include "tests/admin_core/EnrollTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

class EnrollFilesTest : public ::testing::Test
{
protected:
    // Points the executable folder at the temporary "bin", so the userdata folder is made inside
    // this test's own folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("bin"));
        TEnvironment::SetExecutableFolderForTesting(dir.filePath("bin"));
    }
    // Resets the folder so no later test writes into this removed temporary folder.
    void TearDown() override { TEnvironment::ResetForTesting(); }

    void WriteBytes(const QString& name, const QByteArray& bytes)
    {
        QFile out(dir.filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    // Every file below the temporary folder, relative to it.
    QStringList AllFiles() const
    {
        QStringList files;
        const QDir root(dir.path());
        for (const QFileInfo& info :
             QDir(dir.path()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            files << root.relativeFilePath(info.filePath());
        // Only the temporary folder's own files and the userdata files are listed. Files in "bin"
        // itself are not shown.
        const QDir userdata(TEnrollFiles::UserDataFolder());
        for (const QFileInfo& info : userdata.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            files << root.relativeFilePath(info.filePath());
        return files;
    }

    QTemporaryDir dir;
    TEnrollFile file;
};

TEST_F(EnrollFilesTest, FptIsAppendedUnlessTheNameHoldsIt)
{
    // Only the exact lower-case ".fpt" anywhere in the name counts: "a.FPT" gains one, while
    // "x.fpt.bak" is kept as chosen.
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a.fpt"},
        {"a.fpt", "a.fpt"},
        {"a.FPT", "a.FPT.fpt"},
        {"x.fpt.bak", "x.fpt.bak"},
        {"/tmp/AllEnrollData.fpt", "/tmp/AllEnrollData.fpt"},
    };
    for (const auto& [chosen, used] : cases)
        EXPECT_EQ(TEnrollFiles::WithFptExtension(chosen), QString::fromLatin1(used)) << chosen;
}

TEST_F(EnrollFilesTest, TemplateFileHoldsExactlyOneTemplate)
{
    const QString name = dir.filePath("finger.fpt");
    QString problem;
    // The saved file is the template's bytes alone, with no header.
    ASSERT_TRUE(TEnrollFiles::SaveTemplate(name, NewByteArray(FingerprintSize), problem));
    QFile saved(name);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray(FingerprintSize, '\0'));

    ASSERT_TRUE(TEnrollFiles::SaveTemplate(name, TestTemplate(3), problem));
    ByteArray tmpl = NewByteArray(FingerprintSize);
    ASSERT_TRUE(TEnrollFiles::OpenTemplate(name, tmpl, problem));
    EXPECT_EQ(tmpl, TestTemplate(3));

    // Short, long (an all-enrollment file shares the extension) or missing: refused, template kept.
    for (int size : {0, 100, 497, 499, 4980}) {
        WriteBytes("odd.fpt", QByteArray(size, '\x05'));
        EXPECT_FALSE(TEnrollFiles::OpenTemplate(dir.filePath("odd.fpt"), tmpl, problem)) << size;
        // The refusal names the size actually found.
        EXPECT_TRUE(problem.contains(QStringLiteral("holds %1 bytes").arg(size))) << problem.toStdString();
        EXPECT_EQ(tmpl, TestTemplate(3));
    }
    // A missing file is refused with its name in the problem, and the held template is not
    // touched.
    EXPECT_FALSE(TEnrollFiles::OpenTemplate(dir.filePath("missing.fpt"), tmpl, problem));
    EXPECT_TRUE(problem.contains("missing.fpt"));
    EXPECT_EQ(tmpl, TestTemplate(3));
}

TEST_F(EnrollFilesTest, UserIdsThatCannotNameAFileAreRefused)
{
    // A null reason means the ID is accepted, including non-ASCII letters and a dot.
    const std::pair<QString, const char*> cases[] = {
        {"", "empty"},
        {"../12", "path separator"},
        {"a\\b", "path separator"},
        {"..", "\"..\""},
        {QStringLiteral("1\n2"), "control character"},
        {"123456789", "longer than 8"},
        {"12", nullptr},
        {QStringLiteral("Çİ.ş"), nullptr},
    };
    for (const auto& [id, reason] : cases) {
        const QString problem = TEnrollFiles::UserIdProblem(id);
        if (reason)
            EXPECT_TRUE(problem.contains(QLatin1String(reason)))
                << id.toStdString() << ": " << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty()) << id.toStdString();
    }
}

TEST_F(EnrollFilesTest, SaveOneWritesTheTickedUsersIntoUserdataOnly)
{
    QString problem;
    ASSERT_TRUE(TEnrollFiles::MakeUserDataFolder(problem));
    // The record "../x" is held but cannot name a file.
    const std::vector<IUserExtPtr> records = {TestUser("12", "Ali", 1, {0}), TestUser("../x", "Kötü", 1, {}),
                                              TestUser("13", "Şule", 1, {1})};
    struct TCase
    {
        const char* name;
        QStringList ticked;
        int attempted;
        int failed;
        QStringList files;
    };
    // Attempted counts ticked IDs that match a held record, whatever their order. A bad ID fails
    // alone, writes nothing and gives one problem naming it in quotes.
    const TCase cases[] = {
        {"nothing ticked", {}, 0, 0, {}},
        {"no held record matches", {"99"}, 0, 0, {}},
        {"a bad ID among good ones",
         {"13", "../x", "12"},
         3,
         1,
         {"bin/userdata/OD_12.db", "bin/userdata/OD_13.db"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList problems;
        const TEnrollFiles::TSaveOutcome outcome = TEnrollFiles::SaveOne(
            file, records, c.ticked, [&problems](const QString& text) { problems << text; }, {});
        EXPECT_EQ(outcome.Attempted, c.attempted);
        EXPECT_EQ(outcome.Failed, c.failed);
        EXPECT_EQ(AllFiles(), c.files);
        EXPECT_EQ(problems.size(), c.failed);
        if (!problems.isEmpty()) {
            EXPECT_TRUE(problems.first().contains("\"../x\""));
        }
    }
    // Opening the saved file proves it holds the record's own data, not only a file of the right
    // name.
    const IUserExtPtr opened = CoUserExt::Create();
    ASSERT_TRUE(file.OpenOne(TEnrollFiles::OneEnrollFileName("13"), opened));
    EXPECT_EQ(opened->UserName, QStringLiteral("Şule"));
}

TEST_F(EnrollFilesTest, OpenOneIsAllOrNothingInTheGivenOrder)
{
    QString problem;
    ASSERT_TRUE(TEnrollFiles::MakeUserDataFolder(problem));
    for (const char* id : {"12", "13", "14"})
        ASSERT_TRUE(file.SaveOne(TEnrollFiles::OneEnrollFileName(id), TestUser(id, "Ali", 1, {0})));
    // Makes a userdata file that cannot be read as an enrollment, for the failing list.
    WriteBytes("bin/userdata/OD_15.db", "not an enrollment file");

    std::vector<IUserExtPtr> records;
    const QStringList order = {TEnrollFiles::OneEnrollFileName("14"), TEnrollFiles::OneEnrollFileName("12"),
                               TEnrollFiles::OneEnrollFileName("13")};
    // -1 means every file opened, and the records follow the order of the names given.
    ASSERT_EQ(TEnrollFiles::OpenOne(file, order, records), -1);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->UserID, "14");
    EXPECT_EQ(records[1]->UserID, "12");
    EXPECT_EQ(records[2]->UserID, "13");

    const std::vector<IUserExtPtr> before = records;
    const QStringList failing = {TEnrollFiles::OneEnrollFileName("12"), TEnrollFiles::OneEnrollFileName("15"),
                                 TEnrollFiles::OneEnrollFileName("13")};
    // 1 is the position, counted from 0, of the unreadable file. The record from the file before
    // it is not added either, so records stays as it was.
    EXPECT_EQ(TEnrollFiles::OpenOne(file, failing, records), 1);
    EXPECT_EQ(records, before);
}

} // namespace
