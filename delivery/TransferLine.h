#pragma once
// The transfer line "%.3d,%.6d,%.2d,%s" shared by the attendance transfer and the conversion.

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QString>

#include <limits>
#include <optional>
#include <stdexcept>

// The record time as "yyyy/mm/dd hh:nn:ss" with the given regional separators.
QString FormatRecordClock(const QDateTime& clock, QChar dateSeparator, QChar timeSeparator);

// One line without its line end: order number (at least 3 digits), user number (at least 6),
// order number again (at least 2), then the time text as it stands. Negative numbers carry the
// minus sign before the padded digits; longer numbers are written in full.
QByteArray FormatTransferLine(int siraNo, qint64 userNo, const QString& timeText);

// A user ID as the payroll side knows it: optional sign, then decimal digits only, within the
// 32-bit range. Anything else (empty, blanks, letters, too large) gives no value.
std::optional<qint32> ParseUserNumber(QStringView userId);

// Raised when a record cannot become a transfer line.
class ETransferLineError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Builds many lines into one buffer without a formatting call per record: the transfer of a
// million records spends its time here. Every line is followed by CR LF.
class TTransferLineWriter
{
public:
    TTransferLineWriter(QChar dateSeparator, QChar timeSeparator);

    // Appends the line of one attendance record; throws ETransferLineError (naming the user ID)
    // when the user ID is not a decimal number or the clock is not a valid time.
    void Append(int siraNo, QStringView userId, const QDateTime& clock);
    // Appends the line of an already formatted time text.
    void Append(int siraNo, qint64 userNo, const QString& timeText);

    // Makes room for about `bytes` of lines at once; large buffers are backed by huge pages where
    // the system offers them, since touching a fresh page costs more than formatting its lines.
    void Reserve(qsizetype bytes);
    const QByteArray& Buffer() const { return m_buffer; }
    qsizetype LineCount() const { return m_lineCount; }
    void Clear();

private:
    QByteArray m_buffer;
    QByteArray m_dateSeparator; // UTF-8 of the separators
    QByteArray m_timeSeparator;
    qsizetype m_lineCount = 0;
    // The date of the previous record: records of one day share it.
    qint64 m_lastJulianDay = std::numeric_limits<qint64>::min();
    int m_year = 0;
    int m_month = 0;
    int m_day = 0;
};
