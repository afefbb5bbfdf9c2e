// The connection server wrapper: fetches its server object (our TCP client of the terminal
// protocol) on first use and forwards every call to it.
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include "kavrin_devices/wire/WireClient.h"

#include <atomic>

namespace Kavrin_Devices_TLB {

namespace {
// Shared by every connection object in the process and read only when a connection first needs a
// server, so switching it off does not affect a connection that already has one.
std::atomic<bool> g_serverAvailable{true};
} // namespace

TTq5080DeviceConnection::TTq5080DeviceConnection(QObject* owner) : QObject(owner) {}

TTq5080DeviceConnection::~TTq5080DeviceConnection() = default;

// Sets a class-wide TWireClient value, without creating or consulting this object's server.
void TTq5080DeviceConnection::SetDefaultTimeouts(int connectMs, int replyMs)
{
    TWireClient::SetDefaultTimeouts(connectMs, replyMs);
}

void TTq5080DeviceConnection::SetClockSource(std::function<QDateTime()> now)
{
    TWireClient::SetClockSource(std::move(now));
}

// The clock is kept so that a client created later by server() receives it too; when a client
// already exists, it gets the clock at once.
void TTq5080DeviceConnection::UseClock(std::function<QDateTime()> now)
{
    m_clock = std::move(now);
    if (auto* client = dynamic_cast<TWireClient*>(m_server.get()))
        client->UseClock(m_clock);
}

void TTq5080DeviceConnection::SetServerAvailableForTesting(bool available)
{
    g_serverAvailable = available;
}

// Creates the client on first use only and hands it the clock given to UseClock beforehand; with
// the test switch off and no client yet, it throws EComponentError instead.
ITq5080DeviceConnection& TTq5080DeviceConnection::server()
{
    if (!m_server) {
        if (!g_serverAvailable)
            throw EComponentError(DefaultInterfaceNullMessage);
        auto client = std::make_unique<TWireClient>();
        client->UseClock(m_clock);
        m_server = std::move(client);
    }
    return *m_server;
}

// Never creates a client, so it reports closed before the first forwarded call, and also when the
// server is not a TWireClient.
bool TTq5080DeviceConnection::IsOpen() const
{
    const auto* client = dynamic_cast<const TWireClient*>(m_server.get());
    return client && client->IsOpen();
}

int TTq5080DeviceConnection::Open(IDevice& device)
{
    return server().Open(device);
}

// Like IsOpen, the LastOpen… queries do not create a server; before one exists they give an empty
// text, EFailureKind::Other and false.
QString TTq5080DeviceConnection::LastOpenError() const
{
    return m_server ? m_server->LastOpenError() : QString();
}

EFailureKind TTq5080DeviceConnection::LastOpenFailureKind() const
{
    return m_server ? m_server->LastOpenFailureKind() : EFailureKind::Other;
}

bool TTq5080DeviceConnection::LastOpenProofFailed() const
{
    return m_server && m_server->LastOpenProofFailed();
}

// Goes through server(), so closing a connection that never had a server first creates a client,
// or throws when the test switch is off.
void TTq5080DeviceConnection::Close()
{
    server().Close();
}

bool TTq5080DeviceConnection::SetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                              ByteArray& extraData)
{
    return server().SetUserProperty(property, extraProperty, user, extraData);
}

bool TTq5080DeviceConnection::GetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                              ByteArray& extraData)
{
    return server().GetUserProperty(property, extraProperty, user, extraData);
}

bool TTq5080DeviceConnection::SetProperty(int property, ByteArray& extraProperty, IDevice& device,
                                          ByteArray& extraData)
{
    return server().SetProperty(property, extraProperty, device, extraData);
}

bool TTq5080DeviceConnection::GetProperty(int property, ByteArray& extraProperty, IDevice& device,
                                          ByteArray& extraData)
{
    return server().GetProperty(property, extraProperty, device, extraData);
}

bool TTq5080DeviceConnection::GetPropertyInPlace(int property, ByteArray& extraProperty, IDevice& device,
                                                 const ByteArray& extraData, TReplyBytes& reply,
                                                 IReplyArrival* arrival)
{
    return server().GetPropertyInPlace(property, extraProperty, device, extraData, reply, arrival);
}

} // namespace Kavrin_Devices_TLB
