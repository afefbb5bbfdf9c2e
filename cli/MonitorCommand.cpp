/*
 * Runs the real-time monitor without a window. It binds the UDP listener, asks the readers for
 * their keys through TRealTimeMonitor::Start, and then drains the listener's queue every 50 ms on
 * a timer inside the Qt event loop. Each drained datagram goes to the monitor. An accepted
 * datagram becomes a CSV row on out. A rejected one goes to TRejectionSummary, which decides which
 * rejection lines reach err.
 */
#include "cli/MonitorCommand.h"

#include "cli/CommandSupport.h"

#include "admin_core/RealTimeMonitor.h"
#include "admin_core/UdpListener.h"
#include "core/StopSignals.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr int DefaultPort = 5055;
constexpr int BatchIntervalMs = 50;

void Print(QTextStream& err, const QStringList& lines)
{
    for (const QString& line : lines)
        err << line << '\n';
}

} // namespace

int RunMonitorCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    int port = DefaultPort;
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        // Every argument must be used up as part of --port N. Any other word, or --port with no
        // number after it, leaves ok false and ends in the usage message.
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
    TRejectionSummary rejections;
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
                Print(err, rejections.Rejected(outcome.rejection, datagram.data, datagram.sender,
                                               datagram.senderPort));
            }
        }
        // After each batch, the summary may close the current second and report how many
        // rejections were not shown.
        Print(err, rejections.EndSecondIfOver());
        out.flush();
        err.flush();
    };

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, drain);
    timer.start(BatchIntervalMs);
    // exec returns once the event loop is quit. After that the listener is stopped and drained one
    // last time, so datagrams queued before the stop are still printed, and EndSecond prints
    // whatever rejection count is still pending.
    QCoreApplication::exec();
    listener.Stop();
    drain();
    Print(err, rejections.EndSecond());
    err.flush();
    return ExitOk;
}
