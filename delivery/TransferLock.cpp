#include "delivery/TransferLock.h"

#include "core/FileSystem.h"
#include "core/StopSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Short tries, so a waiting window repaints and a holder that finishes is noticed at once.
constexpr int TryMs = 100;

// What the lock file says: the first three lines QLockFile writes (process number, program,
// host); empty fields where it says nothing of the kind.
struct TLockText
{
    QString pid;
    QString application;
    QString host;
    QString raw; // the first line as it stands, for a file of another kind
};

// The first lines are in the first 512 bytes.
constexpr qint64 LockTextBytes = 512;

TLockText ReadLockText(const QByteArray& bytes)
{
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    TLockText text;
    text.raw = lines.value(0).trimmed().left(80);
    bool numeric = false;
    lines.value(0).trimmed().toLongLong(&numeric);
    if (numeric) {
        text.pid = lines.value(0).trimmed();
        text.application = lines.value(1).trimmed();
        text.host = lines.value(2).trimmed();
    }
    return text;
}

QString ThisHost()
{
    return QSysInfo::machineHostName();
}

QString WhyNotMade(int error, const QString& lockFile)
{
    QString why = QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOENT && !QFileInfo(QFileInfo(lockFile).absolutePath()).isDir())
        why += QStringLiteral(" (the folder \"%1\" does not exist)").arg(QFileInfo(lockFile).absolutePath());
    return why;
}

} // namespace

TTransferLock::TTransferLock(const QString& transferFile, const QString& label)
    : m_transferFile(transferFile), m_label(label), m_lockFile(LockFileFor(transferFile))
{}

TTransferLock::~TTransferLock()
{
    Release();
}

QString TTransferLock::LockFileFor(const QString& transferFile)
{
    // Runs that name one file by different paths (a linked folder or file, a relative path, a link
    // to a file not made yet) must meet at one lock file.
    return FileSystem::CanonicalPath(transferFile) + QStringLiteral(".lock");
}

TTransferLock::ETry TTransferLock::TryOnce()
{
    if (const int error = m_lock.Open(m_lockFile)) {
        throw ETransferLocked(QStringLiteral("Cannot make the lock file \"%1\" of the %2 \"%3\": %4")
                                  .arg(m_lockFile, m_label, m_transferFile, WhyNotMade(error, m_lockFile)),
                              false);
    }
    if (!m_lock.TryLock()) {
        m_lock.Close();
        return ETry::HeldByOther; // someone alive holds it, whatever the file says
    }
    // A holder on another computer may lock the share where this computer cannot see it.
    const TLockText text = ReadLockText(m_lock.ReadStart(LockTextBytes));
    if (!text.host.isEmpty() && text.host != ThisHost()) {
        m_lock.Close();
        return ETry::OtherHost;
    }
    const QByteArray mine = QStringLiteral("%1\n%2\n%3\n")
                                .arg(QCoreApplication::applicationPid())
                                .arg(QCoreApplication::applicationName(), ThisHost())
                                .toUtf8();
    if (const int error = m_lock.Rewrite(mine)) {
        m_lock.Close();
        throw ETransferLocked(QStringLiteral("Cannot write the lock file \"%1\" of the %2 \"%3\": %4")
                                  .arg(m_lockFile, m_label, m_transferFile, WhyNotMade(error, m_lockFile)),
                              false);
    }
    return ETry::Had;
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
                               "the %3 \"%4\"; nothing was written or erased")
                    .arg(signal)
                    .arg(m_lockFile, m_label, m_transferFile),
                true, true);
        }
        const ETry result = TryOnce();
        if (result == ETry::Had) {
            m_held = true;
            return;
        }
        if (deadline.hasExpired())
            ThrowNotHad(waitMs, result);
        if (tick)
            tick();
        QDeadlineTimer pause(std::min<qint64>(TryMs, deadline.remainingTime()));
        while (!pause.hasExpired() && !TStopSignals::Received())
            QThread::msleep(10);
    }
}

QString TTransferLock::Holder() const
{
    QFile file(m_lockFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("another program");
    const TLockText text = ReadLockText(file.read(LockTextBytes));
    if (!text.pid.isEmpty()) {
        return QStringLiteral("%1 (process %2 on host \"%3\")")
            .arg(text.application.isEmpty() ? QStringLiteral("another run") : text.application, text.pid,
                 text.host);
    }
    return text.raw.isEmpty() ? QStringLiteral("another program")
                              : QStringLiteral("another program (the lock file says \"%1\")").arg(text.raw);
}

void TTransferLock::ThrowNotHad(int waitMs, ETry last) const
{
    const QString waited = QString::number(std::max(waitMs, 0) / 1000.0);
    if (last == ETry::OtherHost) {
        throw ETransferLocked(
            QStringLiteral(
                "The %1 \"%2\" is locked from another computer: the lock file \"%3\" names %4. A run "
                "there may be writing it (a lock on a shared folder does not always reach this "
                "computer), so it is not taken over. If no run is active on that computer (it was "
                "stopped or switched off during one), delete \"%3\" and run again. Waited %5 s; "
                "nothing was written or erased")
                .arg(m_label, m_transferFile, m_lockFile, Holder(), waited),
            true);
    }
    throw ETransferLocked(QStringLiteral("The %1 \"%2\" is in use by %3: still held after %4 s "
                                         "(lock file \"%5\"); nothing was written or erased")
                              .arg(m_label, m_transferFile, Holder(), waited, m_lockFile),
                          true);
}

void TTransferLock::Release()
{
    if (!m_held)
        return;
    if (!m_withoutFile && m_lock.IsOpen()) {
        // The file stays (removing it would let a waiter lock a file no longer in the folder);
        // emptied, it names no holder. Left full, it names this host and a process that has
        // ended, and is taken over just the same. The flock goes with the closing.
        m_lock.Empty();
        m_lock.Close();
    }
    m_held = false;
    m_withoutFile = false;
}
