// SIGINT and SIGTERM end orvelo-aktar transfer in whatever it waits for — another run's lock, a
// terminal that does not answer — at once and as a stop: nothing written, nothing erased, exit 1.
#include "core/SettingsFile.h"
#include "delivery/TransferLock.h"
#include "tests/cli/AktarProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// True once the process catches sig: before that, the signal would simply end it.
bool Catches(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

TEST(StopSignal, EndsTheLockWaitAndTheReplyWaitAtOnce)
{
    struct TCase
    {
        const char* name;
        int sig;
        bool lockHeld;    // else the terminal stalls at its counters
        const char* said; // what the stop interrupted
    } const cases[] = {
        {"SigintInLockWait", SIGINT, true, "Stopped by signal 2 while waiting for the lock file"},
        {"SigtermInLockWait", SIGTERM, true, "Stopped by signal 15 while waiting for the lock file"},
        {"SigintInReplyWait", SIGINT, false,
         "stopped by signal 2 while waiting for the reply to get property 8"},
        {"SigtermInReplyWait", SIGTERM, false,
         "stopped by signal 15 while waiting for the reply to get property 8"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto sim = StartSim({"--users", "2", "--records", "4", "--stall-after", "3"});
        ASSERT_FALSE(HasFailure());
        const QString ini = dir.filePath("demo.ini");
        TSettingsFile file(ini, dir.path() + '/');
        TSettings settings = WithLocalReaders(file, {sim->Port()});
        settings.scSil = true;
        file.Save(settings);
        TTransferLock holder(dir.filePath("data.txt"));
        if (c.lockHeld)
            holder.Acquire(0);

        QProcess aktar;
        aktar.start(FindExe("orvelo-aktar"),
                    {"--settings", ini, "transfer"}); // waits up to 30 s for the lock
        ASSERT_TRUE(aktar.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Catches(aktar.processId(), c.sig) &&
                       (c.lockHeld || sim->TraceLines().contains(QStringLiteral("get 8")));
            },
            30000));
        ::kill(pid_t(aktar.processId()), c.sig);
        // Well within the lock wait (30 s) and the reply timeout (10 s) it would otherwise sit out.
        ASSERT_TRUE(aktar.waitForFinished(5000));
        const QString err = QString::fromUtf8(aktar.readAllStandardError());
        EXPECT_EQ(aktar.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(aktar.exitCode(), 1);
        EXPECT_TRUE(err.contains(QLatin1String(c.said))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("data.txt")));
        EXPECT_FALSE(sim->TraceLines().contains(QStringLiteral("set 13")));
        EXPECT_EQ(sim->TraceLines().isEmpty(), c.lockHeld);
    }
}

} // namespace
