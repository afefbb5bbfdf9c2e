/*
 * Sets the clock of each reader, visiting them side by side through VisitSideBySide, with each
 * visit on its own TReaderLink. Every visit reports through Ended, which, under the mutex, stores
 * the status, tells the report and moves the row cursor in list order. Run resets the statuses,
 * cursor and stop flag first, then Statuses, AllOk and RowsNotVisited read what it left.
 */
#include "transfer/ClockRun.h"

#include "core/SideBySide.h"
#include "core/StopSignals.h"
#include "device/ReaderLink.h"
#include "transfer/StatusTexts.h"

#include <exception>

TClockRun::TClockRun(std::vector<TReader> readers, ITransferReport& report, int parallel)
    : m_readers(std::move(readers)), m_report(report), m_parallel(parallel)
{}

bool TClockRun::AllOk() const
{
    for (const QString& status : m_statuses) {
        if (status != StatusOk)
            return false;
    }
    return true;
}

std::vector<int> TClockRun::RowsNotVisited() const
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_statuses.size(); ++i) {
        // An empty status marks a reader the run never reached; rows count from 1, so index 0
        // gives row 1.
        if (m_statuses[i].isEmpty())
            rows.push_back(int(i) + 1);
    }
    return rows;
}

void TClockRun::Run()
{
    m_statuses.assign(m_readers.size(), QString());
    m_rowCursor = 0;
    m_stopped = false;
    VisitSideBySide(
        int(m_readers.size()), m_parallel, [this](int index) { Visit(index); },
        [this](int) {
            // Once a stop is seen, m_stopped stays true, so the callback keeps returning false.
            if (TStopSignals::StopRequested())
                m_stopped = true;
            return !m_stopped;
        });
}

void TClockRun::Visit(int index)
{
    TReaderLink link(m_readers[std::size_t(index)]);
    if (!link.Open()) {
        const QString why = link.LastOpenError();
        // A failed open ends with StatusFailDot, not the StatusFail used when setting the clock is
        // refused or throws.
        Ended(index, StatusFailDot, {ReasonKindOf(link.LastOpenFailureKind()), {}},
              why.isEmpty() ? QStringLiteral("the connection did not open")
                            : QStringLiteral("the connection did not open: ") + why);
        return;
    }
    bool set = false;
    QString problem;
    TReaderReason reason;
    try {
        set = link.Link().SetDeviceTime();
        if (!set) {
            problem = QStringLiteral("the terminal refused the clock setting");
            reason.kind = TReasonKind::ClockRefused;
        }
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
        reason = ReasonOf(std::current_exception(), QString(), QString());
    }
    // Close comes after the try, so the link closes whether the setting succeeded, was refused or
    // threw.
    link.Close();
    Ended(index, set ? StatusOk : StatusFail, reason, problem);
}

void TClockRun::Ended(int index, const QString& status, const TReaderReason& reason, const QString& problem)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_statuses[std::size_t(index)] = status;
    const int row = index + 1;
    m_report.SetStatus(row, status);
    if (!problem.isEmpty())
        m_report.ReaderProblemKind(row, reason, problem);
    // The row moves in list order over the readers ended so far.
    while (m_rowCursor < int(m_statuses.size()) && !m_statuses[std::size_t(m_rowCursor)].isEmpty()) {
        if (m_statuses[std::size_t(m_rowCursor)] == StatusOk)
            m_report.SetCurrentRow(m_rowCursor + 1);
        ++m_rowCursor;
    }
}
