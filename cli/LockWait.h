#pragma once
// The --lock-wait SECONDS and --write-limit SECONDS options of the commands that write the transfer
// file.

#include <QString>

// Whole or decimal seconds from 0 to one day, as milliseconds; false for anything else.
bool ParseLockWait(const QString& seconds, int& milliseconds);
