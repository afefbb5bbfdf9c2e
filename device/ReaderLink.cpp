/*
 * Owns one reader's connection, tools and device object and opens and closes that connection. Open
 * records success in m_open and Close consumes it, so a close, explicit or from the destructor,
 * runs once and only after a successful open. Link lends raw pointers to the owned objects, so a
 * link it returns must not outlive this object.
 */
#include "device/ReaderLink.h"

#include "core/Environment.h"
#include "device/ReaderConnection.h"

#include <utility>

using namespace Kavrin_Devices_TLB;

TReaderLink::TReaderLink(const TReader& reader)
    : m_connection(std::make_unique<TTq5080DeviceConnection>()), m_tools(std::make_unique<TTq5080Tools>()),
      m_device(CoDevice::Create())
{
    m_connection->UseClock(&TEnvironment::Now);
    TReaderConnection::ConfigureDevice(*m_device, reader);
}

TReaderLink::~TReaderLink()
{
    Close();
}

bool TReaderLink::Open()
{
    m_open = m_connection->Open(*m_device) > 0;
    return m_open;
}

QString TReaderLink::LastOpenError() const
{
    return m_connection->LastOpenError();
}

EFailureKind TReaderLink::LastOpenFailureKind() const
{
    return m_connection->LastOpenFailureKind();
}

bool TReaderLink::LastOpenProofFailed() const
{
    return m_connection->LastOpenProofFailed();
}

void TReaderLink::Close()
{
    // Clearing the flag before closing makes a repeated Close a no-op, even when the first close
    // throws.
    if (!std::exchange(m_open, false))
        return;
    try {
        m_connection->Close();
    } catch (...) {
        // Closing a connection that already broke has nothing left to tell.
    }
}

TTerminalLink TReaderLink::Link() const
{
    return TTerminalLink{m_connection.get(), m_tools.get(), m_device};
}
