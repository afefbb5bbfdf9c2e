#pragma once
// The SECONDS of the options that take a time, --lock-wait and --write-limit of the commands that
// write the transfer file.

#include <QString>

// Whole or decimal seconds from 0 to one day, as milliseconds; false for anything else.
bool ParseSeconds(const QString& seconds, int& milliseconds);
