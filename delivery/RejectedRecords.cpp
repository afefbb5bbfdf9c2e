/*
 * Turns records that cannot become transfer lines into CSV rows. A header is added when the
 * rejected-records file beside the transfer file is missing or empty. The bytes are appended
 * through TOutputFiles::AppendAgain, which syncs them and cuts its own bytes back on failure.
 */
#include "delivery/RejectedRecords.h"

#include "delivery/DeliveryLedger.h"
#include "delivery/OutputFiles.h"

#include <QFileInfo>

namespace {

QByteArray CsvField(const QString& text)
{
    // A field without a comma, quote, CR or LF goes out bare. Any other field is quoted with its
    // inner quotes doubled, so a"b becomes "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text.toUtf8();
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return (QLatin1Char('"') + quoted + QLatin1Char('"')).toUtf8();
}

} // namespace

QByteArray RejectedRecordRow(const TReader& reader, const Kavrin_Devices_TLB::IRecordExt& record,
                             const QString& reason)
{
    return QByteArray::number(reader.SiraNo) + ',' +
           CsvField(QStringLiteral("%1:%2").arg(reader.Ip).arg(reader.Port)) + ',' +
           QByteArray::number(record.DeviceNo) + ',' + CsvField(record.UserID) + ',' +
           CsvField(record.Clock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) + ',' +
           QByteArray::number(record.VerifyMode) + ',' + QByteArray::number(record.Action) + ',' +
           CsvField(reason) + "\r\n";
}

QByteArray RejectedRecordsBytes(const QString& transferFile, const QByteArray& rows)
{
    // A file emptied by a delivery taken back gets its header again too.
    if (QFileInfo(TDeliveryLedger::RejectedFileFor(transferFile)).size() > 0)
        return rows;
    return QByteArray("reader,address,device_no,user_id,clock,verify_mode,action,reason\r\n") + rows;
}

void AppendRejectedRecords(const QString& transferFile, const QByteArray& bytes)
{
    // The mark carries only a label and a path, and the mark that AppendAgain returns is not kept.
    TFileMark mark;
    mark.label = QStringLiteral("rejected-records file");
    mark.path = TDeliveryLedger::RejectedFileFor(transferFile);
    TOutputFiles::AppendAgain(mark, bytes);
}
