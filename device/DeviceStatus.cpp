/*
 * Sends the terminal's busy or idle status: the tools turn the status number's decimal text into
 * bytes, which go with the caller's extra property as the Status property.
 */
#include "device/DeviceStatus.h"

#include <QString>

using namespace Kavrin_Devices_TLB;

bool SetDeviceStatus(ITq5080DeviceConnection& connection, ITq5080Tools& tools, IDevice& device, bool busy,
                     ByteArray& extraProperty)
{
    ByteArray extraData = tools.NumberTextToBytes(QString::number(busy ? StatusBusy : StatusIdle), 3);
    return connection.SetProperty(DeviceProperty::Status, extraProperty, device, extraData);
}
