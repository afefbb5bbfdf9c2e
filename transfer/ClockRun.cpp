#include "transfer/ClockRun.h"

#include "device/ReaderConnection.h"

#include <exception>

TClockRun::TClockRun(std::vector<TReader> readers, ITransferReport& report, QObject* owner)
    : m_readers(std::move(readers)), m_report(report), m_owner(owner)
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
    TReaderConnection::CreateCurrentObjects(m_owner);
    for (int i = 0; i < int(m_readers.size()); ++i) {
        const int row = i + 1;
        TReaderConnection::ConfigureDevice(*CurrentDevice, m_readers[i]);
        if (TReaderConnection::Open() <= 0) {
            m_statuses[i] = QStringLiteral("Fail.");
            m_report.SetStatus(row, m_statuses[i]);
            m_report.ReaderProblem(row, QStringLiteral("the connection did not open"));
            continue;
        }
        bool set = false;
        QString problem;
        try {
            set = TReaderConnection::SetDeviceTime();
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
        TReaderConnection::Close();
    }
}
