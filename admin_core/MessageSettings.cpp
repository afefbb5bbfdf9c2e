/*
 * Reads and writes one entry of the terminal's message table through TDeviceTable. Read fetches
 * the whole table and decodes the entry at the index. Write checks the entry first, then hands the
 * table write a callback that rewrites only that entry's fields. Decoding never fails on bad
 * bytes: a field out of range is left empty and described in the entry's problems.
 */
#include "admin_core/MessageSettings.h"

#include "admin_core/WindowTexts.h"
#include "device/TerminalCodes.h"

#include <limits>

namespace {

// Byte offsets within one entry: the dates take three bytes each (6–8, 11–13), each time takes an
// hour and a minute byte, the ID spans bytes 16–23 and the content starts at 24.
enum : int
{
    EnabledAt = 0,
    TypeAt = 1,
    SoundAt = 2,
    ReservedAt = 3,
    BeginDateAt = 6,
    BeginHourAt = 9,
    EndDateAt = 11,
    EndHourAt = 14,
    IdAt = 16,
    ContentAt = 24
};
constexpr int ReservedSize = 3;
// Codes 0, 1 and 2 are accepted; 3 and above are reported as problems.
constexpr int ChoiceCount = 3; // types and sounds

// For example "The message type read from the terminal is 5, outside 0-2; it is shown as it was."
QString OutOfRange(const QString& field, const QString& value, const QString& range)
{
    return QStringLiteral("The %1 read from the terminal is %2, %3; it is shown as it was.")
        .arg(field, value, range);
}

// The ID is read back as a signed 8-byte number: anything above its largest value would come back
// negative, and a negative ID names no user or group.
constexpr qint64 LargestId = std::numeric_limits<qint64>::max();

} // namespace

// The entry is assigned only after the table read succeeds, so a refused read leaves it as it was.
bool TMessageSettings::Read(int index, TMessageEntryRead& entry)
{
    ByteArray table;
    if (!m_table.Read(table))
        return false;
    entry = DecodeEntry(m_table.Entry(table, index));
    return true;
}

QString TMessageSettings::Check(const TMessageEntry& entry) const
{
    // The ID is checked first, so an entry with both a bad ID and a bad date reports only the ID.
    const QString idProblem = WholeNumberProblem(QStringLiteral("ID"), entry.id, 0, LargestId);
    if (!idProblem.isEmpty())
        return idProblem;
    for (const QDate& date : {entry.beginDate, entry.endDate}) {
        const QString dateProblem = TerminalDateProblem(date);
        if (!dateProblem.isEmpty())
            return dateProblem;
    }
    // The content is measured in bytes after the component converts it, and trimmed as Write trims
    // it, so the check matches what is written.
    if (m_link.Tools->TextToBytes(entry.content.trimmed()).size() > std::size_t(ContentBytes))
        return QStringLiteral("Content may be at most %1 characters (%2 bytes).")
            .arg(MessageTextLength)
            .arg(ContentBytes);
    return QString();
}

TDeviceTable::TWriteOutcome TMessageSettings::Write(int index, const TMessageEntry& entry,
                                                    ByteArray& extraProperty)
{
    const QString problem = Check(entry);
    // Write checks again itself, so no caller can send an entry that Check refuses.
    if (!problem.isEmpty())
        throw Kavrin_Devices_TLB::EComponentError(problem.toStdString());
    // Both conversions run before the table write, so an error they raise comes before anything is
    // sent.
    const ByteArray id = m_link.Tools->NumberTextToBytes(entry.id.trimmed(), 4);
    const ByteArray content = m_link.Tools->TextToBytes(entry.content.trimmed());
    return m_table.Write(index, extraProperty, [&](ByteArray& bytes) {
        PutByte(bytes, EnabledAt, entry.enabled ? 1 : 0);
        PutByte(bytes, TypeAt, entry.type);
        PutByte(bytes, SoundAt, entry.sound);
        // Reserved bytes 3–5 are always written as zero.
        for (int i = 0; i < ReservedSize; ++i)
            PutByte(bytes, ReservedAt + i, 0);
        PutTerminalDate(bytes, BeginDateAt, entry.beginDate);
        // One byte each for hour and minute; seconds are not kept.
        PutByte(bytes, BeginHourAt, entry.beginTime.hour());
        PutByte(bytes, BeginHourAt + 1, entry.beginTime.minute());
        PutTerminalDate(bytes, EndDateAt, entry.endDate);
        PutByte(bytes, EndHourAt, entry.endTime.hour());
        PutByte(bytes, EndHourAt + 1, entry.endTime.minute());
        CopyBytes(id, 0, bytes, IdAt, int(id.size()));
        // Worked case: a 10-byte text written over a 40-byte one fills bytes 24–33, and 34–83 stay
        // zero from this blanking.
        CopyBytes(NewByteArray(ContentBytes), 0, bytes, ContentAt, ContentBytes);
        CopyBytes(content, 0, bytes, ContentAt, int(content.size()));
    });
}

TMessageEntryRead TMessageSettings::DecodeEntry(const ByteArray& entry) const
{
    TMessageEntryRead read;
    int value = 0;
    GetByte(entry, EnabledAt, value);
    // Any nonzero byte reads as enabled.
    read.enabled = value != 0;

    const auto choice = [&](int at, const QString& field, std::optional<int>& target) {
        int code = 0;
        GetByte(entry, at, code);
        if (code < ChoiceCount)
            target = code;
        else
            read.problems << OutOfRange(field, QString::number(code), QStringLiteral("outside 0-2"));
    };
    choice(TypeAt, QStringLiteral("message type"), read.type);
    choice(SoundAt, QStringLiteral("sound type"), read.sound);

    const auto time = [&](int at, const QString& field, std::optional<QTime>& target) {
        int hour = 0, minute = 0;
        GetByte(entry, at, hour);
        GetByte(entry, at + 1, minute);
        if (hour > 23)
            read.problems << OutOfRange(field + QStringLiteral(" hour"), QString::number(hour),
                                        QStringLiteral("outside 0-23"));
        if (minute > 59)
            read.problems << OutOfRange(field + QStringLiteral(" minute"), QString::number(minute),
                                        QStringLiteral("outside 0-59"));
        // The time is kept only when both parts are in range: 24:30 reports the hour and leaves
        // the time empty.
        if (hour <= 23 && minute <= 59)
            target = QTime(hour, minute, 0);
    };
    const auto date = [&](int at, const QString& field, std::optional<QDate>& target) {
        const QDate read3 = GetTerminalDate(entry, at);
        if (read3.isValid()) {
            target = read3;
            return;
        }
        int year = 0, month = 0, day = 0;
        GetByte(entry, at, year);
        GetByte(entry, at + 1, month);
        GetByte(entry, at + 2, day);
        // The raw bytes are named; for example 25 2 30 (a 30 February) forms no date.
        read.problems << OutOfRange(
            field, QStringLiteral("%1 %2 %3 (year - 2000, month, day)").arg(year).arg(month).arg(day),
            QStringLiteral("which forms no date"));
    };
    // In the order the window fills its controls.
    time(BeginHourAt, QStringLiteral("begin"), read.beginTime);
    date(BeginDateAt, QStringLiteral("begin date"), read.beginDate);
    time(EndHourAt, QStringLiteral("end"), read.endTime);
    date(EndDateAt, QStringLiteral("end date"), read.endDate);

    read.id = m_link.Tools->BytesToNumberText(entry, IdAt, 4);
    ByteArray content = NewByteArray(ContentBytes);
    CopyBytes(entry, ContentAt, content, 0, ContentBytes);
    // The NUL padding of the field is removed, so a short text comes back without trailing zeros.
    read.content = m_link.Tools->BytesToText(content).remove(QChar(0));
    return read;
}
