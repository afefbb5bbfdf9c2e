/*
 * Implements the shared terminal helpers: byte arrays whose reads and writes ignore positions
 * outside them, code texts looked up in fixed tables, the privilege table shared by the user
 * window's combo and list, terminal dates, checks that turn operator input into sentences, and the
 * byte arrays of log requests. Every date passes TerminalDateProblem before PutTerminalDate writes
 * a byte, and LogDateRange and TransferLogDateRange build on PutTerminalDate, so a date outside
 * 2000-01-01..2255-12-31 never becomes bytes here.
 */
#include "device/CommonUnt.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

using namespace Kavrin_Devices_TLB;

namespace {

// Works in qint64 so that an index plus an offset, as in GetTerminalDate's index + 2, cannot
// overflow before the check; negative indexes are out of range.
bool InRange(const ByteArray& bytes, qint64 index)
{
    return index >= 0 && index < static_cast<qint64>(bytes.size());
}

struct TCodeText
{
    int Code;
    const char* Text;
};

// Linear scan that returns the first entry with the code; a code the table skips, such as 9 in
// VerifyModeTexts or 0 in OperationTexts, gives an empty string.
template <std::size_t N> QString FindText(const TCodeText (&table)[N], int code)
{
    for (const TCodeText& entry : table) {
        if (entry.Code == code) {
            return QString::fromLatin1(entry.Text);
        }
    }
    return QString();
}

constexpr TCodeText VerifyModeTexts[] = {
    {0, "Check in"},
    {1, "Clock in"},
    {2, "Clock out"},
    {3, "Customer in"},
    {4, "Customer out"},
    {5, "Out"},
    {6, "In"},
    {7, "User defined 1"},
    {8, "User defined 2"},
    {12, "Button open"},
    {13, "Software open"},
    {14, "Keep open"},
    {15, "Keep close"},
    {16, "Auto mode"},
    {17, "Open in"},
    {18, "Open out"},
    {19, "Overtime open alarm"},
    {20, "Forced open alarm"},
    {21, "Antihijack alarm"},
    {22, "Input action 1"},
    {23, "Input action 2"},
    {24, "Output action 1"},
    {25, "Output action 2"},
    {26, "Invalid time"},
    {27, "Invalid date"},
    {31, "Illegal operation"},
};

constexpr TCodeText OperationTexts[] = {
    {1, "Registered user"},
    {2, "Register super administrator"},
    {3, "Register registrar"},
    {4, "Register query member"},
    {5, "Delete fingerprint"},
    {6, "Remove the password"},
    {7, "Delete the card number"},
    {8, "Remove access to records"},
    {9, "Remove records"},
    {10, "Set system information"},
    {11, "Setup time"},
    {12, "Set the record information"},
    {13, "Set the communications and information"},
    {14, "Set the access control information"},
    {15, "Set the user type"},
    {16, "Set the attendance time"},
};

// One row per privilege, in the order of the user window's combo. The combo text and the list
// text of a row name the same value: the combo once wrote 2 for "Enroll User", which the list and
// the terminal call "Super user", so granting enrolment rights granted super-user rights.
struct TPrivilegeRow
{
    int Value;
    const char* ComboText;
    const char* ListText;
};
constexpr TPrivilegeRow PrivilegeRows[] = {
    {PrivilegeGeneral, "User", "General user"},  {PrivilegeEnroll, "Enroll User", "Enroll user"},
    {PrivilegeView, "View User", "View user"},   {PrivilegeSuper, "Super User", "Super user"},
    {PrivilegeCustomer, "Customer", "Customer"},
};

} // namespace

// A negative count gives an empty array rather than being turned into a huge unsigned size.
ByteArray NewByteArray(int count)
{
    return ByteArray(static_cast<std::size_t>(std::max(count, 0)), 0);
}

void PutByte(ByteArray& bytes, int index, int value)
{
    if (InRange(bytes, index)) {
        bytes[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
    }
}

void GetByte(const ByteArray& bytes, int index, std::uint8_t& value)
{
    if (InRange(bytes, index)) {
        value = bytes[static_cast<std::size_t>(index)];
    }
}

void GetByte(const ByteArray& bytes, int index, int& value)
{
    if (InRange(bytes, index)) {
        value = bytes[static_cast<std::size_t>(index)];
    }
}

void CopyBytes(const ByteArray& src, int srcIndex, ByteArray& dst, int dstIndex, int count)
{
    // Only steps that land inside the destination are walked, so a huge count costs no more than
    // the destination's length. Steps skipped before its start still read their source bytes,
    // so the last of those is the byte a missing source position repeats.
    const qint64 srcSize = static_cast<qint64>(src.size());
    // first is the first step whose destination position is not negative; end stops at count or at
    // the destination's end, whichever comes first.
    const qint64 first = std::max<qint64>(0, -qint64(dstIndex));
    const qint64 end = std::min<qint64>(count, static_cast<qint64>(dst.size()) - dstIndex);
    if (first >= end) {
        return;
    }
    // With src {1, 2, 3}, srcIndex 0, a five-byte dst, dstIndex 0 and count 5: first is 0, end is
    // 5 and lastSkipped is -1, so last starts at 0 and dst becomes {1, 2, 3, 3, 3}.
    std::uint8_t last = 0;
    // Source position of the last skipped step, clamped to the source's last byte; when it lies
    // before the source's start, or srcIndex is past the source's end, no skipped step read
    // anything and last stays 0.
    const qint64 lastSkipped = std::min(qint64(srcIndex) + first - 1, srcSize - 1);
    if (lastSkipped >= std::max<qint64>(srcIndex, 0)) {
        last = src[static_cast<std::size_t>(lastSkipped)];
    }
    for (qint64 i = first; i < end; ++i) {
        const qint64 from = qint64(srcIndex) + i;
        if (InRange(src, from)) {
            last = src[static_cast<std::size_t>(from)];
        }
        dst[static_cast<std::size_t>(qint64(dstIndex) + i)] = last;
    }
}

QString BytesToHex(const ByteArray& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()) * 3);
    for (std::uint8_t b : bytes) {
        text.append(QLatin1Char(digits[b >> 4]));
        text.append(QLatin1Char(digits[b & 0x0F]));
        text.append(QLatin1Char(' '));
    }
    return text;
}

QString VerifyModeText(int code)
{
    return FindText(VerifyModeTexts, code);
}

QString OperationText(int code)
{
    return FindText(OperationTexts, code);
}

// A value not in PrivilegeRows, such as 3, gives an empty string; 4 gives "Enroll user".
QString PrivilegeText(int code)
{
    for (const TPrivilegeRow& row : PrivilegeRows) {
        if (row.Value == code) {
            return QString::fromLatin1(row.ListText);
        }
    }
    return QString();
}

// Position 3 gives PrivilegeSuper (2); a negative or past-the-end position falls back to
// PrivilegeGeneral instead of reading outside the table.
int PrivilegeFromIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(PrivilegeRows))) {
        return PrivilegeGeneral;
    }
    return PrivilegeRows[index].Value;
}

QStringList PrivilegeComboTexts()
{
    QStringList texts;
    for (const TPrivilegeRow& row : PrivilegeRows) {
        texts << QString::fromLatin1(row.ComboText);
    }
    return texts;
}

QDate FirstTerminalDate()
{
    return QDate(TerminalFirstYear, 1, 1);
}

QDate LastTerminalDate()
{
    return QDate(TerminalLastYear, 12, 31);
}

// Both ends are inclusive, so 2255-12-31 passes and 2256-01-01 does not.
QString TerminalDateProblem(const QDate& date)
{
    if (date.isValid() && date >= FirstTerminalDate() && date <= LastTerminalDate())
        return QString();
    const QString shown = date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("(no date)");
    return QStringLiteral("The date %1 lies outside the dates a terminal can hold, %2 to %3.")
        .arg(shown, FirstTerminalDate().toString(Qt::ISODate), LastTerminalDate().toString(Qt::ISODate));
}

// The check comes first, so a bad date writes nothing; 2024-02-29 becomes 24, 2, 29. PutByte skips
// positions past the array's end, so a short array takes only part of the date.
void PutTerminalDate(ByteArray& bytes, int index, const QDate& date)
{
    const QString problem = TerminalDateProblem(date);
    if (!problem.isEmpty())
        throw EComponentError(problem.toStdString());
    PutByte(bytes, index, date.year() - TerminalFirstYear);
    PutByte(bytes, index + 1, date.month());
    PutByte(bytes, index + 2, date.day());
}

ByteArray TerminalDateBytes(const QDate& date)
{
    ByteArray bytes = NewByteArray(TerminalDateSize);
    PutTerminalDate(bytes, 0, date);
    return bytes;
}

// The first and third bytes must both lie inside; {25, 3, 7} reads as 2025-03-07, and a month byte
// of 13 gives an invalid QDate.
QDate GetTerminalDate(const ByteArray& bytes, int index)
{
    if (!InRange(bytes, index) || !InRange(bytes, qint64(index) + 2)) {
        return QDate();
    }
    const auto at = static_cast<std::size_t>(index);
    return QDate(2000 + bytes[at], bytes[at + 1], bytes[at + 2]);
}

QString WholeNumberProblem(const QString& field, const QString& text, qint64 low, qint64 high)
{
    // Only plain decimal digits with an optional leading minus: "1.2.3.4", "1e3" or "0x10" must not
    // turn into some number the operator never typed.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    const QString trimmed = text.trimmed();
    bool ok = digits.match(trimmed).hasMatch();
    // toLongLong runs only after the pattern matched and clears ok for digits beyond qint64's
    // range, so those also get the sentence; " 42 " with low 1 and high 100 is accepted.
    const qint64 value = ok ? trimmed.toLongLong(&ok, 10) : 0;
    if (ok && value >= low && value <= high)
        return QString();
    return QStringLiteral("%1 must be a whole number from %2 to %3.")
        .arg(field, QString::number(low), QString::number(high));
}

QString TooLongProblem(const QString& what, const QString& text, int limit)
{
    // size() counts UTF-16 code units, so a character outside the basic plane counts as two.
    if (text.size() <= limit)
        return QString();
    return QStringLiteral("The %1 has %2 characters; the terminal keeps at most %3. Nothing was sent.")
        .arg(what)
        .arg(text.size())
        .arg(limit);
}

// Byte 0 picks new records only or all records; byte 1 carries clearNewPosition as 1 or 0.
ByteArray LogSelector(bool newOnly, bool clearNewPosition)
{
    ByteArray bytes = NewByteArray(LogSelectorSize);
    PutByte(bytes, 0, newOnly ? LogSelectNew : LogSelectAll);
    PutByte(bytes, 1, clearNewPosition ? 1 : 0);
    return bytes;
}

// Two terminal dates back to back, the last day starting at TerminalDateSize; a bad date in either
// place throws and no array is returned.
ByteArray LogDateRange(const QDate& firstDay, const QDate& lastDay)
{
    ByteArray bytes = NewByteArray(LogDateRangeSize);
    PutTerminalDate(bytes, 0, firstDay);
    PutTerminalDate(bytes, TerminalDateSize, lastDay);
    return bytes;
}

ByteArray TransferLogDateRange()
{
    return LogDateRange(FirstTerminalDate(), LastTerminalDate());
}

bool SetDeviceStatus(ITq5080DeviceConnection& connection, ITq5080Tools& tools, IDevice& device, bool busy,
                     ByteArray& extraProperty)
{
    ByteArray extraData = tools.NumberTextToBytes(QString::number(busy ? StatusBusy : StatusIdle), 3);
    return connection.SetProperty(DeviceProperty::Status, extraProperty, device, extraData);
}
