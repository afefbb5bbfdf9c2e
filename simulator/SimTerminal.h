#pragma once
// The one simulated terminal as every session of reader-sim sees it: the terminal model, the
// command line's options, the trace file and the punch that waits for the terminal to take it.
// The server owns it and hands it to each session it accepts; sessions know nothing of the server.
// Used on the thread of the event loop only.

#include "simulator/SimOptions.h"

#include <QFile>
#include <QString>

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

private:
    TTerminalModel& m_model;
    TSimOptions m_options;
    QFile m_trace;
    bool m_punchPending = false;
};
