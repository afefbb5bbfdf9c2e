/*
 * Holds the state that every session shares: the trace file of call requests, a punch that waits
 * until the model accepts it, and which session holds the terminal busy. TryPendingPunch retries a
 * pending punch until TTerminalModel::AddPunch takes it.
 */
#include "simulator/SimTerminal.h"

#include "simulator/TerminalModel.h"

#include <cstdio>

TSimTerminal::TSimTerminal(TTerminalModel& model, const TSimOptions& options)
    : m_model(model), m_options(options)
{}

bool TSimTerminal::OpenTrace(QString& error)
{
    // Without a trace file nothing is opened, so Trace returns at once later.
    if (m_options.traceFile.isEmpty())
        return true;
    m_trace.setFileName(m_options.traceFile);
    if (!m_trace.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        error =
            QStringLiteral("cannot open trace file %1: %2").arg(m_options.traceFile, m_trace.errorString());
        return false;
    }
    return true;
}

void TSimTerminal::Trace(const QString& line)
{
    if (!m_trace.isOpen())
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    // A failed write is reported on stderr but does not stop the simulator.
    if (m_trace.write(bytes) != bytes.size() || !m_trace.flush())
        std::fprintf(stderr, "reader-sim: cannot write trace file %s: %s\n", qPrintable(m_trace.fileName()),
                     qPrintable(m_trace.errorString()));
}

void TSimTerminal::RequestPunch()
{
    m_punchPending = true;
    TryPendingPunch();
}

void TSimTerminal::TryPendingPunch()
{
    if (!m_punchPending)
        return;
    // AddPunch refuses while the model is busy, and the flag then stays set for a later try.
    if (m_model.AddPunch(m_options.punchUser, m_model.Now()))
        m_punchPending = false;
}

void TSimTerminal::ReleaseBusy(const TSimSession* session, bool disconnected)
{
    // A release by a session that does not hold the terminal changes nothing.
    if (m_busyHolder != session)
        return;
    m_busyHolder = nullptr;
    // A client that vanished while it held the terminal busy must not leave it so for good: the
    // terminal drops the communication status with the connection.
    if (disconnected && m_model.Busy())
        m_model.SetBusy(false);
}
