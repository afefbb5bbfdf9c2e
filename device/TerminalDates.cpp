/*
 * Converts QDate to and from three-byte terminal dates and builds the log request bytes from them.
 * Every writer goes through PutTerminalDate, which raises before writing anything when
 * TerminalDateProblem finds a fault, so a request never carries a wrapped year. GetTerminalDate
 * signals a bad input with an invalid QDate instead.
 */
#include "device/TerminalDates.h"

#include <QtEndian>

using namespace Kavrin_Devices_TLB;

QDate FirstTerminalDate()
{
    return QDate(TerminalFirstYear, 1, 1);
}

QDate LastTerminalDate()
{
    return QDate(TerminalLastYear, 12, 31);
}

QString TerminalDateProblem(const QDate& date)
{
    if (date.isValid() && date >= FirstTerminalDate() && date <= LastTerminalDate())
        return QString();
    const QString shown = date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("(no date)");
    return QStringLiteral("The date %1 lies outside the dates a terminal can hold, %2 to %3.")
        .arg(shown, FirstTerminalDate().toString(Qt::ISODate), LastTerminalDate().toString(Qt::ISODate));
}

void PutTerminalDate(ByteArray& bytes, int index, const QDate& date)
{
    const QString problem = TerminalDateProblem(date);
    if (!problem.isEmpty())
        throw EComponentError(problem.toStdString());
    // With TerminalFirstYear 2000, 2024-03-05 becomes the bytes 24, 3, 5.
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

QDate GetTerminalDate(const ByteArray& bytes, int index)
{
    // Summing in 64 bits keeps an index near the int maximum from wrapping past the check.
    if (index < 0 || qint64(index) + TerminalDateSize > static_cast<qint64>(bytes.size())) {
        return QDate();
    }
    const auto at = static_cast<std::size_t>(index);
    // QDate is invalid for a month or day the bytes cannot form, such as month 13.
    return QDate(TerminalFirstYear + bytes[at], bytes[at + 1], bytes[at + 2]);
}

ByteArray LogSelector(bool newOnly, bool clearNewPosition)
{
    ByteArray bytes = NewByteArray(LogSelectorSize);
    PutByte(bytes, 0, newOnly ? LogSelectNew : LogSelectAll);
    PutByte(bytes, 1, clearNewPosition ? 1 : 0);
    return bytes;
}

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

ByteArray TransferLogRangeFromNumber(quint32 firstNumber)
{
    ByteArray bytes = TransferLogDateRange();
    bytes.resize(Kavrin_Devices_TLB::LogRangeFromNumberSize);
    // The resize keeps both dates and adds room, and the number goes little-endian right after
    // them.
    qToLittleEndian<quint32>(firstNumber, bytes.data() + LogDateRangeSize);
    return bytes;
}
