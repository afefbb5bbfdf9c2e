// The transfer file's lock against lock files found on disk: a lock file whose holder is alive
// (it holds the exclusive flock, as the payroll side does while it takes the file) is never taken
// over, whatever it says; one that nobody holds is taken over at once unless it names another
// host; one that cannot be made says why and which file it is for.
#include "delivery/TransferLock.h"
#include "delivery/DeliveryLedger.h"
#include "delivery/OutputLocks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void SetAge(const QString& path, qint64 ageMs)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addMSecs(-ageMs), QFileDevice::FileModificationTime));
}

TEST(TransferLock, ALockFileIsTakenOverOnlyWhenNoLiveHolderLocksIt)
{
    const QByteArray deadRunHere = "999999999\norvelo-aktar\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    struct TCase
    {
        const char* name;
        QByteArray content;
        bool flocked; // a holder alive: it holds the exclusive flock
        bool takenOver;
        const char* says;
    } const cases[] = {
        {"Empty", {}, false, true, ""},
        {"Garbage", QByteArray("\xff\xfe not a lock\n", 15), false, true, ""},
        {"ADeadRunOfThisHost", deadRunHere, false, true, ""},
        {"ANameOnlyNobodyHolds", "payroll\n", false, true, ""},
        {"APayrollProgramHoldingIt", "payroll\n", true, false, "the lock file says \"payroll\""},
        {"APidOnlyHeld", "4242\n", true, false, "process 4242"},
        {"EmptyButHeld", {}, true, false, "in use by another program"},
        {"AnotherHost", "4242\norvelo-aktar\nkasa-pc\n", false, false, "on host \"kasa-pc\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString transferFile = dir.filePath(QStringLiteral("data.txt"));
        const QString lockFile = TTransferLock::LockFileFor(transferFile);
        {
            QFile file(lockFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        SetAge(lockFile, 24 * 3600 * 1000LL); // old, which says nothing either way
        const int holder = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        if (c.flocked) {
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }

        TTransferLock lock(transferFile);
        if (c.takenOver) {
            EXPECT_NO_THROW(lock.Acquire(0));
            EXPECT_TRUE(lock.Held());
            qint64 pid = 0;
            QString host, application;
            EXPECT_TRUE(QLockFile(lockFile).getLockInfo(&pid, &host, &application));
            EXPECT_EQ(pid, QCoreApplication::applicationPid());
            lock.Release();
            EXPECT_EQ(QFile(lockFile).size(), 0) << "a lock let go still names its holder";
        } else {
            try {
                lock.Acquire(200);
                ADD_FAILURE() << "taken over";
            } catch (const ETransferLocked& e) {
                const QString text = QString::fromUtf8(e.what());
                EXPECT_TRUE(e.HeldByOther()); // the run does not go on to the terminals
                EXPECT_TRUE(text.contains(QLatin1String(c.says)) && text.contains(lockFile)) << e.what();
            }
            EXPECT_FALSE(lock.Held());
            EXPECT_EQ(QFile(lockFile).size(), c.content.size());
        }
        ::close(holder);
    }
}

// From another computer, the message names it and says how to clear a lock left there.
TEST(TransferLock, ALockFromAnotherHostSaysHowToClearIt)
{
    QTemporaryDir dir;
    const QString transferFile = dir.filePath(QStringLiteral("data.txt"));
    const QString lockFile = TTransferLock::LockFileFor(transferFile);
    QFile file(lockFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("4242\norvelo-aktar\nkasa-pc\n");
    file.close();
    try {
        TTransferLock(transferFile).Acquire(0);
        ADD_FAILURE() << "taken over";
    } catch (const ETransferLocked& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.contains("from another computer") && text.contains("\"kasa-pc\"") &&
                    text.contains(QStringLiteral("delete \"%1\"").arg(lockFile)))
            << e.what();
    }
}

// A lock file that cannot be made says why, naming the file it is for.
TEST(TransferLock, ALockFileThatCannotBeMadeSaysWhyAndForWhichFile)
{
    QTemporaryDir dir;
    const QString backupFile = dir.filePath(QStringLiteral("missing/backup.txt"));
    TOutputLocks locks(dir.filePath(QStringLiteral("data.txt")), backupFile);
    try {
        locks.Acquire(0);
        ADD_FAILURE() << "locked a file in a folder that does not exist";
    } catch (const ETransferLocked& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_FALSE(e.HeldByOther());
        EXPECT_TRUE(
            text.contains(QStringLiteral("of the backup file \"%1\"").arg(backupFile)) &&
            text.contains(QStringLiteral("the folder \"%1\" does not exist").arg(dir.filePath("missing"))))
            << e.what();
    }
    EXPECT_FALSE(locks.Held());
}

TEST(TransferLock, ALiveHoldersLockIsNeverTakenOverByAge)
{
    QTemporaryDir dir;
    const QString transferFile = dir.filePath(QStringLiteral("data.txt"));
    TTransferLock holder(transferFile);
    holder.Acquire(0);
    SetAge(TTransferLock::LockFileFor(transferFile), 24 * 3600 * 1000LL);

    TTransferLock second(transferFile);
    try {
        second.Acquire(0);
        ADD_FAILURE() << "a live holder's lock was taken over";
    } catch (const ETransferLocked& e) {
        EXPECT_TRUE(e.HeldByOther());
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(
            QStringLiteral("(process %1 on host").arg(QCoreApplication::applicationPid())))
            << e.what();
    }
    EXPECT_TRUE(holder.Held());
    EXPECT_FALSE(second.Held());
}

// A transfer file named through a link to a file not made yet meets the file it points at: one lock
// (a run naming either waits for the other) and one ledger, before the first run makes the file and
// after, so the second run finds what the first one noted.
TEST(TransferLock, ALinkToAFileNotMadeYetMeetsThatFileAtOneLockAndLedger)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("data.txt"));
    const QString link = dir.filePath(QStringLiteral("payroll.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString lockFile = TTransferLock::LockFileFor(target);
    const QString ledgerFile = TDeliveryLedger::LedgerFileFor(target);
    EXPECT_EQ(TTransferLock::LockFileFor(link), lockFile);
    EXPECT_EQ(TDeliveryLedger::LedgerFileFor(link), ledgerFile);

    TTransferLock throughLink(link);
    throughLink.Acquire(0);
    EXPECT_THROW(TTransferLock(target).Acquire(0), ETransferLocked);
    throughLink.Release();

    QFile made(link); // as the first run's lines make it: through the link
    ASSERT_TRUE(made.open(QIODevice::Append));
    made.close();
    ASSERT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(TTransferLock::LockFileFor(link), lockFile);
    EXPECT_EQ(TDeliveryLedger::LedgerFileFor(link), ledgerFile);
}

} // namespace
