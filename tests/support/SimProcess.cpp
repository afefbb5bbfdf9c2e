/*
 * Runs reader-sim as a child process and tells tests where it listens. The constructor fixes
 * trace, state and stderr paths in a temporary folder. Start launches the program on a port the
 * system picks and reads that port from its first stdout line. Stop ends it with SIGTERM so it
 * saves its state, and the destructor stops or kills a run still going. TraceLines, StandardError
 * and ReadSealKeys read the files a run left, while LocalReader, UnusedLocalPort and
 * ReadEventTrust give tests reader entries and a terminal session of their own.
 */
#include "tests/support/SimProcess.h"

#include "simulator/TerminalState.h"

#include "device/ReaderConnection.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

TSimProcess::TSimProcess()
{
    m_tracePath = m_dir.filePath(QStringLiteral("trace.txt"));
    m_statePath = m_dir.filePath(QStringLiteral("terminal.state"));
    m_stderrPath = m_dir.filePath(QStringLiteral("stderr.txt"));
    // Separate channels keep stderr out of stdout, whose first line Start parses for the port.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // To a file, so a chatty run can never fill a pipe nobody reads and block the terminal.
    m_process.setStandardErrorFile(m_stderrPath, QIODevice::Append);
}

TSimProcess::~TSimProcess()
{
    // SIGTERM first so the program can save its state; it is killed only if it has not ended
    // within five seconds.
    if (Running()) {
        Stop(5000);
        if (Running()) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool TSimProcess::Start(const QStringList& extraArgs, int timeoutMs)
{
    if (Running()) {
        m_error = QStringLiteral("reader-sim already runs");
        return false;
    }
    m_port = 0;
    m_error.clear();
    // The caller's own --state/--trace take over ours, so a second run can reuse a first run's state.
    for (int i = 0; i + 1 < extraArgs.size(); ++i) {
        if (extraArgs[i] == QLatin1String("--state"))
            m_statePath = extraArgs[i + 1];
        else if (extraArgs[i] == QLatin1String("--trace"))
            m_tracePath = extraArgs[i + 1];
    }
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    if (!extraArgs.contains(QLatin1String("--trace")))
        args << QStringLiteral("--trace") << m_tracePath;
    if (!extraArgs.contains(QLatin1String("--state")))
        args << QStringLiteral("--state") << m_statePath;
    args << extraArgs;

    m_process.start(FindExe(QStringLiteral("reader-sim")), args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("reader-sim did not start: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // Waits for a whole line. If the child exits or the deadline passes first, the start fails
    // with its stderr in the error text.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            m_error =
                QStringLiteral("reader-sim printed no \"listening on\" line; stderr: ") + StandardError();
            if (m_process.state() == QProcess::Running)
                m_process.kill();
            m_process.waitForFinished(5000);
            return false;
        }
        // Clamping each wait to 1–1000 ms of the time left keeps waitForReadyRead from getting -1,
        // which would wait forever. It also rechecks the process state at least once a second.
        m_process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 1000)));
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening on 127.0.0.1:");
    bool ok = false;
    if (line.startsWith(prefix))
        m_port = line.mid(prefix.size()).toInt(&ok);
    if (!ok || m_port <= 0 || m_port > 65535) {
        m_error = QStringLiteral("unexpected first line from reader-sim: ") + line;
        m_port = 0;
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    return true;
}

bool TSimProcess::Stop(int timeoutMs)
{
    // A program that already ended is judged by its earlier exit: a crash or a nonzero code gives
    // false.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // On timeout the process is left running, and the destructor kills it later.
    if (!m_process.waitForFinished(timeoutMs)) {
        m_error = QStringLiteral("reader-sim did not end on SIGTERM");
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool TSimProcess::Running() const
{
    return m_process.state() != QProcess::NotRunning;
}

QStringList TSimProcess::TraceLines() const
{
    QFile file(m_tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Blank lines are dropped, so a trailing newline adds no empty entry.
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

QString TSimProcess::StandardError() const
{
    QFile file(m_stderrPath);
    // The file was opened for append, so it holds the output of every start of this object, not
    // only the last.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

std::unique_ptr<TSimProcess> StartSim(const QStringList& args)
{
    auto sim = std::make_unique<TSimProcess>();
    // EXPECT rather than ASSERT, so the object is returned even after a failed start; callers
    // check HasFailure.
    EXPECT_TRUE(sim->Start(args)) << sim->ErrorText().toStdString();
    return sim;
}

TReader LocalReader(int port, int siraNo)
{
    TReader reader;
    reader.SiraNo = siraNo;
    reader.Ip = QStringLiteral("127.0.0.1");
    reader.Port = port;
    return reader;
}

int UnusedLocalPort()
{
    QTcpServer server;
    // When no port can be had, 1 is returned.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    const int port = server.serverPort();
    // Closing frees the port, so another process may take it before the test uses it.
    server.close();
    return port;
}

Kavrin_Devices_TLB::TRealTimeTrust ReadEventTrust(const TReader& reader)
{
    using namespace Kavrin_Devices_TLB;
    TTq5080DeviceConnection connection;
    IDevice device;
    TReaderConnection::ConfigureDevice(device, reader);
    TRealTimeTrust trust;
    // A result of zero or less from Open is a failed session; the test fails and a default trust
    // is returned.
    if (connection.Open(device) <= 0) {
        ADD_FAILURE() << "reader " << reader.Ip.toStdString() << ':' << reader.Port << " did not open";
        return trust;
    }
    ByteArray extraProperty(2, 0), reply(2, 0);
    QString error;
    EXPECT_TRUE(connection.GetProperty(DeviceProperty::RealTimeEventKey, extraProperty, device, reply));
    EXPECT_TRUE(TRealTimeEventCodec::DecodeTrust(reply, trust, error)) << error.toStdString();
    connection.Close();
    return trust;
}

Kavrin_Devices_TLB::TRealTimeSealKeys ReadSealKeys(const TSimProcess& sim)
{
    TTerminalModel::TState state;
    QHash<QString, std::size_t> ids;
    QString error;
    // The state file is the one this run wrote, or the caller's own "--state". The ids map is
    // filled by Read but not used here.
    EXPECT_TRUE(TerminalState::Read(sim.StateFile(), state, ids, &error)) << error.toStdString();
    return Kavrin_Devices_TLB::TRealTimeSealKeys{state.eventKey, state.eventSigner};
}
