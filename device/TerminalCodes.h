#pragma once
// The request codes and table sizes under the names the administration windows know them by; their
// numbers are those of kavrin_devices/PropertyNumbers.h and TerminalLayouts.h.

#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/TerminalLayouts.h"

using Kavrin_Devices_TLB::FingerprintCount;
using Kavrin_Devices_TLB::FingerprintSize;
constexpr int MessageRecordSize = Kavrin_Devices_TLB::MessageTableLayout::EntrySize;
constexpr int MessageTextLength = Kavrin_Devices_TLB::MessageTableLayout::TextLength;
constexpr int TimerOffGroupSize = Kavrin_Devices_TLB::TimerOffTableLayout::GroupSize;
constexpr int TimerOffEntrySize = Kavrin_Devices_TLB::TimerOffTableLayout::EntrySize;
constexpr int TimerOffCode = Kavrin_Devices_TLB::RequestCode::TimerOffTable;
constexpr int WelcomeTitleCode = Kavrin_Devices_TLB::RequestCode::WelcomeTitle;
constexpr int StandbyTitleCode = Kavrin_Devices_TLB::RequestCode::StandbyTitle;
constexpr int FirmwareVersionCode = Kavrin_Devices_TLB::RequestCode::FirmwareVersion;
constexpr int ModelCode = Kavrin_Devices_TLB::RequestCode::Model;
