#pragma once
// What orvelo-aktar's subcommands share: the exit statuses, how a reader is named in a message and
// how a field goes into a CSV line.

#include "core/SettingsFile.h"
#include "core/ortakTipler.h"

#include <QString>
#include <QStringList>

constexpr int ExitOk = 0;
// A reader, the terminal or a file did not end "Ok.", or the run was cut short.
constexpr int ExitNotAllOk = 1;
constexpr int ExitUsage = 2;

// The reader whose order number ("siraNo", as the reader grid shows it) is text; nullptr with
// problem naming the order numbers there are when no reader has it.
const TReader* FindReaderBySiraNo(const TSettings& settings, const QString& text, QString& problem);

// --parallel N of the commands that visit readers: how many side by side, 1 to MaxParallelVisits
// (core/SideBySide.h); false for anything else.
bool ParseParallel(const QString& text, int& parallel);

// "address:port" of a reader.
QString ReaderAddress(const TReader& reader);

// RFC 4180: a field with a comma, a double quote or a line break goes in double quotes, its double
// quotes doubled.
QString CsvField(const QString& text);
