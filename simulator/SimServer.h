#pragma once
// The listening side of reader-sim: accepts connections on one address and gives each its own
// session; all sessions share the one TSimTerminal the server owns (model, options, trace file,
// pending punch, the session holding the terminal busy). Runs on the thread of its event loop.

#include "simulator/SimOptions.h"
#include "simulator/SimTerminal.h"

#include <QObject>
#include <QTcpServer>

class TTerminalModel;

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

private:
    void OnNewConnection();

    TSimTerminal m_terminal;
    QTcpServer m_server;
};
