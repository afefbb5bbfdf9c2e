#pragma once
// SIGINT and SIGTERM without ending the process between two writes: the signal is only noted, and
// the program stops at its next safe point — a transfer between its steps
// (TTransferOptions::stopRequested), an event loop once it picks the wake-up byte up.
//
// A signal and the window's stop set one and the same stop value, which every bounded wait on the
// wire and every step of a run reads, from whichever thread it runs on.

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

    // True once a stop signal came or Request was called, until Reset.
    static bool StopRequested();
    // The window's stop: every wait on the wire ends at its next slice, every run at its next step.
    static void Request();
    // A new run starts unstopped; the number of a signal received stays.
    static void Reset();
    // "stopped by signal N" after a signal, else "stopped".
    static const char* StoppedText();

    // The signals a write can raise, taken as the write's failure instead of the process's end:
    // past a file-size limit (SIGXFSZ, the write fails with EFBIG and is rolled back)…
    static void IgnoreFileSizeSignal();
    // …and to a peer that has gone (SIGPIPE, the write fails with EPIPE).
    static void IgnoreBrokenPipeSignal();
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
