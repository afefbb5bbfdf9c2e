#pragma once
// What every window needs to talk to a terminal through the device access component: byte arrays,
// the shared constants that size and select them, terminal dates and log requests, the busy/idle
// status protocol, and the texts of the terminal's codes.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

using ByteArray = Kavrin_Devices_TLB::ByteArray;

// Shared constants. The status values and request codes keep the names the windows know them by;
// their numbers are those of kavrin_devices/PropertyNumbers.h.
constexpr int PrivilegeGeneral = 1;
constexpr int PrivilegeSuper = 2;
constexpr int PrivilegeEnroll = 4;
constexpr int PrivilegeView = 8;
constexpr int PrivilegeCustomer = 16;
constexpr int StatusBusy = Kavrin_Devices_TLB::StatusBusyValue;
constexpr int StatusIdle = Kavrin_Devices_TLB::StatusIdleValue;
using Kavrin_Devices_TLB::FingerprintCount;
using Kavrin_Devices_TLB::FingerprintSize;
constexpr int AlarmCode = Kavrin_Devices_TLB::RequestCode::AlarmTable;
constexpr int AlarmRecordSize = Kavrin_Devices_TLB::AlarmTableLayout::EntrySize;
constexpr int MessageRecordSize = Kavrin_Devices_TLB::MessageTableLayout::EntrySize;
constexpr int MessageCode = Kavrin_Devices_TLB::RequestCode::MessageTable;
constexpr int MessageTextLength = Kavrin_Devices_TLB::MessageTableLayout::TextLength;
constexpr int TimerOffGroupSize = Kavrin_Devices_TLB::TimerOffTableLayout::GroupSize;
constexpr int TimerOffEntrySize = Kavrin_Devices_TLB::TimerOffTableLayout::EntrySize;
constexpr int TimerOffCode = Kavrin_Devices_TLB::RequestCode::TimerOffTable;
constexpr int WelcomeTitleCode = Kavrin_Devices_TLB::RequestCode::WelcomeTitle;
constexpr int StandbyTitleCode = Kavrin_Devices_TLB::RequestCode::StandbyTitle;
constexpr int FirmwareVersionCode = Kavrin_Devices_TLB::RequestCode::FirmwareVersion;
constexpr int ModelCode = Kavrin_Devices_TLB::RequestCode::Model;

// Terminal date: year − 2000, month, day.
using Kavrin_Devices_TLB::TerminalDateSize;
// Log requests (DeviceProperty::SLog and GLog): the selector goes as the extra property, the date
// range (first day, last day) as the extra data.
using Kavrin_Devices_TLB::LogDateRangeSize;
using Kavrin_Devices_TLB::LogSelectorSize;
constexpr int LogSelectAll = 0;
constexpr int LogSelectNew = 1;
// The whole range terminal date bytes can express, which the attendance transfer asks for so that
// every record the counters count is fetched, whatever its date: 2000-01-01 to 2255-12-31.
constexpr int TerminalFirstYear = 2000;
constexpr int TerminalLastYear = 2255;
// Records dated before this year were once outside the transfer's range; they are still fetched
// and written, and the run says how many there were.
constexpr int TransferUsualFirstYear = 2013;

inline constexpr const char* BusyFailMessage = "Setting device communication status to busy: Fail.";
inline constexpr const char* IdleFailMessage = "Setting device communication status to idle: Fail";

// Byte arrays. Out-of-range positions are not errors here: PutByte changes nothing, GetByte leaves
// value as it was, and CopyBytes repeats the last byte it could read (0 before the first) where
// the source runs out and skips positions outside the destination.
ByteArray NewByteArray(int count);
void PutByte(ByteArray& bytes, int index, int value);
void GetByte(const ByteArray& bytes, int index, std::uint8_t& value);
void GetByte(const ByteArray& bytes, int index, int& value);
void CopyBytes(const ByteArray& src, int srcIndex, ByteArray& dst, int dstIndex, int count);
// Two upper-case hexadecimal digits and one blank per byte: {10, 31} gives "0A 1F ".
QString BytesToHex(const ByteArray& bytes);

// Texts of the terminal's codes; empty for a code without one.
QString VerifyModeText(int code);
QString OperationText(int code);
QString PrivilegeText(int code);
// Combo position (0 User, 1 Enroll User, 2 View User, 3 Super User, 4 Customer) to the privilege
// value whose list text matches the combo text (1, 4, 8, 2, 16); any other position gives
// PrivilegeGeneral.
int PrivilegeFromIndex(int index);
// The combo's texts, in position order; kept in one table with the list texts above.
QStringList PrivilegeComboTexts();

// The first and last day terminal date bytes can hold.
QDate FirstTerminalDate();
QDate LastTerminalDate();
// Empty when date can go into terminal date bytes; otherwise what is wrong with it, naming the
// range, for the operator.
QString TerminalDateProblem(const QDate& date);
// Terminal dates: year − 2000, month, day. A date outside FirstTerminalDate..LastTerminalDate (or an
// invalid one) raises EComponentError and changes nothing: its year would otherwise wrap round into
// another date that the terminal would take at its word.
void PutTerminalDate(ByteArray& bytes, int index, const QDate& date);
ByteArray TerminalDateBytes(const QDate& date);
// Invalid when the three bytes lie outside the array or do not form a date.
QDate GetTerminalDate(const ByteArray& bytes, int index);
// Empty when text (blanks around it aside) is a whole number from low to high; otherwise a sentence
// for the operator naming field and the accepted form.
QString WholeNumberProblem(const QString& field, const QString& text, qint64 low, qint64 high);
// Empty when text has at most limit characters; otherwise a sentence for the operator naming what
// and the limit, and saying that nothing was sent.
QString TooLongProblem(const QString& what, const QString& text, int limit);
ByteArray LogSelector(bool newOnly, bool clearNewPosition);
ByteArray LogDateRange(const QDate& firstDay, const QDate& lastDay);
ByteArray TransferLogDateRange();

// Sends the status property (DeviceProperty::Status) with the caller's extra property and StatusBusy or
// StatusIdle as a 4-byte number in the extra data; returns the component's success flag. Component errors
// pass through.
bool SetDeviceStatus(Kavrin_Devices_TLB::ITq5080DeviceConnection& connection,
                     Kavrin_Devices_TLB::ITq5080Tools& tools, Kavrin_Devices_TLB::IDevice& device, bool busy,
                     ByteArray& extraProperty);
