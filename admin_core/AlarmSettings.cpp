/*
 * Reads and writes one alarm entry through a TDeviceTable with the alarm layout. Bytes 0 to 3 of
 * an entry hold hour, minute, cycle and delay. Decoding leaves an out-of-range hour, minute or
 * cycle out of the result and reports each one in problems. ParseDelay checks typed text before a
 * write.
 */
#include "admin_core/AlarmSettings.h"

const char* const TAlarmSettings::DelayRangeMessage = "Delay must be a whole number from 0 to 255.";

namespace {

enum : int
{
    HourAt = 0,
    MinuteAt = 1,
    CycleAt = 2,
    DelayAt = 3
};

QString OutOfRange(const QString& field, int value, const QString& range)
{
    return QStringLiteral("The %1 read from the terminal is %2, outside %3; it is shown as it was.")
        .arg(field)
        .arg(value)
        .arg(range);
}

} // namespace

bool TAlarmSettings::Read(int index, TAlarmEntryRead& entry)
{
    ByteArray table;
    if (!m_table.Read(table))
        return false;
    // Each call reads the whole table but decodes only the entry at index.
    entry = DecodeEntry(m_table.Entry(table, index));
    return true;
}

TDeviceTable::TWriteOutcome TAlarmSettings::Write(int index, const TAlarmEntry& entry,
                                                  ByteArray& extraProperty)
{
    return m_table.Write(index, extraProperty, [&](ByteArray& bytes) {
        PutByte(bytes, HourAt, entry.time.hour());
        PutByte(bytes, MinuteAt, entry.time.minute());
        PutByte(bytes, CycleAt, entry.cycle);
        PutByte(bytes, DelayAt, entry.delay);
    });
}

TAlarmEntryRead TAlarmSettings::DecodeEntry(const ByteArray& entry)
{
    TAlarmEntryRead read;
    int hour = 0, minute = 0, cycle = 0;
    GetByte(entry, HourAt, hour);
    GetByte(entry, MinuteAt, minute);
    GetByte(entry, CycleAt, cycle);
    GetByte(entry, DelayAt, read.delay);
    if (hour > 23)
        read.problems << OutOfRange(QStringLiteral("alarm hour"), hour, QStringLiteral("0-23"));
    if (minute > 59)
        read.problems << OutOfRange(QStringLiteral("alarm minute"), minute, QStringLiteral("0-59"));
    // The time is set only when both parts are in range. An hour of 24 with minute 30 leaves time
    // empty and adds one problem.
    if (hour <= 23 && minute <= 59)
        read.time = QTime(hour, minute, 0);
    if (cycle < CycleCount)
        read.cycle = cycle;
    else
        read.problems << OutOfRange(QStringLiteral("alarm cycle"), cycle, QStringLiteral("0-7"));
    return read;
}

bool TAlarmSettings::ParseDelay(const QString& text, int& delay)
{
    const QString trimmed = text.trimmed();
    for (const QChar c : trimmed) {
        // isDigit also accepts digits of other scripts, and all of those lie above '9', so the
        // second test keeps only '0' to '9'.
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    }
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    // Empty or blank text fails at toInt. "300" passes the digit test but exceeds MaxDelay; both
    // cases leave delay unchanged.
    if (!ok || value > MaxDelay)
        return false;
    delay = value;
    return true;
}
