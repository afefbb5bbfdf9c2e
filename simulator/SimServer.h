#pragma once
// The listening side of reader-sim: accepts connections on one address and gives each its own
// session; all sessions share the one terminal model, the trace file and the pending punch.
// Runs on the thread of its event loop.

#include "simulator/SimOptions.h"

#include <QFile>
#include <QObject>
#include <QTcpServer>

class TTerminalModel;
class TSimSession;

class TSimServer : public QObject
{
    Q_OBJECT
public:
    TSimServer(TTerminalModel& model, const TSimOptions& options, QObject* parent = nullptr);
    ~TSimServer() override;

    // Opens the trace file (appending) and starts listening; false with the reason in error.
    bool Listen(QString& error);
    QHostAddress Address() const { return m_server.serverAddress(); }
    quint16 Port() const { return m_server.serverPort(); }

    TTerminalModel& Model() { return m_model; }
    const TSimOptions& Options() const { return m_options; }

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
    void TakeBusy(TSimSession* session) { m_busyHolder = session; }
    // Releases the terminal when this session holds it; on a disconnect the model is marked idle.
    void ReleaseBusy(const TSimSession* session, bool disconnected);

private:
    void OnNewConnection();

    TTerminalModel& m_model;
    TSimOptions m_options;
    QTcpServer m_server;
    QFile m_trace;
    bool m_punchPending = false;
    const TSimSession* m_busyHolder = nullptr;
};
