#pragma once
// The clock synchronisation of every reader, run by the main window and by orvelo-aktar.

#include "transfer/ITransferReport.h"
#include "core/ortakTipler.h"

#include <QString>

#include <vector>

class QObject;

class TClockRun
{
public:
    TClockRun(std::vector<TReader> readers, ITransferReport& report, QObject* owner);

    // One set of current objects for the whole run. An error while configuring the device object,
    // opening or closing a connection ends the run and propagates to the caller; an error while
    // setting the clock only fails that reader.
    void Run();

    // Status per reader ("Ok.", "Fail", "Fail."), empty for readers the run did not reach.
    const std::vector<QString>& Statuses() const { return m_statuses; }
    bool AllOk() const;

private:
    std::vector<TReader> m_readers;
    ITransferReport& m_report;
    QObject* m_owner;
    std::vector<QString> m_statuses;
};
