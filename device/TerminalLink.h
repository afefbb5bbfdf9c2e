#pragma once
// The terminal a piece of work talks to: the connection, the tools and the device object, handed
// to the plain classes (transfer, clock run, administration) as one value instead of having each
// of them reach the program-wide current objects. Tests hand in a link of their own. The short
// steps on a terminal and the busy/idle bracket around longer work are this link's; the
// program-wide objects are TReaderConnection's.

#include "device/ByteHelpers.h"
#include "device/DeviceStatus.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QString>

#include <functional>

struct TTerminalLink
{
    Kavrin_Devices_TLB::ITq5080DeviceConnection* Connection = nullptr;
    Kavrin_Devices_TLB::ITq5080Tools* Tools = nullptr;
    Kavrin_Devices_TLB::IDevicePtr Device;

    bool IsSet() const { return Connection && Tools && Device; }

    // The program-wide CurrentDevice, DeviceConnection and DeviceTools as they stand now; raises
    // EComponentError when no terminal connection has been set up.
    static TTerminalLink Current();

    // The busy/idle bracket around a longer terminal operation. Marks the terminal busy with
    // extraProperty; when refused, shows BusyFailMessage and returns false without running the
    // operation. Otherwise runs the operation (which may rewrite extraProperty), marks the terminal
    // idle with extraProperty as it then stands, shows IdleFailMessage when that is refused, and
    // returns true. showMessage may be empty: refusals then show nothing.
    //
    // When the operation raises, the terminal is still marked idle — a terminal left busy refuses
    // the staff at its keypad until someone restarts it — and then the original error is raised
    // again, unchanged. A second failure of that idle attempt (false or an error) is not reported:
    // the connection is usually what broke, and the error the operator must see is the first one.
    //
    // Raises EComponentError, sending nothing, when the link is not set.
    bool RunBusy(Kavrin_Devices_TLB::ByteArray& extraProperty, const std::function<void()>& operation,
                 const std::function<void(const QString&)>& showMessage) const;

    // The status property with a new two-byte zero extra property; the terminal's success flag.
    bool SetBusy(bool busy) const;
    // The clock property set with two zero bytes each: the terminal synchronises its clock.
    bool SetDeviceTime() const;
    // False when the connection is one of the component's and its session has ended (the terminal
    // went away or broke a reply); true for an open one and for any other connection.
    bool IsOpen() const;
};
