#include "transfer/ClockRun.h"

#include "device/ReaderConnection.h"

#include <exception>

TClockRun::TClockRun(std::vector<TReader> readers, ITransferReport& report,
                     std::function<TTerminalLink()> links)
    : m_readers(std::move(readers)), m_report(report), m_links(std::move(links))
{}

TClockRun::TClockRun(std::vector<TReader> readers, ITransferReport& report, QObject* owner)
    : TClockRun(std::move(readers), report, TReaderConnection::CurrentObjectsFactory(owner))
{}

bool TClockRun::AllOk() const
{
    for (const QString& status : m_statuses) {
        if (status != QStringLiteral("Ok."))
            return false;
    }
    return true;
}

void TClockRun::Run()
{
    m_statuses.assign(m_readers.size(), QString());
    const TTerminalLink link = m_links ? m_links() : TTerminalLink{};
    if (!link.IsSet())
        throw Kavrin_Devices_TLB::EComponentError("No terminal connection has been set up");
    for (int i = 0; i < int(m_readers.size()); ++i) {
        const int row = i + 1;
        TReaderConnection::ConfigureDevice(*link.Device, m_readers[i]);
        if (link.Connection->Open(*link.Device) <= 0) {
            m_statuses[i] = QStringLiteral("Fail.");
            m_report.SetStatus(row, m_statuses[i]);
            const QString why = link.Connection->LastOpenError();
            m_report.ReaderProblem(row, why.isEmpty()
                                            ? QStringLiteral("the connection did not open")
                                            : QStringLiteral("the connection did not open: ") + why);
            continue;
        }
        bool set = false;
        QString problem;
        try {
            set = link.SetDeviceTime();
            if (!set)
                problem = QStringLiteral("the terminal refused the clock setting");
        } catch (const std::exception& e) {
            problem = QString::fromUtf8(e.what());
        }
        if (set) {
            m_statuses[i] = QStringLiteral("Ok.");
            m_report.SetStatus(row, m_statuses[i]);
            m_report.SetCurrentRow(row);
        } else {
            m_statuses[i] = QStringLiteral("Fail");
            m_report.SetStatus(row, m_statuses[i]);
            m_report.ReaderProblem(row, problem);
        }
        link.Connection->Close();
    }
}
