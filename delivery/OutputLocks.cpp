/*
 * Locks the transfer and backup files as one pair. One TTransferLock is made per distinct lock
 * file, sorted by lock-file name. Acquire takes them in that order under one shared wait budget,
 * and Release frees them in reverse. If acquiring fails partway, the locks already taken are
 * released before the error is rethrown.
 */
#include "delivery/OutputLocks.h"

#include "delivery/OutputFiles.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>

TOutputLocks::TOutputLocks(const QString& transferFile, const QString& backupFile)
{
    QStringList files{transferFile};
    // Two paths that meet at one lock file get a single lock, so that file is never locked twice.
    if (TTransferLock::LockFileFor(backupFile) != TTransferLock::LockFileFor(transferFile))
        files << backupFile;
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return TTransferLock::LockFileFor(a) < TTransferLock::LockFileFor(b);
    });
    for (const QString& file : files) {
        const bool backup = file == backupFile && file != transferFile;
        m_locks.push_back(std::make_unique<TTransferLock>(
            file, QLatin1String(backup ? TOutputFiles::BackupLabel : TOutputFiles::TransferLabel)));
    }
}

TOutputLocks::~TOutputLocks() = default;

void TOutputLocks::Acquire(int waitMs, const std::function<void()>& tick)
{
    QElapsedTimer waited;
    waited.start();
    try {
        for (const auto& lock : m_locks)
            lock->Acquire(std::max(0, waitMs - int(waited.elapsed())), tick);
    } catch (...) {
        Release();
        throw;
    }
}

void TOutputLocks::Release()
{
    for (auto it = m_locks.rbegin(); it != m_locks.rend(); ++it)
        (*it)->Release();
}

bool TOutputLocks::Held() const
{
    return std::all_of(m_locks.begin(), m_locks.end(), [](const auto& lock) { return lock->Held(); });
}
