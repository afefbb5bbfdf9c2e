#pragma once
// One run at a time per transfer file: every transfer and conversion, from the window or from
// orvelo-aktar, in any number of processes, holds this lock for the transfer file it writes. The
// lock file lies beside the transfer file ("<transfer file>.lock", the path with links resolved);
// a lock left by a process on this host that ended without releasing it (a crash, kill -9) is
// taken over once that process is gone. A lock held from another host is never taken over.
//
// A lock file that is empty or cannot be read names no holder: a run was killed between making
// the file and writing its process number into it. A live run writes that number in the same
// moment it makes the file, so such a file that is UnreadableStaleMs old (by its modification
// time) belongs to no running transfer and is taken over; a younger one is waited for, and if the
// wait ends first the error says so and how to clear it. A stop signal (core/StopSignals.h) ends
// the wait at once.

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QLockFile;

// Raised when the lock could not be had: another run held it for the whole wait (the text names
// that run's process and host), the lock file stayed empty or unreadable for the whole wait, a stop
// signal ended the wait, or the lock file could not be made at all. HeldByOther() is true for all
// but the last: the run must not go on.
class ETransferLocked : public std::runtime_error
{
public:
    ETransferLocked(const QString& message, bool heldByOther, bool stopped = false)
        : std::runtime_error(message.toStdString()), m_heldByOther(heldByOther || stopped), m_stopped(stopped)
    {}
    bool HeldByOther() const { return m_heldByOther; }
    bool Stopped() const { return m_stopped; }

private:
    bool m_heldByOther;
    bool m_stopped;
};

class TTransferLock
{
public:
    static constexpr int DefaultWaitMs = 30000;
    static constexpr int UnreadableStaleMs = 10000;

    explicit TTransferLock(const QString& transferFile);
    ~TTransferLock(); // releases the lock when held
    TTransferLock(const TTransferLock&) = delete;
    TTransferLock& operator=(const TTransferLock&) = delete;

    static QString LockFileFor(const QString& transferFile);

    // Waits at most waitMs for the lock, calling tick (when given) between short tries so a
    // window stays painted. Throws ETransferLocked, also at once when a stop signal has come.
    void Acquire(int waitMs, const std::function<void()>& tick = {});
    void Release();
    bool Held() const { return m_held; }
    const QString& TransferFile() const { return m_transferFile; }

private:
    bool LockInfoReadable() const;
    bool TakeOverUnreadable();
    [[noreturn]] void ThrowNotHad(int waitMs) const;

    QString m_transferFile;
    QString m_lockFile;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
    bool m_withoutFile = false; // the transfer file is a device or a pipe: nothing to lock
};
