// orvelo-aktar users as a process: every user of one reader-sim copied into another through an
// all-enrollment file, planned, written and verified, and the exit codes of what goes wrong.
#include "admin_core/EnrollFiles.h"
#include "admin_core/UserCopy.h"
#include "core/SettingsFile.h"
#include "kavrin_devices/TerminalLayouts.h"
#include "tests/cli/AktarProcess.h"
#include "tests/support/FrameRelay.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using namespace Kavrin_Devices_TLB;

namespace {

// The fixture lists four readers in this order: source as 1, target as 2, refusing as 3, and as 4
// a port nothing listens on. The failure messages rely on these order numbers.
class UsersCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = StartSim({"--users", "30"});
        target = StartSim();
        // This sim refuses a user property, so both export and import fail at user "1".
        refusing = StartSim({"--users", "2", "--refuse-user-property", "1"});
        // If any sim failed to start, SetUp stops here, before the settings are saved.
        ASSERT_FALSE(HasFailure());

        TSettingsFile file(dir.filePath("demo.ini"), dir.path() + '/');
        file.Save(
            WithLocalReaders(file, {source->Port(), target->Port(), refusing->Port(), UnusedLocalPort()}));
    }

    // Each call runs the users command against demo.ini in the test's directory.
    TRun Run(const QStringList& args)
    {
        return RunAktar(QStringList({"--settings", dir.filePath("demo.ini"), "users"}) + args);
    }

    // Reads an enrollment file back. A failed read is recorded as a test failure, and whatever
    // users were loaded are still returned.
    std::vector<IUserExtPtr> Users(const QString& name)
    {
        std::vector<IUserExtPtr> users;
        QString problem;
        EXPECT_TRUE(TUserCopy::OpenFile(dir.filePath(name), users, problem)) << problem.toStdString();
        return users;
    }

    QTemporaryDir dir;
    std::unique_ptr<TSimProcess> source;
    // The sims are owned by the fixture and run for the whole test.
    std::unique_ptr<TSimProcess> target;
    std::unique_ptr<TSimProcess> refusing;
};

TEST_F(UsersCommandTest, CopiesEveryUserAndVerifiesIt)
{
    TRun run = Run({"export", "--reader", "1", dir.filePath("a.fpt")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "30 users written to " + dir.filePath("a.fpt") + "\n");

    // A dry run prints one line per user, the user ID and the planned action. The target starts
    // empty, so all 30 are "new".
    run = Run({"import", "--reader", "2", dir.filePath("a.fpt"), "--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 30);
    EXPECT_EQ(lines.first(), "1\tnew");
    EXPECT_EQ(lines.filter("\tnew").size(), 30);
    // Exporting the target after the dry run shows that the dry run wrote no user to the terminal.
    ASSERT_EQ(Run({"export", "--reader", "2", dir.filePath("empty.fpt")}).exitCode, 0);
    EXPECT_TRUE(Users("empty.fpt").empty()) << "a dry run writes nothing";

    run = Run({"import", "--reader", "2", dir.filePath("a.fpt")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("every user written and verified\n"));

    // Exported again from the second terminal, every user is the same, fingers byte for byte.
    ASSERT_EQ(Run({"export", "--reader", "2", dir.filePath("b.fpt")}).exitCode, 0);
    const std::vector<IUserExtPtr> wanted = Users("a.fpt");
    const std::vector<IUserExtPtr> copied = Users("b.fpt");
    ASSERT_EQ(copied.size(), wanted.size());
    // Users are compared by position, which assumes both exports list users in the same order.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(copied[i]->UserID, wanted[i]->UserID);
        EXPECT_TRUE(TUserCopy::Differences(*wanted[i], *copied[i]).isEmpty())
            << wanted[i]->UserID.toStdString();
    }
    // A second dry run after the real import must find all 30 users unchanged.
    run = Run({"import", "--reader", "2", dir.filePath("a.fpt"), "--dry-run"});
    EXPECT_EQ(run.out.split('\n', Qt::SkipEmptyParts).filter("\tunchanged").size(), 30);
}

TEST_F(UsersCommandTest, FailuresEndWithTheirExitCodes)
{
    ASSERT_EQ(Run({"export", "--reader", "1", dir.filePath("a.fpt")}).exitCode, 0);
    struct TCase
    {
        QStringList args;
        int exitCode;
        const char* message;
    };
    // Usage errors give exit 2. A missing file, a refused user or an unreachable reader gives exit
    // 1.
    const TCase cases[] = {
        {{}, 2, "say export or import"},
        {{"export", "--reader", "9", "x.fpt"},
         2,
         "no reader has the order number \"9\"; the order numbers are 1, 2, 3, 4"},
        {{"import", "--reader", "2"}, 2, "a file are needed"},
        {{"export", "--reader", "1", "x.fpt", "--dry-run"}, 2, "unknown argument \"--dry-run\""},
        {{"import", "--reader", "2", dir.filePath("missing.fpt")}, 1, "is missing or is not"},
        {{"import", "--reader", "3", dir.filePath("a.fpt")}, 1, "refused the enrollment data of user \"1\""},
        {{"export", "--reader", "3", dir.filePath("r.fpt")}, 1, "refused the enrollment data of user \"1\""},
        {{"export", "--reader", "4", dir.filePath("c.fpt")}, 1, "reader 4 (127.0.0.1:"},
    };
    for (const TCase& c : cases) {
        const TRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
    // An export that was refused leaves no partial output file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("r.fpt")));
}

// What crosses the network during an export is sealed: an observer sees no name, no envelope key
// and no password or card of any user.
TEST_F(UsersCommandTest, AnExportShowsNothingOfTheUsersOnTheWire)
{
    // The relay sits between the program and the source terminal and keeps a copy of the bytes
    // sent in each direction.
    TFrameRelay relay(source->Port());
    QString error;
    ASSERT_TRUE(relay.Start(error)) << error.toStdString();
    TSettingsFile file(dir.filePath("relay.ini"), dir.path() + '/');
    file.Save(WithLocalReaders(file, {relay.Port()}));
    const TRun run = RunAktar(
        {"--settings", dir.filePath("relay.ini"), "users", "export", "--reader", "1", dir.filePath("w.fpt")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QByteArray wire = relay.Captured(TFrameRelay::TDirection::ToTerminal) +
                            relay.Captured(TFrameRelay::TDirection::ToProgram);
    // If the capture is smaller than this, the absence checks below would prove nothing.
    ASSERT_GT(wire.size(), 30 * 4980) << "every fingerprint template crossed the relay";
    const auto utf16 = [](const QString& text) {
        // The raw UTF-16 bytes of the text, in host byte order.
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    // As the messages would carry them in the clear: a CBOR text (major type 3) of the digits.
    const auto cborText = [](const QString& text) {
        // CBOR's short form: the header byte is 0x60 plus the byte length, which covers lengths up
        // to 23. For example, "1234" becomes 0x64 followed by "1234".
        return char(0x60 + text.toUtf8().size()) + text.toUtf8();
    };
    QStringList secrets;
    int credentials = 0;
    const std::vector<IUserExtPtr> users = Users("w.fpt");
    ASSERT_EQ(users.size(), 30u);
    for (const IUserExtPtr& user : users) {
        EXPECT_FALSE(wire.contains(user->UserName.toUtf8())) << user->UserName.toStdString();
        EXPECT_FALSE(wire.contains(utf16(user->UserName))) << user->UserName.toStdString();
        for (const IEnrollExtPtr& enroll : user->Enrolls) {
            for (const QString& secret : {enroll->Password, enroll->CardID}) {
                // An empty secret is skipped, because an empty byte string would match anywhere.
                if (secret.isEmpty())
                    continue;
                ++credentials;
                EXPECT_FALSE(wire.contains(cborText(secret))) << secret.toStdString();
                EXPECT_FALSE(wire.contains(utf16(secret))) << secret.toStdString();
            }
        }
    }
    // At least one password or card must have been checked, so the loop did not pass without
    // testing anything.
    EXPECT_GT(credentials, 0);
    // Field names must not travel as plain text either.
    for (const char* key : {"extraProperty", "enrollType", "password", "cardID"})
        EXPECT_FALSE(wire.contains(key)) << key;
}

} // namespace

namespace {

// Every file that holds cards, PINs, templates, passwords or keys is made for its owner only, even
// under a permissive umask and over an older copy that others could read; a settings file that
// others can read is named with the command that makes it private.
TEST_F(UsersCommandTest, SecretFilesAreCreatedPrivateAndALooseSettingsFileIsNamed)
{
    // With umask 022, a new file would get 0644 unless the code creating it restricts it. The old
    // umask is restored once the files are made.
    const mode_t umaskBefore = ::umask(022);
    const QString loose = dir.filePath("loose.fpt");
    {
        // A file readable by group and others is made first, so the export below has to tighten an
        // existing file, not just create a new one.
        QFile older(loose);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        ASSERT_TRUE(older.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    ASSERT_EQ(Run({"export", "--reader", "1", dir.filePath("a.fpt")}).exitCode, 0);
    ASSERT_EQ(Run({"export", "--reader", "1", loose}).exitCode, 0);
    const std::vector<IUserExtPtr> users = Users("a.fpt");
    ASSERT_FALSE(users.empty());
    const IEnrollFilePtr files = CoTq5080EnrollFile::Create();
    ASSERT_TRUE(files->SaveAll(dir.filePath("all.fpt"), users));
    ASSERT_TRUE(files->SaveOne(dir.filePath("OD_1.db"), users.front()));
    QString problem;
    // A template of FingerprintSize bytes, each set to 7.
    ASSERT_TRUE(
        TEnrollFiles::SaveTemplate(dir.filePath("finger.fpt"), ByteArray(FingerprintSize, 7), problem))
        << problem.toStdString();
    ::umask(umaskBefore);

    // The list covers every file that holds secrets, including the sim's state file and the
    // settings file written in SetUp.
    for (const QString& file :
         {dir.filePath("a.fpt"), loose, dir.filePath("all.fpt"), dir.filePath("OD_1.db"),
          dir.filePath("finger.fpt"), source->StateFile(), dir.filePath("demo.ini")}) {
        struct stat status
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0) << file.toStdString();
        // Masking with 0777 drops the file-type bits, leaving only the permissions, which must be
        // exactly 0600.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << file.toStdString();
    }

    const QString ini = dir.filePath("demo.ini");
    // Making the settings file readable by others lets the export still succeed with exit 0, but
    // stderr must name the file and the chmod command that makes it private.
    ASSERT_TRUE(QFile::setPermissions(ini, QFile::permissions(ini) | QFileDevice::ReadOther));
    const TRun run = Run({"export", "--reader", "1", dir.filePath("c.fpt")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("the settings file \"%1\" can be read by other users").arg(ini)))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("chmod 600 '%1'").arg(ini))) << run.err.toStdString();
}

} // namespace
