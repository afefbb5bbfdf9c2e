/*
 * Builds the comma-separated transfer lines and the record time text from raw digits in stack
 * buffers. PutNumber, PutTwo, PutYear and PutBytes each write into a caller's buffer and report
 * how far they got, so a formatter chains them by advancing one pointer. TTransferLineWriter
 * collects whole lines ending in CR LF in m_buffer and counts them in m_lineCount. Its first
 * Append parses the user ID and formats the clock itself; its second takes a time text that is
 * already formatted. Clear empties the buffer and the count together.
 */
#include "TransferLine.h"

#include <cstring>
#include <limits>

namespace {

// Writes value with at least `width` digits, zero-padded, the minus sign before the padding,
// into out; returns the number of characters written (at most 21).
int PutNumber(char* out, qint64 value, int width)
{
    // Twenty digits hold the magnitude of any 64-bit value, so this buffer cannot overrun.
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
    // Padding counts digits only, not the sign: PutNumber(out, -7, 3) writes "-007" and returns 4.
    for (int pad = n; pad < width; ++pad)
        out[pos++] = '0';
    while (n > 0)
        out[pos++] = digits[--n];
    return pos;
}

inline char* PutTwo(char* out, int value)
{
    // Expects 0..99, which covers month, day, hour, minute and second.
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

} // namespace

QString FormatRecordClock(const QDateTime& clock, QChar dateSeparator, QChar timeSeparator)
{
    const QDate date = clock.date();
    const QTime time = clock.time();
    char text[64];
    char* p = PutYear(text, date.year());
    // A separator outside ASCII takes more than one byte in UTF-8, so separators are inserted as
    // byte arrays rather than single chars.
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
    // For example, FormatTransferLine(5, 42, t) gives "005,000042,05," followed by t.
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
    // An empty view or a lone sign gives nullopt; leading zeros are accepted.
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
        // Stopping once the value passes 2^31 keeps long digit strings from overflowing. 2^31
        // itself is let through so "-2147483648" parses, and the range check below then rejects
        // "+2147483648".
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

void TTransferLineWriter::Append(int siraNo, QStringView userId, const QDateTime& clock)
{
    const std::optional<qint32> userNo = ParseUserNumber(userId);
    // Both checks throw before anything is appended, so a failed call leaves the buffer and the
    // count as they were.
    if (!userNo) {
        throw ETransferLineError("user ID \"" + userId.toString().toStdString() +
                                 "\" is not a decimal number");
    }
    if (!clock.isValid()) {
        throw ETransferLineError("record of user ID \"" + userId.toString().toStdString() +
                                 "\" has no valid time");
    }
    const QDate date = clock.date();
    const QTime time = clock.time();

    char line[160];
    char* p = line;
    p += PutNumber(p, siraNo, 3);
    *p++ = ',';
    p += PutNumber(p, *userNo, 6);
    *p++ = ',';
    p += PutNumber(p, siraNo, 2);
    *p++ = ',';
    p = PutYear(p, date.year());
    p = PutBytes(p, m_dateSeparator);
    p = PutTwo(p, date.month());
    p = PutBytes(p, m_dateSeparator);
    p = PutTwo(p, date.day());
    *p++ = ' ';
    p = PutTwo(p, time.hour());
    p = PutBytes(p, m_timeSeparator);
    p = PutTwo(p, time.minute());
    p = PutBytes(p, m_timeSeparator);
    p = PutTwo(p, time.second());
    *p++ = '\r';
    *p++ = '\n';
    // The count grows only after the whole line is in the buffer.
    m_buffer.append(line, p - line);
    ++m_lineCount;
}

void TTransferLineWriter::Append(int siraNo, qint64 userNo, const QString& timeText)
{
    // Same field layout as the first Append, but timeText is copied as given, with no check of its
    // form.
    m_buffer += FormatTransferLine(siraNo, userNo, timeText);
    m_buffer += "\r\n";
    ++m_lineCount;
}

void TTransferLineWriter::Clear()
{
    m_buffer.clear();
    m_lineCount = 0;
}
