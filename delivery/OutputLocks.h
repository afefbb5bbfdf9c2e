#pragma once
// The locks of both output files. A backup file may be shared by two transfer files, so a run locks
// the backup as well as the transfer file; both are always taken in the order of their lock files'
// names, whichever role each plays, so two runs never wait on each other crosswise.

#include "delivery/TransferLock.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TOutputLocks
{
public:
    TOutputLocks(const QString& transferFile, const QString& backupFile);
    ~TOutputLocks(); // releases what is held

    // Waits at most waitMs in all; throws ETransferLocked as TTransferLock does, holding nothing.
    void Acquire(int waitMs, const std::function<void()>& tick = {});
    void Release();
    bool Held() const;

private:
    std::vector<std::unique_ptr<TTransferLock>> m_locks;
};
