#pragma once
// The rejected-records file beside the transfer file ("<transfer file>.rejected.csv"): records that
// cannot become transfer lines (a user ID that is not a decimal number, a clock that is no time),
// kept with their reader, raw fields and reason so that nothing fetched is lost and no such record
// blocks the records behind it.

#include "core/ortakTipler.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QByteArray>
#include <QString>

// One CSV row: reader, address, device number, user ID, clock, verify mode, action, reason.
QByteArray RejectedRecordRow(const TReader& reader, const Kavrin_Devices_TLB::IRecordExt& record,
                             const QString& reason);
// What the rows add to the file: the header first when the file is new.
QByteArray RejectedRecordsBytes(const QString& transferFile, const QByteArray& rows);
// Appends those bytes and syncs them like the transfer lines; on a failure cuts its own bytes back
// and throws EOutputFileError naming the file.
void AppendRejectedRecords(const QString& transferFile, const QByteArray& bytes);
