#pragma once
// orvelo-aktar status [--json] [--parallel N]: what each configured reader says about itself, for
// monitoring: reachable or why not, model, firmware version, MAC address, how far its clock is from
// the PC's, and its nine record counters. Reads only. Up to N readers (default: "ayniAnda" of
// [OPTIONS]) are asked side by side, each on a link of its own; the lines come in list order.

#include "core/SettingsFile.h"

#include <QStringList>
#include <QTextStream>

// Returns 0 when every reader answered every question, 1 otherwise, 2 for arguments.
int RunStatusCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err);
