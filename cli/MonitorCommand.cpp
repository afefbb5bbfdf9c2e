#include "cli/MonitorCommand.h"

#include "cli/CommandSupport.h"

#include "admin_core/RealTimeMonitor.h"
#include "admin_core/UdpListener.h"
#include "core/StopSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {

constexpr int DefaultPort = 5055;
constexpr int BatchIntervalMs = 50;

// A flood of rejected datagrams must not become a flood on standard error: a slow terminal there
// would hold the monitor up and its queue would fill.
constexpr int RejectionLinesPerSecond = 10;
constexpr qsizetype RejectionHexBytes = 64;

// Shows at most RejectionLinesPerSecond rejections in every second that has any and counts the
// rest; a second with uncounted ones ends with one line saying how many.
class TRejectionSummary
{
public:
    explicit TRejectionSummary(QTextStream& err) : m_err(err) { m_clock.start(); }

    void Rejected(const QString& reason, const TUdpDatagram& datagram)
    {
        EndSecondIfOver();
        if (m_shown < 0) {
            m_secondStart = m_clock.elapsed();
            m_shown = 0;
        }
        if (m_shown >= RejectionLinesPerSecond) {
            ++m_notShown;
            return;
        }
        ++m_shown;
        m_err << "rejected (" << reason << ") "
              << TRealTimeMonitor::HexLine(datagram.data.left(RejectionHexBytes), datagram.sender,
                                           datagram.senderPort);
        if (datagram.data.size() > RejectionHexBytes)
            m_err << " ... (" << datagram.data.size() - RejectionHexBytes << " more bytes)";
        m_err << '\n';
    }

    void EndSecondIfOver()
    {
        if (m_shown >= 0 && m_clock.elapsed() - m_secondStart >= 1000)
            EndSecond();
    }

    void EndSecond()
    {
        if (m_notShown > 0) {
            m_err << m_notShown << " more datagram(s) rejected in that second, not shown (at most "
                  << RejectionLinesPerSecond << " are shown a second)\n";
        }
        m_shown = -1;
        m_notShown = 0;
    }

private:
    QTextStream& m_err;
    QElapsedTimer m_clock;
    qint64 m_secondStart = 0;
    int m_shown = -1; // -1: no second is open
    qint64 m_notShown = 0;
};

} // namespace

int RunMonitorCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    int port = DefaultPort;
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--port") && i + 1 < args.size())
            port = args[++i].toInt(&ok, 10);
        if (!ok || port < 0 || port > 65535) {
            err << "orvelo-aktar monitor: usage: monitor [--port N] (N from 0 to 65535; 0 takes a free "
                   "port)\n";
            return ExitUsage;
        }
    }
    const TQuitOnStopSignal quitOnSignal;
    if (!quitOnSignal.Installed()) {
        err << "orvelo-aktar monitor: cannot install signal handlers\n";
        return ExitNotAllOk;
    }

    TUdpListener listener;
    QString error;
    if (!listener.Listen(quint16(port), error)) {
        err << "orvelo-aktar monitor: could not bind UDP port " << port << ": " << error << '\n';
        return ExitNotAllOk;
    }
    err << "orvelo-aktar monitor: listening on UDP port " << listener.Port() << '\n';
    err.flush();

    // Bound before the keys are read, so nothing sent after the reading is missed.
    TRealTimeMonitor monitor(settings.readers);
    for (const QString& line : monitor.Start())
        err << "orvelo-aktar monitor: " << line << '\n';
    err.flush();
    TRejectionSummary rejections(err);
    const auto drain = [&] {
        std::size_t dropped = 0;
        const std::vector<TUdpDatagram> batch = listener.Take(&dropped);
        if (dropped > 0)
            err << dropped << " datagram(s) dropped unread: could not keep up\n";
        for (const TUdpDatagram& datagram : batch) {
            const TRealTimeOutcome outcome = monitor.Take(datagram.data, datagram.sender);
            if (!outcome.notice.isEmpty())
                err << outcome.notice << '\n';
            if (outcome.accepted) {
                QStringList fields;
                for (const QString& column : outcome.row.columns)
                    fields << CsvField(column);
                out << fields.join(QLatin1Char(',')) << '\n';
            } else {
                rejections.Rejected(outcome.rejection, datagram);
            }
        }
        rejections.EndSecondIfOver();
        out.flush();
        err.flush();
    };

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, drain);
    timer.start(BatchIntervalMs);
    QCoreApplication::exec();
    listener.Stop();
    drain();
    rejections.EndSecond();
    err.flush();
    return ExitOk;
}
