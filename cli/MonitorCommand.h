#pragma once
// orvelo-aktar monitor: the real-time monitor without a window. Listens on a UDP port for the
// readers' real-time events, prints every accepted event as one CSV line on standard output (the
// monitor list's columns) and rejected datagrams, with their reason and their first 64 bytes in
// hex, on standard error, until SIGINT or SIGTERM ends it. At most 10 rejections are shown in any
// second; a second with more ends with a line counting the rest. Datagrams wait for printing in a
// queue bounded in bytes (TUdpListener::MaxQueuedBytes); beyond it they are dropped and counted.
// After binding it reads every reader's event key and public signing key over a session (a line on
// standard error names each reader that could not be asked, and why).

#include "core/SettingsFile.h"

#include <QStringList>
#include <QTextStream>

// args: the arguments after "monitor": [--port N] (default 5055; 0 takes a free port). The first
// line on standard error names the port actually bound. Returns 0 when a signal ended it, 1 when
// the port could not be bound, 2 for arguments.
int RunMonitorCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err);
