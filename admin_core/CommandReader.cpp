/*
 * Builds a connection, tools and device of its own for one reader. The destructor closes that
 * connection only when Open succeeded.
 */
#include "admin_core/CommandReader.h"

#include "device/ReaderConnection.h"

using namespace Kavrin_Devices_TLB;

TCommandReader::TCommandReader(const TReader& reader)
    : m_connection(std::make_unique<TTq5080DeviceConnection>()), m_tools(std::make_unique<TTq5080Tools>()),
      m_device(CoDevice::Create())
{
    TReaderConnection::ConfigureDevice(*m_device, reader);
}

TCommandReader::~TCommandReader()
{
    if (!m_open)
        return;
    // A destructor must not throw, so any error from Close is swallowed.
    try {
        m_connection->Close();
    } catch (...) {
        // Closing a connection that already broke has nothing left to tell.
    }
}

bool TCommandReader::Open()
{
    m_open = m_connection->Open(*m_device) > 0;
    return m_open;
}

TTerminalLink TCommandReader::Link() const
{
    // The connection and tools pointers borrow from this object, so the link is usable only while
    // it lives.
    return TTerminalLink{m_connection.get(), m_tools.get(), m_device};
}
