#pragma once
// The terminal work of the alarm window: one of the 24 timed alarms (time of day, day cycle,
// delay) read from and written into the terminal's alarm table.

#include "admin_core/DeviceTable.h"
#include "kavrin_devices/TerminalLayouts.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

struct TAlarmEntry
{
    QTime time;    // hour and minute are written
    int cycle = 0; // 0 "Every day", 1 "Sunday" … 7 "Saturday"
    int delay = 0; // 0..255
};

// An entry as read. A field whose bytes are out of range is empty and named in problems with the
// raw value, so the window leaves that control as it was and fills the others.
struct TAlarmEntryRead
{
    std::optional<QTime> time;
    std::optional<int> cycle;
    int delay = 0;
    QStringList problems;
};

class TAlarmSettings
{
public:
    static constexpr int AlarmCount = Kavrin_Devices_TLB::AlarmTableLayout::EntryCount;
    static constexpr int CycleCount = 8;
    static constexpr int MaxDelay = 255;
    static const char* const DelayRangeMessage;

    explicit TAlarmSettings(const TTerminalLink& link) : m_table(link, TDeviceTable::Alarms) {}

    // False when the terminal refused the read.
    bool Read(int index, TAlarmEntryRead& entry);
    // Bytes 0–3 of the entry at index; every other byte of the table goes back as read.
    TDeviceTable::TWriteOutcome Write(int index, const TAlarmEntry& entry, ByteArray& extraProperty);

    static TAlarmEntryRead DecodeEntry(const ByteArray& entry);
    // The delay text as a whole number from 0 to 255 (blanks around it allowed); false otherwise.
    static bool ParseDelay(const QString& text, int& delay);

private:
    TDeviceTable m_table;
};
