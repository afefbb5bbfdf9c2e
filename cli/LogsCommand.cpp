/*
 * Reads one reader's GLog or SLog over a terminal link and prints it as CSV. The arguments are
 * parsed first, with the date range defaulting to the log window's. Then the link is opened and
 * TLogManager reads the records inside RunBusy. The heading and rows are written only after a
 * successful read, so a failed read prints no partial CSV. Exit status is 0 after printing, 1 when
 * the link, the busy run or the read fails, and 2 for arguments.
 */
#include "cli/LogsCommand.h"

#include "cli/CommandSupport.h"

#include "admin_core/LogManager.h"
#include "core/Environment.h"
#include "device/ReaderLink.h"
#include "device/TerminalDates.h"

#include <exception>

const char* const LogsUsage =
    "usage: orvelo-aktar [--settings FILE] logs --reader N [--slog] [--all] [--from YYYY-MM-DD] [--to "
    "YYYY-MM-DD]\n"
    "  Prints a reader's attendance log (GLog), or with --slog its management log (SLog), as CSV.\n"
    "  --reader N  the reader's order number (\"siraNo\"), as the reader grid shows it\n"
    "  --all       all records rather than only new ones\n"
    "  --from, --to  first and last day, from 2000-01-01 to 2255-12-31; without them the range is\n"
    "              the log window's: from one month before today to today\n";

namespace {

bool ParseDate(const QString& text, QDate& date)
{
    // Accepts only the exact yyyy-MM-dd form. A day past its month's end gives an invalid date and
    // so returns false.
    date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return date.isValid();
}

} // namespace

int RunLogsCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    const TReader* reader = nullptr;
    TLogKind kind = TLogKind::GLog;
    bool all = false;
    const QDateTime now = TEnvironment::Now();
    QDate from = LogFromDate(now).date();
    QDate to = now.date();
    const auto usage = [&err](const QString& problem) {
        err << "orvelo-aktar logs: " << problem << '\n' << LogsUsage;
        return ExitUsage;
    };
    // Options may come in any order and may repeat, with the last value winning. An option that
    // needs a value but has nothing after it falls to the unknown-or-incomplete branch.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--slog")) {
            kind = TLogKind::SLog;
        } else if (arg == QLatin1String("--all")) {
            all = true;
        } else if (arg == QLatin1String("--reader") && hasValue) {
            QString problem;
            reader = FindReaderBySiraNo(settings, args.at(++i), problem);
            if (!reader)
                return usage(problem);
        } else if ((arg == QLatin1String("--from") || arg == QLatin1String("--to")) && hasValue) {
            const QString text = args.at(++i);
            QDate& date = arg == QLatin1String("--from") ? from : to;
            if (!ParseDate(text, date))
                return usage(QStringLiteral("%1 \"%2\" is not a date YYYY-MM-DD").arg(arg, text));
            // A year the terminal's date bytes cannot hold would reach it as another date.
            const QString problem = TerminalDateProblem(date);
            if (!problem.isEmpty())
                return usage(QStringLiteral("%1: %2").arg(arg, problem));
        } else {
            return usage(QStringLiteral("unknown or incomplete argument \"%1\"").arg(arg));
        }
    }
    if (!reader)
        return usage(QStringLiteral("--reader N is required"));

    const QString where = QStringLiteral("reader %1 (%2)").arg(reader->SiraNo).arg(ReaderAddress(*reader));
    const TLogKindTable& table = LogKindTable(kind);
    TLogRows rows(kind);
    try {
        TReaderLink terminal(*reader);
        if (!terminal.Open()) {
            err << where << ": the connection did not open: " << terminal.LastOpenError() << '\n';
            return ExitNotAllOk;
        }
        bool read = false;
        ByteArray extraProperty = NewByteArray(2);
        const TLogManager manager(terminal.Link(), kind);
        // The second argument of Read asks for new records only, unless --all was given. A read
        // failure comes back through read, separate from RunBusy's own result. RunBusy's messages
        // reach err through the third lambda, prefixed with the reader.
        const bool ran = terminal.Link().RunBusy(
            extraProperty, [&] { read = manager.Read(extraProperty, !all, false, from, to, rows); },
            [&err, &where](const QString& text) { err << where << ": " << text << '\n'; });
        if (!ran)
            return ExitNotAllOk;
        // The failure text is the log kind's own, chosen by whether all records or only new ones
        // were asked for.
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
    // Lines end in CR LF, as RFC 4180 CSV does, and every heading and cell goes through CsvField.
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
