#pragma once
// reader-sim's real-time events: one datagram for every punch the terminal stores while its
// parameter 23 "User Real Time Log" is 1, to the address and port of its parameters 29 and 30
// (docs/terminal-protocol.md, "Real-time events"). Also the steady punches of --punch-every.
// Runs on the thread of the event loop that stores the punches.

#include "simulator/SimOptions.h"
#include "simulator/TerminalModel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

class TRealTimeSender : public QObject
{
    Q_OBJECT
public:
    static constexpr int RealTimeLogParameter = 23;
    static constexpr int ServerAddressParameter = 29;
    static constexpr int ServerPortParameter = 30;

    TRealTimeSender(TTerminalModel& model, const TSimOptions& options, QObject* parent = nullptr);
    ~TRealTimeSender() override;

    // Applies --realtime to the parameters, starts watching the model's punches and starts the
    // --punch-every punches.
    void Start();

private:
    void Send(const TTerminalModel::TGLogRecord& record);
    void PunchesDue();
    qint32 Parameter(int number);
    QString UserName(const QString& userId);
    void SetParameter(int number, qint32 value);

    TTerminalModel& m_model;
    TSimOptions m_options;
    QUdpSocket m_socket;
    QString m_lastError;
    QTimer m_punchTimer;
    QElapsedTimer m_since;
    qint64 m_punches = 0;
};
