#pragma once
// One configured reader opened on a connection of its own, for orvelo-aktar's administration
// commands: the window works on the program-wide current objects that "Open Device" opened, a
// command on the reader it was pointed at, without touching them.

#include "core/ortakTipler.h"
#include "device/TerminalLink.h"

#include <memory>

class TCommandReader
{
public:
    // The device object is filled from the reader as "Open Device" fills it.
    explicit TCommandReader(const TReader& reader);
    ~TCommandReader(); // closes the connection
    TCommandReader(const TCommandReader&) = delete;
    TCommandReader& operator=(const TCommandReader&) = delete;

    // True when the connection opened (the component's Open above 0).
    bool Open();
    // Why Open failed, naming the terminal ("Terminal address:port: …"), and whether it was because the
    // terminal there did not prove the password.
    QString OpenError() const { return m_connection->LastOpenError(); }
    bool OpenProofFailed() const { return m_connection->LastOpenProofFailed(); }
    TTerminalLink Link() const;

private:
    std::unique_ptr<Kavrin_Devices_TLB::TTq5080DeviceConnection> m_connection;
    std::unique_ptr<Kavrin_Devices_TLB::TTq5080Tools> m_tools;
    Kavrin_Devices_TLB::IDevicePtr m_device;
    bool m_open = false;
};
