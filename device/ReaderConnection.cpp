/*
 * Keeps one current device, connection wrapper and tools for the whole process and builds terminal
 * links over them. CreateCurrentObjects replaces all three and must run before Open, Close,
 * SetBusy, SetDeviceTime or TTerminalLink::Current, which throw EComponentError while any of them
 * is missing; ReleaseCurrentObjects clears them again. ConfigureDevice fills a device from a
 * reader's settings, and a single process-wide handler is called when a connection is reported
 * lost.
 */
#include "device/ReaderConnection.h"

#include "core/Environment.h"
#include "device/TerminalLink.h"
#include "kavrin_devices/PropertyNumbers.h"

using namespace Kavrin_Devices_TLB;

IDevicePtr CurrentDevice;
QPointer<TTq5080DeviceConnection> DeviceConnection;
QPointer<TTq5080Tools> DeviceTools;

void TReaderConnection::CreateCurrentObjects(QObject* owner)
{
    CurrentDevice = CoDevice::Create();
    // A clock synchronisation sends the program's one "now", which tests can set.
    TTq5080DeviceConnection::SetClockSource(&TEnvironment::Now);
    // The previous wrappers are not used by anything once new ones are current; releasing them
    // here keeps a long transfer of many readers from piling up sockets until the program ends.
    delete DeviceConnection.data();
    DeviceConnection = new TTq5080DeviceConnection(owner);
    delete DeviceTools.data();
    DeviceTools = new TTq5080Tools(owner);
}

// Each call of the returned function makes fresh objects and returns a link over them; owner is
// captured as a raw pointer, so it must still exist when the function is called.
std::function<TTerminalLink()> TReaderConnection::CurrentObjectsFactory(QObject* owner)
{
    return [owner] {
        CreateCurrentObjects(owner);
        return TTerminalLink::Current();
    };
}

void TReaderConnection::ReleaseCurrentObjects()
{
    CurrentDevice.reset();
    // A QPointer turns null once its object is destroyed, so these deletes do nothing for objects
    // the owner already destroyed, and RequireCurrentObjects throws afterwards.
    delete DeviceConnection.data();
    delete DeviceTools.data();
}

void TReaderConnection::ConfigureDevice(IDevice& device, const TReader& reader)
{
    device.DeviceNo = reader.CihazNo;
    device.Password = QString::number(reader.Sifre);
    device.ConnectionOption = 5;
    device.Model = QStringLiteral("TQC5080");
    device.CommunicationType = 1;
    device.IpAddress = reader.Ip;
    device.IpPort = reader.Port;
}

QString TReaderConnection::WeakPasswordNotice(const TReader& reader)
{
    if (reader.Sifre != 0)
        return {};
    return QStringLiteral("password 0: anyone on the network can act as the program towards this terminal "
                          "(give the terminal a password of its own and enter it in the reader's settings)");
}

namespace {
void RequireCurrentObjects()
{
    if (!CurrentDevice || !DeviceConnection || !DeviceTools)
        throw EComponentError("No terminal connection has been set up");
}
} // namespace

TTerminalLink TTerminalLink::Current()
{
    RequireCurrentObjects();
    return TTerminalLink{DeviceConnection.data(), DeviceTools.data(), CurrentDevice};
}

int TReaderConnection::Open()
{
    RequireCurrentObjects();
    return DeviceConnection->Open(*CurrentDevice);
}

void TReaderConnection::Close()
{
    RequireCurrentObjects();
    DeviceConnection->Close();
}

namespace {
std::function<void()>& ConnectionLostHandler()
{
    static std::function<void()> handler;
    return handler;
}
} // namespace

void TReaderConnection::SetConnectionLostHandler(std::function<void()> handler)
{
    ConnectionLostHandler() = std::move(handler);
}

// Does nothing while no handler is set, or after an empty one was set.
void TReaderConnection::ReportConnectionLost()
{
    if (ConnectionLostHandler())
        ConnectionLostHandler()();
}

bool TReaderConnection::SetBusy(bool busy)
{
    return TTerminalLink::Current().SetBusy(busy);
}

bool TReaderConnection::SetDeviceTime()
{
    return TTerminalLink::Current().SetDeviceTime();
}
