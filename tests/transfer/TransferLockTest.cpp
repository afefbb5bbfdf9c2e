// The transfer file's lock against lock files found on disk: one left empty or unreadable by a run
// killed while making it is taken over once it is old enough and reported before; a readable lock
// of a live holder is never taken over, however old.
#include "transfer/TransferLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Backdates the file's modification time by ageMs, and a negative age puts it in the future. Its
// ASSERTs return only from this helper, so when one fails the calling test still goes on.
void SetAge(const QString& path, qint64 ageMs)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addMSecs(-ageMs), QFileDevice::FileModificationTime));
}

TEST(TransferLock, ALockFileThatNamesNoHolderIsTakenOverOnlyWhenOld)
{
    // This is one minute past UnreadableStaleMs, so an old file is clearly past the limit, and the
    // negated value is clearly in the future.
    constexpr qint64 Old = TTransferLock::UnreadableStaleMs + 60000;
    struct TCase
    {
        const char* name;
        QByteArray content;
        qint64 ageMs;
        bool takenOver;
    } const cases[] = {
        {"EmptyAndFresh", {}, 0, false},
        {"EmptyAndOld", {}, Old, true},
        {"GarbageAndFresh", QByteArray("\xff\xfe not a lock\n", 15), 0, false},
        {"GarbageAndOld", QByteArray("\xff\xfe not a lock\n", 15), Old, true},
        {"ModifiedInTheFuture", {}, -Old, false},
    };
    // Each case gets its own temporary folder, so a lock file that one case leaves or takes over
    // cannot reach the next case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString transferFile = dir.filePath(QStringLiteral("data.txt"));
        const QString lockFile = TTransferLock::LockFileFor(transferFile);
        {
            // The file is closed at the end of this scope, so its content is on disk before its
            // age is set and before the lock reads it.
            QFile file(lockFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        SetAge(lockFile, c.ageMs);

        TTransferLock lock(transferFile);
        if (c.takenOver) {
            // With a wait of 0 ms the old lock must be taken over at once, and the file must then
            // name this process as its holder.
            EXPECT_NO_THROW(lock.Acquire(0));
            EXPECT_TRUE(lock.Held());
            qint64 pid = 0;
            QString host, application;
            EXPECT_TRUE(QLockFile(lockFile).getLockInfo(&pid, &host, &application));
            EXPECT_EQ(pid, QCoreApplication::applicationPid());
            continue;
        }
        // A young or future-dated lock must be refused with ETransferLocked, and the message must
        // name both files and the file to delete.
        try {
            lock.Acquire(0);
            ADD_FAILURE() << "a lock file naming no holder was taken over while young";
        } catch (const ETransferLocked& e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(e.HeldByOther()); // the run does not go on to the terminals
            EXPECT_TRUE(
                text.contains(QStringLiteral("\"%1\" of the transfer file \"%2\" is empty or unreadable")
                                  .arg(lockFile, transferFile)))
                << e.what();
            EXPECT_TRUE(text.contains(QStringLiteral("delete \"%1\"").arg(lockFile))) << e.what();
        }
        EXPECT_FALSE(lock.Held());
        // A refused lock leaves the lock file as written, so its size is still the case's content
        // size (0 or 15 bytes).
        EXPECT_EQ(QFile(lockFile).size(), c.content.size());
    }
}

TEST(TransferLock, ALiveHoldersLockIsNeverTakenOverByAge)
{
    QTemporaryDir dir;
    const QString transferFile = dir.filePath(QStringLiteral("data.txt"));
    TTransferLock holder(transferFile);
    holder.Acquire(0);
    // 24 * 3600 * 1000 = 86,400,000 ms makes the lock a day old, yet its holder, this same
    // process, is still alive.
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

} // namespace
