#pragma once
// Helpers every test program may use.

#include <QByteArray>
#include <QString>

// Full path of a program built in this tree (reader-sim, orvelo-aktar, …).
QString FindExe(const QString& name);

// Full path of a file under the source tree (tests/data/…).
QString SourcePath(const QString& relative);

// The bytes of a file, or "<missing>" when it cannot be read (so a comparison shows why it failed).
QByteArray FileContents(const QString& name);
