#pragma once
// orvelo-aktar logs --reader N [--slog] [--all] [--from YYYY-MM-DD] [--to YYYY-MM-DD]: the records of
// one reader as CSV, with the columns and texts of the log manager windows. Never clears anything,
// neither the log nor the terminal's new-record position.

#include "core/SettingsFile.h"

#include <QStringList>
#include <QTextStream>

// Returns 0 when the records were written, 1 when the reader did not answer or refused, 2 for
// arguments.
extern const char* const LogsUsage;

int RunLogsCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err);
