#include "transfer/TransferLock.h"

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
        if (deadline.hasExpired())
            break;
        if (tick)
            tick();
    }
    qint64 pid = 0;
    QString host, application;
    QString holder = QStringLiteral("another run");
    if (m_lock->getLockInfo(&pid, &host, &application)) {
        holder = QStringLiteral("%1 (process %2 on host \"%3\")")
                     .arg(application.isEmpty() ? QStringLiteral("another run") : application)
                     .arg(pid)
                     .arg(host);
    }
    throw ETransferLocked(QStringLiteral("The transfer file \"%1\" is in use by %2: still held after %3 s "
                                         "(lock file \"%4\"); nothing was written or erased")
                              .arg(m_transferFile, holder)
                              .arg(std::max(waitMs, 0) / 1000.0)
                              .arg(m_lockFile),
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
