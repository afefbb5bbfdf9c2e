#pragma once
// One run at a time per transfer file: every transfer and conversion, from the window or from
// orvelo-aktar, in any number of processes, holds this lock for the transfer file it writes. The
// lock file lies beside the transfer file ("<transfer file>.lock", the path with links resolved)
// and is never removed. The lock is an exclusive flock(2) on it, held for the whole run: the
// system lets it go when the holder ends however it ends, so a holder that is alive is never taken
// for gone, whatever the file says. While held, the file names the holder (process number,
// program, host: the first lines QLockFile writes); a run that ends empties it.
//
// The payroll side takes the transfer file safely by holding the same exclusive flock on
// "<transfer file>.lock" while it copies and empties, or renames, the file (flock(1): `flock
// data.txt.lock mv data.txt taken.txt`); a run then waits for it (and it for a run).
//
// A lock on a network share may not reach other computers, so a lock file that names another host
// is never taken over: the error names that host and says how to clear it. A file that names this
// host, or nothing, and is not flocked belongs to nobody alive.
//
// A stop signal (core/StopSignals.h) ends the wait at once.

#include "core/FileSystem.h"

#include <QString>

#include <functional>
#include <stdexcept>

// Raised when the lock could not be had: another run or program held it for the whole wait (the
// text names it where the file does), the file names another host, a stop signal ended the wait,
// or the lock file could not be made at all. HeldByOther() is true for all but the last: the run
// must not go on.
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

    // `label` names the file in messages ("transfer file", "backup file").
    explicit TTransferLock(const QString& transferFile,
                           const QString& label = QStringLiteral("transfer file"));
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
    enum class ETry
    {
        Had,
        HeldByOther,
        OtherHost
    };
    ETry TryOnce(); // throws ETransferLocked when the lock file cannot be made
    QString Holder() const;
    [[noreturn]] void ThrowNotHad(int waitMs, ETry last) const;

    QString m_transferFile;
    QString m_label;
    QString m_lockFile;
    FileSystem::TLockFile m_lock; // open and locked while held
    bool m_held = false;
    bool m_withoutFile = false; // the transfer file is a device or a pipe: nothing to lock
};
