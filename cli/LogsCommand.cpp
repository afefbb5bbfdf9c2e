#include "cli/LogsCommand.h"

#include "cli/CommandSupport.h"

#include "admin/AdminCall.h"
#include "admin/LogManager.h"
#include "admin/ReaderTerminal.h"
#include "core/Environment.h"

#include <exception>

namespace {

const char* const Usage = "usage: orvelo-aktar [--settings FILE] logs --reader N [--slog] [--all] [--from "
                          "YYYY-MM-DD] [--to YYYY-MM-DD]\n";

bool ParseDate(const QString& text, QDate& date)
{
    date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return date.isValid();
}

} // namespace

int RunLogsCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    int readerNumber = 0;
    TLogKind kind = TLogKind::GLog;
    bool all = false;
    const QDateTime now = TEnvironment::Now();
    QDate from = LogFromDate(now).date();
    QDate to = now.date();
    const auto usage = [&err](const QString& problem) {
        err << "orvelo-aktar logs: " << problem << '\n' << Usage;
        return ExitUsage;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--slog")) {
            kind = TLogKind::SLog;
        } else if (arg == QLatin1String("--all")) {
            all = true;
        } else if (arg == QLatin1String("--reader") && hasValue) {
            bool ok = false;
            readerNumber = args.at(++i).toInt(&ok);
            if (!ok || readerNumber < 1 || readerNumber > static_cast<int>(settings.readers.size()))
                return usage(QStringLiteral("--reader takes a position in the reader list, 1 to %1")
                                 .arg(settings.readers.size()));
        } else if ((arg == QLatin1String("--from") || arg == QLatin1String("--to")) && hasValue) {
            const QString text = args.at(++i);
            if (!ParseDate(text, arg == QLatin1String("--from") ? from : to))
                return usage(QStringLiteral("%1 \"%2\" is not a date YYYY-MM-DD").arg(arg, text));
        } else {
            return usage(QStringLiteral("unknown or incomplete argument \"%1\"").arg(arg));
        }
    }
    if (readerNumber == 0)
        return usage(QStringLiteral("--reader N is required"));

    const TReader& reader = settings.readers[static_cast<std::size_t>(readerNumber - 1)];
    const QString where = QStringLiteral("reader %1 (%2)").arg(reader.SiraNo).arg(ReaderAddress(reader));
    const TLogKindTable& table = LogKindTable(kind);
    TLogRows rows(kind);
    try {
        TReaderTerminal terminal(reader);
        if (!terminal.Open()) {
            err << where << ": the connection did not open (address, port, device number or password)\n";
            return ExitNotAllOk;
        }
        bool read = false;
        ByteArray extraProperty = NewByteArray(2);
        const TLogManager manager(terminal.Link(), kind);
        const bool ran = RunAdminBusy(
            terminal.Link(), extraProperty,
            [&] { read = manager.Read(extraProperty, !all, false, from, to, rows); },
            [&err, &where](const QString& text) { err << where << ": " << text << '\n'; });
        if (!ran)
            return ExitNotAllOk;
        if (!read) {
            err << where << ": " << (all ? table.readAllFailMessage : table.readNewFailMessage) << '\n';
            return ExitNotAllOk;
        }
    } catch (const std::exception& e) {
        err << where << ": " << QString::fromUtf8(e.what()) << '\n';
        return ExitNotAllOk;
    }

    QStringList heading;
    for (const char* column : table.columns)
        heading << CsvField(QString::fromLatin1(column));
    out << heading.join(QLatin1Char(',')) << "\r\n";
    for (int row = 0; row < rows.Count(); ++row) {
        for (int column = 0; column < LogColumnCount; ++column) {
            if (column > 0)
                out << ',';
            out << CsvField(rows.CellText(row, column));
        }
        out << "\r\n";
    }
    return ExitOk;
}
