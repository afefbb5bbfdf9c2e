#include "transfer/TransferLock.h"

#include "core/StopSignals.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>

namespace {

// Short tries, so a waiting window repaints and a holder that finishes is noticed at once.
constexpr int TryMs = 100;

} // namespace

TTransferLock::TTransferLock(const QString& transferFile)
    : m_transferFile(transferFile), m_lockFile(LockFileFor(transferFile)),
      m_lock(std::make_unique<QLockFile>(m_lockFile))
{
    // A run may last long (many readers, slow terminals); only a holder that no longer runs makes
    // a lock stale, never the lock's age.
    m_lock->setStaleLockTime(0);
}

TTransferLock::~TTransferLock()
{
    Release();
}

QString TTransferLock::LockFileFor(const QString& transferFile)
{
    // Runs that name one file by different paths (a linked folder or file, a relative path) must
    // meet at one lock file.
    const QFileInfo info(transferFile);
    QString real = info.canonicalFilePath();
    if (real.isEmpty()) {
        const QString folder = info.absoluteDir().canonicalPath();
        real = folder.isEmpty() ? transferFile : QDir(folder).filePath(info.fileName());
    }
    return real + QStringLiteral(".lock");
}

void TTransferLock::Acquire(int waitMs, const std::function<void()>& tick)
{
    if (m_held)
        return;
    // A device or a pipe given as the transfer file is no file that runs share through a folder,
    // and its folder (/dev) is no place for a lock file.
    const QFileInfo info(m_transferFile);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        m_held = true;
        m_withoutFile = true;
        return;
    }
    const QDeadlineTimer deadline(std::max(waitMs, 0));
    for (;;) {
        if (const int signal = TStopSignals::Received()) {
            throw ETransferLocked(
                QStringLiteral("Stopped by signal %1 while waiting for the lock file \"%2\" of "
                               "the transfer file \"%3\"; nothing was written or erased")
                    .arg(signal)
                    .arg(m_lockFile, m_transferFile),
                true, true);
        }
        const int slice = int(std::min<qint64>(TryMs, deadline.remainingTime()));
        if (m_lock->tryLock(std::max(slice, 0))) {
            m_held = true;
            return;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            throw ETransferLocked(
                QStringLiteral("Cannot make the lock file \"%1\" of the transfer file \"%2\"%3")
                    .arg(m_lockFile, m_transferFile,
                         m_lock->error() == QLockFile::PermissionError ? QStringLiteral(": permission denied")
                                                                       : QString()),
                false);
        }
        if (TakeOverUnreadable())
            continue;
        if (deadline.hasExpired())
            break;
        if (tick)
            tick();
    }
    ThrowNotHad(waitMs);
}

bool TTransferLock::LockInfoReadable() const
{
    qint64 pid = 0;
    QString host, application;
    return m_lock->getLockInfo(&pid, &host, &application);
}

bool TTransferLock::TakeOverUnreadable()
{
    const auto unreadableAndOld = [this] {
        const QFileInfo info(m_lockFile);
        if (!info.exists() || LockInfoReadable())
            return false;
        // A modification time in the future (another computer's clock on a share) is no age.
        const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
        return age >= UnreadableStaleMs;
    };
    if (!unreadableAndOld())
        return false;
    // Two runs that both find the file old must not both remove it: the second would remove the
    // first one's fresh lock. Under this second lock (the one QLockFile itself takes to remove a
    // stale lock) the file is looked at again before it goes.
    QLockFile remover(m_lockFile + QStringLiteral(".rmlock"));
    if (!remover.tryLock(0))
        return false;
    return unreadableAndOld() && m_lock->removeStaleLockFile();
}

void TTransferLock::ThrowNotHad(int waitMs) const
{
    const QString waited = QString::number(std::max(waitMs, 0) / 1000.0);
    qint64 pid = 0;
    QString host, application;
    if (!m_lock->getLockInfo(&pid, &host, &application) && QFileInfo::exists(m_lockFile)) {
        throw ETransferLocked(
            QStringLiteral(
                "The lock file \"%1\" of the transfer file \"%2\" is empty or unreadable: a run ended "
                "(killed, or the computer stopped) while making it, so it names no holder. It is taken "
                "over once it is %3 s old; if no run is using the transfer file, delete \"%1\" to "
                "clear it now. Waited %4 s; nothing was written or erased")
                .arg(m_lockFile, m_transferFile)
                .arg(UnreadableStaleMs / 1000)
                .arg(waited),
            true);
    }
    QString holder = QStringLiteral("another run");
    if (pid != 0 || !host.isEmpty() || !application.isEmpty()) {
        holder = QStringLiteral("%1 (process %2 on host \"%3\")")
                     .arg(application.isEmpty() ? QStringLiteral("another run") : application)
                     .arg(pid)
                     .arg(host);
    }
    throw ETransferLocked(QStringLiteral("The transfer file \"%1\" is in use by %2: still held after %3 s "
                                         "(lock file \"%4\"); nothing was written or erased")
                              .arg(m_transferFile, holder, waited, m_lockFile),
                          true);
}

void TTransferLock::Release()
{
    if (!m_held)
        return;
    if (!m_withoutFile)
        m_lock->unlock();
    m_held = false;
    m_withoutFile = false;
}
