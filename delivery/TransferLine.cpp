#include "delivery/TransferLine.h"

#include "core/FileSystem.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 MSecsPerDay = 86400000;
constexpr qint64 JulianDayOfEpoch = 2440588; // 1970-01-01

// Writes value with at least `width` digits, zero-padded, the minus sign before the padding,
// into out; returns the number of characters written (at most 21).
int PutNumber(char* out, qint64 value, int width)
{
    char digits[24];
    int n = 0;
    // Work on the unsigned magnitude so the smallest 64-bit number is written correctly.
    quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int pos = 0;
    if (value < 0)
        out[pos++] = '-';
    for (int pad = n; pad < width; ++pad)
        out[pos++] = '0';
    while (n > 0)
        out[pos++] = digits[--n];
    return pos;
}

// PutNumber for the usual case, a value that fits the width exactly: its digits, no sign.
inline char* PutPadded(char* out, qint64 value, int width)
{
    static constexpr qint64 Limits[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (value < 0 || width < 1 || width > 6 || value >= Limits[width])
        return out + PutNumber(out, value, width);
    for (int pos = width - 1; pos >= 0; --pos) {
        out[pos] = char('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

inline char* PutTwo(char* out, int value)
{
    out[0] = char('0' + value / 10);
    out[1] = char('0' + value % 10);
    return out + 2;
}

// Year of the record time: four digits; a year outside 0..9999 is written as QDate would, in full.
char* PutYear(char* out, int year)
{
    if (year >= 0 && year <= 9999) {
        out[0] = char('0' + year / 1000);
        out[1] = char('0' + year / 100 % 10);
        out[2] = char('0' + year / 10 % 10);
        out[3] = char('0' + year % 10);
        return out + 4;
    }
    return out + PutNumber(out, year, 4);
}

char* PutBytes(char* out, const QByteArray& bytes)
{
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    return out + bytes.size();
}

// Proleptic Gregorian year, month and day of a Julian day number, as QDate gives them (no year 0:
// the year before 1 is -1).
void CivilFromJulianDay(qint64 julianDay, int& year, int& month, int& day)
{
    // Days since 1970-01-01, then the civil-from-days algorithm on 400-year eras from 0000-03-01.
    const qint64 z = julianDay - JulianDayOfEpoch + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    qint64 y = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (y <= 0)
        --y;
    year = int(y);
}

} // namespace

QString FormatRecordClock(const QDateTime& clock, QChar dateSeparator, QChar timeSeparator)
{
    const QDate date = clock.date();
    const QTime time = clock.time();
    char text[64];
    char* p = PutYear(text, date.year());
    const QByteArray dateSep = QString(dateSeparator).toUtf8();
    const QByteArray timeSep = QString(timeSeparator).toUtf8();
    p = PutBytes(p, dateSep);
    p = PutTwo(p, date.month());
    p = PutBytes(p, dateSep);
    p = PutTwo(p, date.day());
    *p++ = ' ';
    p = PutTwo(p, time.hour());
    p = PutBytes(p, timeSep);
    p = PutTwo(p, time.minute());
    p = PutBytes(p, timeSep);
    p = PutTwo(p, time.second());
    return QString::fromUtf8(text, p - text);
}

QByteArray FormatTransferLine(int siraNo, qint64 userNo, const QString& timeText)
{
    char numbers[80];
    char* p = numbers;
    p += PutNumber(p, siraNo, 3);
    *p++ = ',';
    p += PutNumber(p, userNo, 6);
    *p++ = ',';
    p += PutNumber(p, siraNo, 2);
    *p++ = ',';
    QByteArray line(numbers, p - numbers);
    line += timeText.toUtf8();
    return line;
}

std::optional<qint32> ParseUserNumber(QStringView userId)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < userId.size() && (userId[i] == u'-' || userId[i] == u'+')) {
        negative = userId[i] == u'-';
        ++i;
    }
    if (i == userId.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < userId.size(); ++i) {
        const char16_t c = userId[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > qint64(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

TTransferLineWriter::TTransferLineWriter(QChar dateSeparator, QChar timeSeparator)
    : m_dateSeparator(QString(dateSeparator).toUtf8()), m_timeSeparator(QString(timeSeparator).toUtf8())
{}

qint32 TTransferLineWriter::UserNumber(QStringView userId)
{
    const std::optional<qint32> userNo = ParseUserNumber(userId);
    if (!userNo) {
        throw ETransferLineError("user ID \"" + userId.toString().toStdString() +
                                 "\" is not a decimal number");
    }
    return *userNo;
}

void TTransferLineWriter::Append(int siraNo, QStringView userId, const QDateTime& clock)
{
    const qint32 userNo = UserNumber(userId);
    if (!clock.isValid()) {
        throw ETransferLineError("record of user ID \"" + userId.toString().toStdString() +
                                 "\" has no valid time");
    }
    // One date and one time lookup per record; splitting the day number by hand instead of
    // asking QDate for year, month and day separately keeps a million records well under a
    // second.
    qint64 julianDay;
    int msecs;
    if (clock.timeSpec() == Qt::UTC) {
        // The component gives the terminal's wall time as UTC: no time zone to consult.
        const qint64 sinceEpoch = clock.toMSecsSinceEpoch();
        const qint64 days = sinceEpoch >= 0 ? sinceEpoch / MSecsPerDay : (sinceEpoch + 1) / MSecsPerDay - 1;
        julianDay = days + JulianDayOfEpoch;
        msecs = int(sinceEpoch - days * MSecsPerDay);
    } else {
        julianDay = clock.date().toJulianDay();
        msecs = clock.time().msecsSinceStartOfDay();
    }
    if (julianDay != m_lastJulianDay) {
        m_lastJulianDay = julianDay;
        CivilFromJulianDay(julianDay, m_year, m_month, m_day);
    }
    const int seconds = msecs / 1000;
    AppendLine(siraNo, userNo, {m_year, m_month, m_day, seconds / 3600, seconds / 60 % 60, seconds % 60});
}

void TTransferLineWriter::Append(int siraNo, QStringView userId, const TClockFields& clock)
{
    AppendLine(siraNo, UserNumber(userId), clock);
}

void TTransferLineWriter::AppendLine(int siraNo, qint32 userNo, const TClockFields& clock)
{
    char line[160];
    char* p = line;
    p = PutPadded(p, siraNo, 3);
    *p++ = ',';
    p = PutPadded(p, userNo, 6);
    *p++ = ',';
    p = PutPadded(p, siraNo, 2);
    *p++ = ',';
    p = PutYear(p, clock.year);
    p = PutBytes(p, m_dateSeparator);
    p = PutTwo(p, clock.month);
    p = PutBytes(p, m_dateSeparator);
    p = PutTwo(p, clock.day);
    *p++ = ' ';
    p = PutTwo(p, clock.hour);
    p = PutBytes(p, m_timeSeparator);
    p = PutTwo(p, clock.minute);
    p = PutBytes(p, m_timeSeparator);
    p = PutTwo(p, clock.second);
    *p++ = '\r';
    *p++ = '\n';
    m_buffer.append(line, p - line);
    ++m_lineCount;
}

void TTransferLineWriter::Append(int siraNo, qint64 userNo, const QString& timeText)
{
    m_buffer += FormatTransferLine(siraNo, userNo, timeText);
    m_buffer += "\r\n";
    ++m_lineCount;
}

void TTransferLineWriter::Reserve(qsizetype bytes)
{
    m_buffer.reserve(bytes);
    FileSystem::AdviseHugePages(m_buffer.constData(), m_buffer.capacity());
}

void TTransferLineWriter::Clear()
{
    m_buffer.clear();
    m_lineCount = 0;
}
