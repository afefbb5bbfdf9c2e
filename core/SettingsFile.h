#pragma once
// The settings file beside the executable: folders and names of the transfer and backup files,
// the delete option, the conversion's source files and the reader list.
// Plain class, no widgets: the window and orvelo-aktar both use it.

#include "core/SideBySide.h"
#include "core/ortakTipler.h"

#include <QString>

#include <stdexcept>
#include <vector>

struct TSettings
{
    QString path;                 // "OUTPUT"/"path"   folder of the transfer file
    QString pathFile;             // "OUTPUT"/"pathFile"
    QString backup;               // "OUTPUT"/"backup" folder of the backup file
    QString backupFile;           // "OUTPUT"/"backupFile"
    bool scSil = false;           // "OUTPUT"/"scSil" erase the terminals' records after a transfer
    QString csvFile;              // "INPUT"/"csvFile"
    QString txtFile;              // "INPUT"/"txtFile"
    QString csvFilePath;          // "INPUT"/"csvFilePath"
    std::vector<TReader> readers; // never empty after Load
    // "OPTIONS"/"yonetim": an administrator adds yonetim=1 by hand to reach the administration
    // buttons. Read only: Save never writes or removes it.
    bool yonetim = false;
    // "OPTIONS"/"ayniAnda": how many readers a transfer, a clock run or `orvelo-aktar status`
    // visits side by side (1 to 64; 1 visits them one after another). Written by hand like
    // "yonetim"; a value that is not a number in that range gives the default.
    int ayniAnda = DefaultParallelVisits;
};

// Raised by Save with the text "Unable to write to <file name>".
class ESettingsWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What Save does with reader sections numbered above the count.
enum class TStaleReaders
{
    Keep,  // left as they are, with whatever else the file holds
    Remove // gone: a deleted reader's address and password must not stay behind
};

class TSettingsFile
{
public:
    // withInput is false for the earlier edition, which neither shows nor writes the "INPUT" keys.
    TSettingsFile(const QString& fileName, const QString& executableFolder, bool withInput = true);

    // The settings file of an executable: its full path with the extension replaced by ".ini".
    static QString FileNameForExecutable(const QString& executablePath);

    // Never fails: a missing or unreadable file reads as all defaults.
    TSettings Load() const;
    // For callers that must not fall back on defaults (orvelo-aktar would contact an address
    // nobody configured): empty when the file holds settings and every reader of its count has a
    // section with an "IP" key, else what is missing, naming the section.
    QString MissingReaderSettings() const;
    // True when the file says, with "READERS"/"count" 0 or below, that it lists no reader yet (a
    // settings file shipped before any terminal is known). Load still gives the one default reader
    // the window shows; orvelo-aktar takes it as no reader at all.
    bool ListsNoReader() const;
    // Updates the keys in place, keeps everything else in the file, writes atomically, and leaves
    // the file readable by its owner only (0600): it holds the readers' passwords.
    // Throws ESettingsWriteError.
    void Save(const TSettings& settings, TStaleReaders stale = TStaleReaders::Keep) const;

    const QString& FileName() const { return m_fileName; }

private:
    QString m_fileName;
    QString m_executableFolder; // ends with a path delimiter
    bool m_withInput;
};
