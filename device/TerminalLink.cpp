/*
 * Implements the link's steps through SetDeviceStatus and SetProperty on the three held objects.
 */
#include "device/TerminalLink.h"

#include "kavrin_devices/PropertyNumbers.h"

using namespace Kavrin_Devices_TLB;

bool TTerminalLink::RunBusy(ByteArray& extraProperty, const std::function<void()>& operation,
                            const std::function<void(const QString&)>& showMessage) const
{
    if (!IsSet())
        throw EComponentError("No terminal connection has been set up");
    // Wraps the optional callback so each refusal below can report without checking it.
    const auto show = [&showMessage](const char* message) {
        if (showMessage) {
            showMessage(QString::fromLatin1(message));
        }
    };
    // A busy refusal returns before the operation runs, so nothing needs undoing.
    if (!SetDeviceStatus(*Connection, *Tools, *Device, true, extraProperty)) {
        show(BusyFailMessage);
        return false;
    }
    try {
        operation();
    } catch (...) {
        try {
            SetDeviceStatus(*Connection, *Tools, *Device, false, extraProperty);
        } catch (...) {
            // Deliberately dropped: the error being raised again below is the one that explains
            // what went wrong; this one would only hide it.
        }
        throw;
    }
    // Reached only after the operation succeeded, so an idle refusal is shown but still returns
    // true.
    if (!SetDeviceStatus(*Connection, *Tools, *Device, false, extraProperty)) {
        show(IdleFailMessage);
    }
    return true;
}

bool TTerminalLink::SetBusy(bool busy) const
{
    ByteArray extraProperty = NewByteArray(2);
    return SetDeviceStatus(*Connection, *Tools, *Device, busy, extraProperty);
}

bool TTerminalLink::SetDeviceTime() const
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = NewByteArray(2);
    return Connection->SetProperty(DeviceProperty::Clock, extraProperty, *Device, extraData);
}

bool TTerminalLink::IsOpen() const
{
    // A connection of any other type, such as a test's, cannot be asked and counts as open.
    const auto* connection = dynamic_cast<const TTq5080DeviceConnection*>(Connection);
    return !connection || connection->IsOpen();
}
