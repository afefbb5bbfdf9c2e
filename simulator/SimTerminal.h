#pragma once
// The one simulated terminal as every session of reader-sim sees it: the terminal model, the
// command line's options, the trace file, the punch that waits for the terminal to take it, and
// which session holds the terminal busy.
// The server owns it and hands it to each session it accepts; sessions know nothing of the server.
// Used on the thread of the event loop only.

#include "simulator/LoginLimit.h"
#include "simulator/SimOptions.h"

#include <QFile>
#include <QString>

class TSimSession;
class TTerminalModel;

class TSimTerminal
{
public:
    TSimTerminal(TTerminalModel& model, const TSimOptions& options);

    TTerminalModel& Model() { return m_model; }
    const TSimOptions& Options() const { return m_options; }

    // Opens the trace file of the options (appending), when there is one; false with the reason in
    // error.
    bool OpenTrace(QString& error);
    // One line per call request, written and flushed at once so a test reads it while we run.
    void Trace(const QString& line);

    // The --punch-after punch: asked for once, stored as soon as the terminal takes it (it
    // refuses punches while marked busy).
    void RequestPunch();
    void TryPendingPunch();

    // The terminal is busy for one client at a time: while one session holds it busy, a status
    // request (busy or idle) of any other session is refused. The holder's idle request or its
    // disconnect releases it.
    bool BusyHeldByOther(const TSimSession* session) const { return m_busyHolder && m_busyHolder != session; }
    void TakeBusy(const TSimSession* session) { m_busyHolder = session; }
    // Releases the terminal when this session holds it; on a disconnect the model is marked idle.
    void ReleaseBusy(const TSimSession* session, bool disconnected);

    // The attempt limit of the login, shared by every session of this terminal.
    TLoginLimit& Logins() { return m_logins; }

private:
    TTerminalModel& m_model;
    TSimOptions m_options;
    QFile m_trace;
    bool m_punchPending = false;
    const TSimSession* m_busyHolder = nullptr;
    TLoginLimit m_logins;
};
