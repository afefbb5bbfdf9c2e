#pragma once
// The clock synchronisation of every reader, run by the main window and by orvelo-aktar.
//
// Readers are visited side by side (up to `parallel` at once, started in list order), each on a
// link of its own (TReaderLink); status cells are told as each reader ends, and the current row
// moves in list order, to each reader whose clock was set, as a visit one after another would move
// it. With parallel 1 the readers are visited one after another on one thread.

#include "core/ortakTipler.h"
#include "transfer/ITransferReport.h"

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

class TClockRun
{
public:
    TClockRun(std::vector<TReader> readers, ITransferReport& report, int parallel = 1);

    // Blocks until every visit has ended; call it off the window's thread. An error while
    // configuring the device object, opening or closing a connection ends the run (no further
    // reader is started) and propagates to the caller; an error while setting the clock only fails
    // that reader. A stop (TStopSignals) starts no further reader and ends those in flight at their
    // next wait.
    void Run();

    // Status per reader ("Ok.", "Fail", "Fail."), empty for readers the run did not reach.
    const std::vector<QString>& Statuses() const { return m_statuses; }
    bool AllOk() const;
    bool Stopped() const { return m_stopped; }
    // The rows (from 1) of the readers a stopped run did not reach.
    std::vector<int> RowsNotVisited() const;

private:
    void Visit(int index);
    void Ended(int index, const QString& status, const TReaderReason& reason, const QString& problem);

    std::vector<TReader> m_readers;
    ITransferReport& m_report;
    int m_parallel;
    std::mutex m_mutex; // the statuses, the row cursor and the report
    std::vector<QString> m_statuses;
    int m_rowCursor = 0; // readers before it have had their row moved, when set
    bool m_stopped = false;
};
