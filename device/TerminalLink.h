#pragma once
// The terminal a piece of work talks to: the connection, the tools and the device object, handed
// to the plain classes (transfer, clock run, administration) as one value instead of having each
// of them reach the program-wide current objects. Tests hand in a link of their own.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

struct TTerminalLink
{
    Kavrin_Devices_TLB::ITq5080DeviceConnection* Connection = nullptr;
    Kavrin_Devices_TLB::ITq5080Tools* Tools = nullptr;
    Kavrin_Devices_TLB::IDevicePtr Device;

    bool IsSet() const { return Connection && Tools && Device; }

    // The program-wide CurrentDevice, DeviceConnection and DeviceTools as they stand now; raises
    // EComponentError when no terminal connection has been set up.
    static TTerminalLink Current();
};
