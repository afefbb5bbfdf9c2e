#pragma once
// The program-wide connection: the three current component objects the whole program shares, the
// filling of the device object from a reader, and opening and closing the current device. The
// steps on one terminal are TTerminalLink's.

#include "core/ortakTipler.h"
#include "device/TerminalLink.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <functional>

#include <QPointer>

// The current objects. They are replaced together whenever work on a terminal starts ("Open
// Device", every reader of a transfer, once per clock run); the administration windows use
// whatever they hold. The connection and tools objects belong to the owner given to
// TReaderConnection::CreateCurrentObjects; QPointer keeps a stale reference from outliving it.
extern Kavrin_Devices_TLB::IDevicePtr CurrentDevice;
extern QPointer<Kavrin_Devices_TLB::TTq5080DeviceConnection> DeviceConnection;
extern QPointer<Kavrin_Devices_TLB::TTq5080Tools> DeviceTools;

class TReaderConnection
{
public:
    // Replaces CurrentDevice, DeviceConnection and DeviceTools with new objects; the previous
    // connection and tools objects are released at once (closing a connection left open).
    static void CreateCurrentObjects(QObject* owner);
    // New current objects on every call, handed out as a link: what the transfer asks for per
    // reader and the clock run once per run.
    static std::function<TTerminalLink()> CurrentObjectsFactory(QObject* owner);
    // Releases the current objects; for the end of the program.
    static void ReleaseCurrentObjects();

    // DeviceNo, Password (decimal text), ConnectionOption 5, Model "TQC5080", CommunicationType 1,
    // IpAddress, IpPort, in this order. The reader's model text is never passed on.
    static void ConfigureDevice(Kavrin_Devices_TLB::IDevice& device, const TReader& reader);

    // For a reader whose password is 0, the notice that says what that means; empty otherwise.
    // Password 0 is every terminal's default, so the login proves nothing.
    static QString WeakPasswordNotice(const TReader& reader);

    // Opens the current device on the current connection: above 0 means open.
    static int Open();
    static void Close();

    // TTerminalLink::SetBusy and SetDeviceTime on the current objects.
    static bool SetBusy(bool busy);
    static bool SetDeviceTime();

    // Who shows the state of "Open Device" hears here when a piece of work found the current
    // connection lost; one listener at a time, an empty function removes it.
    static void SetConnectionLostHandler(std::function<void()> handler);
    static void ReportConnectionLost();
};
