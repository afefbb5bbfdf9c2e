#pragma once
// The clock synchronisation of every reader, run by the main window and by orvelo-aktar.

#include "core/ortakTipler.h"
#include "device/TerminalLink.h"
#include "transfer/ITransferReport.h"

#include <QString>

#include <functional>
#include <vector>

class QObject;

class TClockRun
{
public:
    // links yields the one link of the whole run (new current objects in the window and
    // orvelo-aktar).
    TClockRun(std::vector<TReader> readers, ITransferReport& report, std::function<TTerminalLink()> links);
    // The program-wide current objects, made anew for the run; owner owns them.
    TClockRun(std::vector<TReader> readers, ITransferReport& report, QObject* owner);

    // One link for the whole run. An error while configuring the device object,
    // opening or closing a connection ends the run and propagates to the caller; an error while
    // setting the clock only fails that reader.
    void Run();

    // Status per reader ("Ok.", "Fail", "Fail."), empty for readers the run did not reach.
    const std::vector<QString>& Statuses() const { return m_statuses; }
    bool AllOk() const;

private:
    std::vector<TReader> m_readers;
    ITransferReport& m_report;
    std::function<TTerminalLink()> m_links;
    std::vector<QString> m_statuses;
};
