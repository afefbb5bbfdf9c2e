#pragma once
// Terminal dates (year − 2000, month, day) and the log requests built from them.

#include "device/ByteHelpers.h"
#include "kavrin_devices/TerminalLayouts.h"

#include <QDate>
#include <QString>

using Kavrin_Devices_TLB::TerminalDateSize;
// Log requests (DeviceProperty::SLog and GLog): the selector goes as the extra property, the date
// range (first day, last day) as the extra data.
using Kavrin_Devices_TLB::LogDateRangeSize;
using Kavrin_Devices_TLB::LogSelectorSize;
constexpr int LogSelectAll = 0;
constexpr int LogSelectNew = 1;
// The whole range terminal date bytes can express, which the attendance transfer asks for so that
// every record the counters count is fetched, whatever its date: 2000-01-01 to 2255-12-31.
using Kavrin_Devices_TLB::TerminalFirstYear;
using Kavrin_Devices_TLB::TerminalLastYear;
// Records dated before this year were once outside the transfer's range; they are still fetched
// and written, and the run says how many there were.
constexpr int TransferUsualFirstYear = 2013;

// The first and last day terminal date bytes can hold.
QDate FirstTerminalDate();
QDate LastTerminalDate();
// Empty when date can go into terminal date bytes; otherwise what is wrong with it, naming the
// range, for the operator.
QString TerminalDateProblem(const QDate& date);
// A date outside FirstTerminalDate..LastTerminalDate (or an invalid one) raises EComponentError and
// changes nothing: its year would otherwise wrap round into another date that the terminal would
// take at its word.
void PutTerminalDate(ByteArray& bytes, int index, const QDate& date);
ByteArray TerminalDateBytes(const QDate& date);
// Invalid when the three bytes lie outside the array or do not form a date.
QDate GetTerminalDate(const ByteArray& bytes, int index);
ByteArray LogSelector(bool newOnly, bool clearNewPosition);
ByteArray LogDateRange(const QDate& firstDay, const QDate& lastDay);
ByteArray TransferLogDateRange();
// The transfer's range followed by a record number: the terminal sends only the records it
// numbered from that number on.
ByteArray TransferLogRangeFromNumber(quint32 firstNumber);
