/*
 * Small helpers for the command-line commands: turning a typed order number into a reader, or into
 * a message naming the valid numbers, and formatting or checking text.
 */
#include "cli/CommandSupport.h"

#include "core/SideBySide.h"

const TReader* FindReaderBySiraNo(const TSettings& settings, const QString& text, QString& problem)
{
    bool ok = false;
    // Text that is not a number leaves ok false, so no reader matches, yet the loop still collects
    // every order number for the message.
    const int siraNo = text.toInt(&ok);
    QStringList numbers;
    for (const TReader& reader : settings.readers) {
        if (ok && reader.SiraNo == siraNo)
            return &reader;
        numbers << QString::number(reader.SiraNo);
    }
    problem =
        numbers.isEmpty()
            ? QStringLiteral("no reader has the order number \"%1\": the settings file lists no readers")
                  .arg(text)
            : QStringLiteral("no reader has the order number \"%1\"; the order numbers are %2")
                  .arg(text, numbers.join(QStringLiteral(", ")));
    return nullptr;
}

QString ReaderAddress(const TReader& reader)
{
    return QStringLiteral("%1:%2").arg(reader.Ip).arg(reader.Port);
}

QString CsvField(const QString& text)
{
    // Fields without comma, quote or line break pass unchanged; otherwise quotes are doubled and
    // the whole is quoted: a"b becomes "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool ParseParallel(const QString& text, int& parallel)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // On a refused value, parallel keeps what it held.
    if (!ok || value < 1 || value > MaxParallelVisits)
        return false;
    parallel = value;
    return true;
}
