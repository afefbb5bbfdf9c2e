#pragma once
// SIGINT and SIGTERM without ending the process between two writes: the signal is only noted, and
// the program stops at its next safe point — a transfer between its steps
// (TTransferOptions::stopRequested), an event loop once it picks the wake-up byte up.

#include <memory>

class QSocketNotifier;

class TStopSignals
{
public:
    // From now on SIGINT and SIGTERM only set the flag. False when the handlers could not be
    // installed.
    static bool Install();
    // The number of the last signal received, 0 when none.
    static int Received();
};

// While it lives, SIGINT and SIGTERM also end the running event loop (QCoreApplication::quit).
// Nothing but a write is safe in a signal handler: the handler writes one byte to a socket pair
// and the event loop reads it.
class TQuitOnStopSignal
{
public:
    TQuitOnStopSignal();
    ~TQuitOnStopSignal();
    TQuitOnStopSignal(const TQuitOnStopSignal&) = delete;
    TQuitOnStopSignal& operator=(const TQuitOnStopSignal&) = delete;

    // False when the socket pair or the handlers could not be had.
    bool Installed() const { return m_notifier != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
