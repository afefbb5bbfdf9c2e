#pragma once
// Helpers every test program may use.

#include <QString>

// Full path of a program built in this tree (reader-sim, orvelo-aktar, …).
QString FindExe(const QString& name);

// Full path of a file under the source tree (tests/data/…).
QString SourcePath(const QString& relative);
