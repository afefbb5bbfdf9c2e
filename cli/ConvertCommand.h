#pragma once
// orvelo-aktar convert: the CSV pass, then the TXT pass, from the settings file's "INPUT" keys,
// into the transfer and backup files of its "OUTPUT" keys, as the main window's conversion does.

#include "core/SettingsFile.h"

#include <QStringList>
#include <QTextStream>

// args: the arguments after "convert" (none are taken). Prints the lines written per pass to out
// and errors to err; returns 0, 1 when a pass could not run or stopped on an error, 2 for arguments.
int RunConvertCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err);
