#pragma once
// orvelo-aktar ledger --reader N: what the delivery ledger beside the transfer file holds for one
// reader (N is its order number "siraNo", as the grid shows it): the terminal it was known as, how
// many delivered records it remembers, and its last delivery. Only reads; nothing is contacted.

#include "core/SettingsFile.h"

#include <QStringList>
#include <QTextStream>

extern const char* const LedgerUsage;

int RunLedgerCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err);
