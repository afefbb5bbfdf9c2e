#include "TerminalModel.h"

using namespace Kavrin_Devices_TLB;

TTerminalModel::TTerminalModel(int deviceNo, int password)
{
    m_state.deviceNo = deviceNo;
    m_state.password = password;
}

TTerminalModel::~TTerminalModel() = default;

TCallReply TTerminalModel::Handle(const TCallRequest&)
{
    return {};
}

void TTerminalModel::Seed(int, int, quint32) {}

bool TTerminalModel::AddPunch(const QString&, const QDateTime&, int, int)
{
    return false;
}

bool TTerminalModel::Busy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

void TTerminalModel::SetBusy(bool busy)
{
    std::lock_guard lock(m_mutex);
    m_busy = busy;
}

int TTerminalModel::DeviceNo() const
{
    std::lock_guard lock(m_mutex);
    return m_state.deviceNo;
}

int TTerminalModel::Password() const
{
    std::lock_guard lock(m_mutex);
    return m_state.password;
}

int TTerminalModel::GLogCount() const
{
    return 0;
}
int TTerminalModel::HistoryGLogCount() const
{
    return 0;
}
int TTerminalModel::SLogCount() const
{
    return 0;
}
int TTerminalModel::HistorySLogCount() const
{
    return 0;
}
int TTerminalModel::UserCount() const
{
    return 0;
}
QDateTime TTerminalModel::Now() const
{
    return QDateTime::currentDateTime();
}
ByteArray TTerminalModel::Sound(int) const
{
    return {};
}
bool TTerminalModel::LoadState(const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return false;
}
bool TTerminalModel::SaveState(const QString&, QString* error) const
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return false;
}
ByteArray TTerminalModel::EncodedGLog() const
{
    return {};
}
