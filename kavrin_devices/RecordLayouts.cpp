/*
 * Turns the terminal's log and user replies into records and back, using one fixed-size record
 * layout per reply kind behind a 4-byte record count. Encoders size a zero-filled reply with
 * NewReply, then write each field at its offset, and reject any value that does not fit. Decoders
 * check the count against the length with CheckedRecordCount before any allocation, then read each
 * field in place. TIdTextCache and TClockReader keep state only within one decode call; they save
 * a string allocation and a date check for records that repeat an earlier ID or day.
 */
#include "kavrin_devices/RecordLayouts.h"

#include <QDate>
#include <QtEndian>

#include <array>
#include <cstring>

namespace Kavrin_Devices_TLB {

namespace {

[[noreturn]] void Fail(const char* layout, const QString& detail)
{
    // Every message starts with the layout name, so a caller can tell which reply was at fault.
    throw EComponentError(QStringLiteral("%1: %2").arg(QLatin1String(layout), detail).toStdString());
}

[[noreturn]] void FailRecord(const char* layout, std::size_t index, const QString& detail)
{
    Fail(layout, QStringLiteral("record %1: %2").arg(index).arg(detail));
}

// Checks the count against the length before anything is reserved, so a forged count can never
// size an allocation.
std::size_t CheckedRecordCount(const std::uint8_t* bytes, std::size_t size, int recordSize,
                               const char* layout)
{
    if (size < static_cast<std::size_t>(RecordCountSize)) {
        Fail(layout, QStringLiteral("reply of %1 byte(s) is shorter than its 4-byte record count").arg(size));
    }
    // The count is widened to 64 bits before the multiplication. The largest 32-bit count times
    // any int record size still fits, so a forged count cannot wrap around and match the length.
    const std::uint64_t count = qFromLittleEndian<quint32>(bytes);
    const std::uint64_t expected = RecordCountSize + count * static_cast<std::uint64_t>(recordSize);
    // Example with a 20-byte record: a count of 3 needs exactly 4 + 3 × 20 = 64 bytes. A 63-byte
    // or 65-byte reply fails here, before any records are built.
    if (size != expected) {
        Fail(layout,
             QStringLiteral("reply of %1 byte(s) does not hold the %2 record(s) of %3 bytes it announces "
                            "(%4 bytes expected)")
                 .arg(size)
                 .arg(count)
                 .arg(recordSize)
                 .arg(expected));
    }
    return static_cast<std::size_t>(count);
}

// The characters of a text field up to its first NUL; returns how many.
int ReadChars(const std::uint8_t* at, int characters, char16_t* chars)
{
    // Reads at most `characters` UTF-16LE units, so a field filled to its end with no NUL is read
    // whole and the read never runs past the field.
    int length = 0;
    while (length < characters) {
        const char16_t c = qFromLittleEndian<quint16>(at + 2 * length);
        if (c == 0) {
            break;
        }
        chars[length++] = c;
    }
    return length;
}

QString ReadText(const std::uint8_t* at, int characters)
{
    // The buffer holds UserNameTextLength units, so `characters` must not be larger than that.
    // Both callers pass IdTextLength or UserNameTextLength.
    char16_t chars[UserNameTextLength];
    const int length = ReadChars(at, characters, chars);
    return QString(reinterpret_cast<const QChar*>(chars), length);
}

// A terminal holds a few hundred users but its log may hold millions of punches, so the same ID
// text comes back again and again. Handing out one shared QString per distinct ID spares a heap
// block per record, which is most of the cost of decoding a large log.
class TIdTextCache
{
public:
    QString Read(const std::uint8_t* at)
    {
        constexpr std::size_t KeySize = IdTextSize;
        // FNV-1a runs over all IdTextSize raw bytes, padding after the NUL included. Two fields
        // therefore match only when their bytes are identical.
        std::uint32_t hash = 2166136261u; // FNV-1a
        for (std::size_t n = 0; n < KeySize; ++n)
            hash = (hash ^ at[n]) * 16777619u;
        // The cache is direct-mapped: each hash picks one of 4096 slots. On a collision the slot
        // is overwritten, and the memcmp below stops a colliding key from returning the wrong
        // text.
        TSlot& slot = m_slots[hash % m_slots.size()];
        if (!slot.used || std::memcmp(slot.key.data(), at, KeySize) != 0) {
            std::memcpy(slot.key.data(), at, KeySize);
            slot.text = ReadText(at, IdTextLength);
            slot.used = true;
        }
        // The returned QString shares its data with the slot (Qt implicit sharing), so repeated
        // IDs cost no new character buffer.
        return slot.text;
    }

private:
    struct TSlot
    {
        std::array<std::uint8_t, IdTextSize> key{};
        QString text;
        bool used = false;
    };
    std::vector<TSlot> m_slots = std::vector<TSlot>(4096);
};

void WriteText(std::uint8_t* at, int characters, const QString& text, const char* layout, std::size_t index,
               const char* field)
{
    // A text exactly `characters` long is accepted and stored with no NUL terminator. ReadChars
    // then stops at the field length instead.
    if (text.size() > characters) {
        FailRecord(layout, index,
                   QStringLiteral("%1 \"%2\" is longer than %3 characters")
                       .arg(QLatin1String(field), text, QString::number(characters)));
    }
    // Only the characters are written. The NUL padding comes from NewReply's zero-filled buffer,
    // so this must only write into a fresh reply.
    for (int i = 0; i < text.size(); ++i) {
        qToLittleEndian<quint16>(text.at(i).unicode(), at + 2 * i);
    }
}

bool ValidDate(int year, int month, int day)
{
    static constexpr int daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    // Gregorian rule: 2000 is a leap year, 2100 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= daysInMonth[month - 1] + ((month == 2 && leap) ? 1 : 0);
}

// Proleptic Gregorian days since 1970-01-01 (H. Hinnant's days_from_civil).
qint64 DaysSinceEpoch(int year, int month, int day)
{
    // The year is counted from March, so February's leap day falls at the end of the year. Trace
    // for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 ×
    // 146097 + 135080 − 719468 = 0.
    year -= month <= 2;
    const int era = year / 400; // years here are always positive
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

// Seconds since 1970-01-01 of clock bytes that form a valid date and time.
qint64 ClockBytesSeconds(const std::uint8_t* at)
{
    // Byte 0 counts years from TerminalFirstYear. The time bytes add plainly: 13:05:09 gives 13 ×
    // 3600 + 5 × 60 + 9 = 47109 seconds into the day.
    return DaysSinceEpoch(TerminalFirstYear + at[0], at[1], at[2]) * 86400 + at[3] * 3600 + at[4] * 60 +
           at[5];
}

// Turning clock bytes into a QDateTime is most of the cost of decoding a large log, so it is done
// by arithmetic on the bytes (ClockBytesSeconds); the date check is remembered for the next record
// since a log is mostly in time order and many records share a day.
class TClockReader
{
public:
    bool Valid(const std::uint8_t* at)
    {
        // Only a date that passed the check is remembered, so an invalid date is checked again
        // every time it appears. The time fields are checked on every record.
        if (at[0] != m_year || at[1] != m_month || at[2] != m_day) {
            if (!ValidDate(TerminalFirstYear + at[0], at[1], at[2]))
                return false;
            m_year = at[0];
            m_month = at[1];
            m_day = at[2];
        }
        // Seconds stop at 59, so a clock showing a leap second is rejected.
        return at[3] <= 23 && at[4] <= 59 && at[5] <= 59;
    }

    // Raises EComponentError naming the record when the bytes form no valid date and time.
    void Check(const std::uint8_t* at, const char* layout, std::size_t index)
    {
        if (!Valid(at))
            Fail(at, layout, index);
    }

    QDateTime Read(const std::uint8_t* at, const char* layout, std::size_t index)
    {
        // ClockBytesSeconds assumes a valid date, so the check must come first.
        Check(at, layout, index);
        return QDateTime::fromMSecsSinceEpoch(ClockBytesSeconds(at) * 1000, Qt::UTC);
    }

private:
    [[noreturn]] static void Fail(const std::uint8_t* at, const char* layout, std::size_t index)
    {
        FailRecord(layout, index,
                   QStringLiteral("clock bytes %1 %2 %3 %4 %5 %6 do not form a valid date and time")
                       .arg(at[0])
                       .arg(at[1])
                       .arg(at[2])
                       .arg(at[3])
                       .arg(at[4])
                       .arg(at[5]));
    }

    // The starting value -1 matches no byte, so the first record always gets a full date check.
    int m_year = -1, m_month = -1, m_day = -1;
};

void WriteClock(std::uint8_t* at, const QDateTime& clock, const char* layout, std::size_t index)
{
    const QDate date = clock.date();
    const QTime time = clock.time();
    // The isValid test comes first, so an invalid QDateTime is rejected before its date is used.
    // The year range is the one a single offset byte can hold.
    if (!clock.isValid() || date.year() < TerminalFirstYear || date.year() > TerminalLastYear) {
        FailRecord(layout, index,
                   QStringLiteral("clock \"%1\" cannot be stored (years 2000 to 2255)")
                       .arg(clock.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    }
    // The fields are taken in the QDateTime's own time spec without conversion. Milliseconds are
    // dropped.
    at[0] = static_cast<std::uint8_t>(date.year() - TerminalFirstYear);
    at[1] = static_cast<std::uint8_t>(date.month());
    at[2] = static_cast<std::uint8_t>(date.day());
    at[3] = static_cast<std::uint8_t>(time.hour());
    at[4] = static_cast<std::uint8_t>(time.minute());
    at[5] = static_cast<std::uint8_t>(time.second());
}

std::uint8_t CodeByte(int value, const char* layout, std::size_t index, const char* field)
{
    if (value < 0 || value > 255) {
        FailRecord(layout, index,
                   QStringLiteral("%1 %2 does not fit in one byte").arg(QLatin1String(field)).arg(value));
    }
    return static_cast<std::uint8_t>(value);
}

ByteArray NewReply(std::size_t count, int recordSize, const char* layout)
{
    // Capped at the largest 32-bit value, so the count written below is never truncated.
    if (count > 0xFFFFFFFFu) {
        Fail(layout, QStringLiteral("%1 records do not fit a 4-byte record count").arg(count));
    }
    // The zero fill supplies the NUL padding of every text field and any byte an encoder leaves
    // unwritten.
    ByteArray bytes(RecordCountSize + count * recordSize, 0);
    qToLittleEndian<quint32>(static_cast<quint32>(count), bytes.data());
    return bytes;
}

// These names head every EComponentError message of their layout.
const char* const GLogLayout = "GLog record reply";
const char* const SLogLayout = "SLog record reply";
const char* const UserLayout = "user list reply";

} // namespace

ByteArray EncodeGLogRecords(const std::vector<IRecordExt>& records)
{
    ByteArray bytes = NewReply(records.size(), GLogRecordSize, GLogLayout);
    std::uint8_t* at = bytes.data() + RecordCountSize;
    // `at` moves one record size per step, in step with `i`, so each field offset is relative to
    // the start of record i.
    for (std::size_t i = 0; i < records.size(); ++i, at += GLogRecordSize) {
        const IRecordExt& record = records[i];
        qToLittleEndian<qint32>(record.DeviceNo, at + GLogFields::DeviceNoAt);
        WriteText(at + GLogFields::UserIdAt, IdTextLength, record.UserID, GLogLayout, i, "user ID");
        WriteClock(at + GLogFields::ClockAt, record.Clock, GLogLayout, i);
        at[GLogFields::VerifyModeAt] = CodeByte(record.VerifyMode, GLogLayout, i, "verify mode");
        at[GLogFields::ActionAt] = CodeByte(record.Action, GLogLayout, i, "action");
        qToLittleEndian<quint32>(record.RecordNo, at + GLogFields::RecordNoAt);
    }
    return bytes;
}

namespace {

// The record count of a GLog reply whose length matches it and whose every clock is a date and
// time; else raises EComponentError naming the first fault.
std::size_t CheckGLogReply(const std::uint8_t* bytes, std::size_t size)
{
    const std::size_t count = CheckedRecordCount(bytes, size, GLogRecordSize, GLogLayout);
    // Every clock is checked before the reply is accepted. TGLogRecordView::Clock can therefore
    // compute its value without a check on a checked reply.
    TClockReader clock;
    const std::uint8_t* at = bytes + RecordCountSize + GLogFields::ClockAt;
    for (std::size_t i = 0; i < count; ++i, at += GLogRecordSize)
        clock.Check(at, GLogLayout, i);
    return count;
}

} // namespace

int TGLogRecordView::UserIdChars(char16_t* chars) const
{
    return ReadChars(UserIdBytes(), IdTextLength, chars);
}

QString TGLogRecordView::UserID() const
{
    return ReadText(UserIdBytes(), IdTextLength);
}

bool TGLogRecordView::ClockValid() const
{
    // Uses a fresh reader, so nothing cached from other records affects the answer.
    return TClockReader().Valid(m_at + GLogFields::ClockAt);
}

qint64 TGLogRecordView::ClockSeconds() const
{
    return ClockBytesSeconds(m_at + GLogFields::ClockAt);
}

QDateTime TGLogRecordView::Clock() const
{
    // Does no date check of its own. On bytes that are not from a checked reply, the result comes
    // from whatever numbers the bytes hold.
    return QDateTime::fromMSecsSinceEpoch(ClockSeconds() * 1000, Qt::UTC);
}

IRecordExt TGLogRecordView::Record(QString userId) const
{
    IRecordExt record;
    record.DeviceNo = DeviceNo();
    // Takes the given text as is, so a cached ID from TIdTextCache is shared, not read again.
    record.UserID = std::move(userId);
    record.Clock = Clock();
    record.VerifyMode = VerifyMode();
    record.Action = Action();
    record.RecordNo = RecordNo();
    return record;
}

TGLogRecords::TGLogRecords(TReplyBytes reply)
    : m_reply(std::move(reply)), m_count(CheckGLogReply(m_reply.data(), m_reply.size()))
{}

std::vector<IRecordExt> DecodeGLogRecords(const ByteArray& bytes)
{
    const std::size_t count = CheckGLogReply(bytes.data(), bytes.size());
    // The vector is sized only after CheckGLogReply has tied the count to the reply length.
    std::vector<IRecordExt> records(count);
    TIdTextCache ids;
    for (std::size_t i = 0; i < count; ++i) {
        const TGLogRecordView view(bytes.data() + RecordCountSize + i * GLogRecordSize);
        records[i] = view.Record(ids.Read(view.UserIdBytes()));
    }
    return records;
}

ByteArray EncodeSLogRecords(const std::vector<IRecordExt>& records)
{
    ByteArray bytes = NewReply(records.size(), SLogRecordSize, SLogLayout);
    std::uint8_t* at = bytes.data() + RecordCountSize;
    for (std::size_t i = 0; i < records.size(); ++i, at += SLogRecordSize) {
        const IRecordExt& record = records[i];
        qToLittleEndian<qint32>(record.DeviceNo, at + SLogFields::DeviceNoAt);
        WriteText(at + SLogFields::AdminIdAt, IdTextLength, record.AdminID, SLogLayout, i,
                  "administrator ID");
        WriteText(at + SLogFields::UserIdAt, IdTextLength, record.UserID, SLogLayout, i, "user ID");
        WriteClock(at + SLogFields::ClockAt, record.Clock, SLogLayout, i);
        at[SLogFields::ActionAt] = CodeByte(record.Action, SLogLayout, i, "operation");
        at[SLogFields::VerifyModeAt] = CodeByte(record.VerifyMode, SLogLayout, i, "enroll kind");
    }
    return bytes;
}

std::vector<IRecordExt> DecodeSLogRecords(const ByteArray& bytes)
{
    // Unlike GLog, SLog clocks are checked record by record inside the loop. A bad clock raises
    // partway through the decode, and the records built so far are discarded.
    const std::size_t count = CheckedRecordCount(bytes.data(), bytes.size(), SLogRecordSize, SLogLayout);
    std::vector<IRecordExt> records(count);
    TClockReader clock;
    // One cache serves both the administrator and user ID fields, since both are IdTextSize bytes
    // of ID text.
    TIdTextCache ids;
    const std::uint8_t* at = bytes.data() + RecordCountSize;
    for (std::size_t i = 0; i < count; ++i, at += SLogRecordSize) {
        IRecordExt& record = records[i];
        record.DeviceNo = qFromLittleEndian<qint32>(at + SLogFields::DeviceNoAt);
        record.AdminID = ids.Read(at + SLogFields::AdminIdAt);
        record.UserID = ids.Read(at + SLogFields::UserIdAt);
        record.Clock = clock.Read(at + SLogFields::ClockAt, SLogLayout, i);
        // Action and VerifyMode are one byte each, so any value 0..255 is taken without a check.
        record.Action = at[SLogFields::ActionAt];
        record.VerifyMode = at[SLogFields::VerifyModeAt];
    }
    return records;
}

ByteArray EncodeUsers(const std::vector<IUserExtPtr>& users)
{
    ByteArray bytes = NewReply(users.size(), UserRecordSize, UserLayout);
    std::uint8_t* at = bytes.data() + RecordCountSize;
    for (std::size_t i = 0; i < users.size(); ++i, at += UserRecordSize) {
        const IUserExtPtr& user = users[i];
        // A null entry is refused with its index instead of being skipped, so the written count
        // always equals the records that follow it.
        if (!user) {
            FailRecord(UserLayout, i, QStringLiteral("no user record"));
        }
        WriteText(at + UserFields::UserIdAt, IdTextLength, user->UserID, UserLayout, i, "user ID");
        qToLittleEndian<qint32>(user->Privilege, at + UserFields::PrivilegeAt);
        // Only the first enroll's EnrollType is stored. A user with no enrolls, or with a null
        // first entry, writes mask 0.
        const int mask =
            (!user->Enrolls.empty() && user->Enrolls.front()) ? user->Enrolls.front()->EnrollType : 0;
        qToLittleEndian<qint32>(mask, at + UserFields::EnrollMaskAt);
        WriteText(at + UserFields::UserNameAt, UserNameTextLength, user->UserName, UserLayout, i,
                  "user name");
    }
    return bytes;
}

std::vector<IUserExtPtr> DecodeUsers(const ByteArray& bytes)
{
    const std::size_t count = CheckedRecordCount(bytes.data(), bytes.size(), UserRecordSize, UserLayout);
    std::vector<IUserExtPtr> users;
    // Reserving is safe because CheckedRecordCount has already tied the count to the reply length.
    users.reserve(count);
    const std::uint8_t* at = bytes.data() + RecordCountSize;
    for (std::size_t i = 0; i < count; ++i, at += UserRecordSize) {
        IUserExtPtr user = CoUserExt::Create();
        user->UserID = ReadText(at + UserFields::UserIdAt, IdTextLength);
        user->Privilege = qFromLittleEndian<qint32>(at + UserFields::PrivilegeAt);
        user->UserName = ReadText(at + UserFields::UserNameAt, UserNameTextLength);
        // Enrolls.front() is dereferenced without a check, so the user that CoUserExt::Create
        // returns must already hold one non-null enroll.
        IEnrollExt& enroll = *user->Enrolls.front();
        enroll.UserID = user->UserID;
        enroll.EnrollType = qFromLittleEndian<qint32>(at + UserFields::EnrollMaskAt);
        users.push_back(std::move(user));
    }
    return users;
}

} // namespace Kavrin_Devices_TLB
