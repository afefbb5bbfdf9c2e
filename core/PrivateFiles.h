#pragma once
// Files that hold a password, a key, a card number, a PIN or a fingerprint template are readable and
// writable by their owner only (0600), from the moment they exist: the mode is set on the open file
// before anything goes in, whatever the umask or an older copy's mode.

#include <QFileDevice>
#include <QString>

namespace PrivateFiles {

// Gives the open file (a QFile, or the temporary file of a QSaveFile) the mode 0600; false, with the
// reason in the device's error string, when that failed.
bool MakePrivate(QFileDevice& file);

// True when the file's permission bits let users other than its owner read it.
bool ReadableByOthers(const QString& path);

// The shell command that makes the file private: chmod 600 'path'.
QString ChmodCommand(const QString& path);

} // namespace PrivateFiles
