/*
 * Opens the trace file, listens on the configured address and wraps each accepted socket in a
 * TSimSession that has the server as its parent and shares the server's one TSimTerminal.
 */
#include "simulator/SimServer.h"

#include "simulator/SimSession.h"

#include <QTcpSocket>

TSimServer::TSimServer(TTerminalModel& model, const TSimOptions& options, QObject* parent)
    : QObject(parent), m_terminal(model, options)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TSimServer::OnNewConnection);
}

TSimServer::~TSimServer() = default;

bool TSimServer::Listen(QString& error)
{
    if (!m_terminal.OpenTrace(error))
        return false;
    const TSimOptions& options = m_terminal.Options();
    if (!m_server.listen(options.address, options.port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(options.address.toString())
                    .arg(options.port)
                    .arg(m_server.errorString());
        return false;
    }
    return true;
}

void TSimServer::OnNewConnection()
{
    // Loops until the queue is empty, since one signal may stand for several pending connections;
    // each session owns its socket.
    while (QTcpSocket* socket = m_server.nextPendingConnection())
        new TSimSession(socket, m_terminal, this);
}
