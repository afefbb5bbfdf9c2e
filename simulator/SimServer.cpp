#include "simulator/SimServer.h"

#include "simulator/SimSession.h"
#include "simulator/TerminalModel.h"

#include <QTcpSocket>

#include <cstdio>

TSimServer::TSimServer(TTerminalModel& model, const TSimOptions& options, QObject* parent)
    : QObject(parent), m_model(model), m_options(options)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TSimServer::OnNewConnection);
}

TSimServer::~TSimServer() = default;

bool TSimServer::Listen(QString& error)
{
    if (!m_options.traceFile.isEmpty()) {
        m_trace.setFileName(m_options.traceFile);
        if (!m_trace.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            error = QStringLiteral("cannot open trace file %1: %2")
                        .arg(m_options.traceFile, m_trace.errorString());
            return false;
        }
    }
    if (!m_server.listen(m_options.address, m_options.port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(m_options.address.toString())
                    .arg(m_options.port)
                    .arg(m_server.errorString());
        return false;
    }
    return true;
}

void TSimServer::Trace(const QString& line)
{
    if (!m_trace.isOpen())
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_trace.write(bytes) != bytes.size() || !m_trace.flush())
        std::fprintf(stderr, "reader-sim: cannot write trace file %s: %s\n", qPrintable(m_trace.fileName()),
                     qPrintable(m_trace.errorString()));
}

void TSimServer::RequestPunch()
{
    m_punchPending = true;
    TryPendingPunch();
}

void TSimServer::TryPendingPunch()
{
    if (!m_punchPending)
        return;
    if (m_model.AddPunch(m_options.punchUser, m_model.Now()))
        m_punchPending = false;
}

void TSimServer::ReleaseBusy(const TSimSession* session, bool disconnected)
{
    if (m_busyHolder != session)
        return;
    m_busyHolder = nullptr;
    // A client that vanished while it held the terminal busy must not leave it so for good: the
    // terminal drops the communication status with the connection.
    if (disconnected && m_model.Busy())
        m_model.SetBusy(false);
}

void TSimServer::OnNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection())
        new TSimSession(socket, *this);
}
