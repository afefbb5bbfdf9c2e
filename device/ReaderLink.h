#pragma once
// One configured reader on objects of its own: the connection, tools and device object that one
// piece of work owns for its whole life. Every visit of a transfer, a clock run or `orvelo-aktar
// status` has one, as have orvelo-aktar's administration commands and the real-time monitor, so
// visits on different threads share no object and leave the program-wide current objects of "Open
// Device" alone. One link belongs to one thread at a time.

#include "core/ortakTipler.h"
#include "device/TerminalLink.h"

#include <QString>

#include <memory>

class TReaderLink
{
public:
    // The device object is filled from the reader as "Open Device" fills it; a clock setting sends
    // the program's one "now".
    explicit TReaderLink(const TReader& reader);
    ~TReaderLink(); // closes the connection
    TReaderLink(const TReaderLink&) = delete;
    TReaderLink& operator=(const TReaderLink&) = delete;

    // True when the connection opened (the component's Open above 0); else LastOpenError says why.
    bool Open();
    QString LastOpenError() const;
    Kavrin_Devices_TLB::EFailureKind LastOpenFailureKind() const;
    // The terminal at the reader's address did not prove that it knows the password.
    bool LastOpenProofFailed() const;
    // Closes an open connection; a connection that broke has nothing left to tell.
    void Close();
    TTerminalLink Link() const;

private:
    std::unique_ptr<Kavrin_Devices_TLB::TTq5080DeviceConnection> m_connection;
    std::unique_ptr<Kavrin_Devices_TLB::TTq5080Tools> m_tools;
    Kavrin_Devices_TLB::IDevicePtr m_device;
    bool m_open = false;
};
