#pragma once
// Runs reader-sim as a separate process on 127.0.0.1 with a port the system picks, for tests that
// need a terminal to talk to. Trace and state files live in a temporary folder of their own.

#include "core/ortakTipler.h"
#include "kavrin_devices/RealTimeEvent.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TSimProcess
{
public:
    TSimProcess();
    ~TSimProcess(); // stops the program if it still runs
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    // Starts reader-sim with "--listen 127.0.0.1:0 --trace <TracePath> --state <StateFile>" followed by
    // extraArgs (an extra "--state" or "--trace" there replaces ours), and waits for its
    // "listening on" line. False, with ErrorText() saying why, when it did not come up.
    bool Start(const QStringList& extraArgs = {}, int timeoutMs = 15000);

    // Sends SIGTERM and waits for the program to end (it saves its state on the way out).
    // True when it ended by itself with exit code 0.
    bool Stop(int timeoutMs = 15000);

    bool Running() const;
    int Port() const { return m_port; }
    QString Host() const { return QStringLiteral("127.0.0.1"); }
    QString TracePath() const { return m_tracePath; }
    QString StateFile() const { return m_statePath; }
    QStringList TraceLines() const; // one entry per request line, without line ends
    QString ErrorText() const { return m_error; }
    QString StandardError() const; // what the program wrote on stderr so far

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_tracePath;
    QString m_statePath;
    QString m_error;
    QString m_stderrPath;
    int m_port = 0;
};

// Starts a reader-sim with Start(args); a failed start fails the test, with the reason.
std::unique_ptr<TSimProcess> StartSim(const QStringList& args = {});

// A reader on 127.0.0.1 at the given port.
TReader LocalReader(int port, int siraNo = 1);
// A loopback port nothing listens on.
int UnusedLocalPort();

// The event key, boot counter and last sequence number of the reader's terminal, read over a
// session of its own as the monitor reads them; a failure fails the test.
Kavrin_Devices_TLB::TRealTimeTrust ReadEventTrust(const TReader& reader);

// The keys the terminal seals its real-time events with, read from the state file it saved at start:
// what a copy of that file gives whoever holds it. A failure fails the test.
Kavrin_Devices_TLB::TRealTimeSealKeys ReadSealKeys(const TSimProcess& sim);
