#pragma once
// The terminal's busy/idle status property, which TTerminalLink's busy bracket sets around longer
// work, and the texts shown when the terminal refuses it.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/PropertyNumbers.h"

constexpr int StatusBusy = Kavrin_Devices_TLB::StatusBusyValue;
constexpr int StatusIdle = Kavrin_Devices_TLB::StatusIdleValue;

inline constexpr const char* BusyFailMessage = "Setting device communication status to busy: Fail.";
inline constexpr const char* IdleFailMessage = "Setting device communication status to idle: Fail";

// Sends the status property (DeviceProperty::Status) with the caller's extra property and StatusBusy or
// StatusIdle as a 4-byte number in the extra data; returns the component's success flag. Component errors
// pass through.
bool SetDeviceStatus(Kavrin_Devices_TLB::ITq5080DeviceConnection& connection,
                     Kavrin_Devices_TLB::ITq5080Tools& tools, Kavrin_Devices_TLB::IDevice& device, bool busy,
                     Kavrin_Devices_TLB::ByteArray& extraProperty);
