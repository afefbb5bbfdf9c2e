#pragma once
// The transfer line "%.3d,%.6d,%.2d,%s" shared by the attendance transfer and the conversion.

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QString>

// The record time as "yyyy/mm/dd hh:nn:ss" with the given regional separators.
QString FormatRecordClock(const QDateTime& clock, QChar dateSeparator, QChar timeSeparator);

// One line without its line end: order number (at least 3 digits), user number (at least 6),
// order number again (at least 2), then the time text as it stands. Negative numbers carry the
// minus sign before the padded digits; longer numbers are written in full.
QByteArray FormatTransferLine(int siraNo, qint64 userNo, const QString& timeText);
