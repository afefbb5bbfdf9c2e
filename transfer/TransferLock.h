#pragma once
// One run at a time per transfer file: every transfer and conversion, from the window or from
// orvelo-aktar, in any number of processes, holds this lock for the transfer file it writes. The
// lock file lies beside the transfer file ("<transfer file>.lock", the path with links resolved);
// a lock left by a process on this host that ended without releasing it (a crash, kill -9) is
// taken over once that process is gone. A lock held from another host is never taken over.

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QLockFile;

// Raised when the lock could not be had: another run held it for the whole wait (the text names
// that run's process and host), or the lock file could not be made at all.
class ETransferLocked : public std::runtime_error
{
public:
    ETransferLocked(const QString& message, bool heldByOther)
        : std::runtime_error(message.toStdString()), m_heldByOther(heldByOther)
    {}
    bool HeldByOther() const { return m_heldByOther; }

private:
    bool m_heldByOther;
};

class TTransferLock
{
public:
    static constexpr int DefaultWaitMs = 30000;

    explicit TTransferLock(const QString& transferFile);
    ~TTransferLock(); // releases the lock when held
    TTransferLock(const TTransferLock&) = delete;
    TTransferLock& operator=(const TTransferLock&) = delete;

    static QString LockFileFor(const QString& transferFile);

    // Waits at most waitMs for the lock, calling tick (when given) between short tries so a
    // window stays painted. Throws ETransferLocked.
    void Acquire(int waitMs, const std::function<void()>& tick = {});
    void Release();
    bool Held() const { return m_held; }
    const QString& TransferFile() const { return m_transferFile; }

private:
    QString m_transferFile;
    QString m_lockFile;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
    bool m_withoutFile = false; // the transfer file is a device or a pipe: nothing to lock
};
