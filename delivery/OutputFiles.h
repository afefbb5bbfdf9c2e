#pragma once
// The transfer file and the backup file, opened together for appending (created when missing).
// Every line goes to the transfer file, then to the backup file, ended by CR LF.
//
// Line integrity:
//  * lines are buffered whole; when a write fails, both files are cut back to the last line they
//    both hold, so neither ends in half a line and the two never disagree;
//  * RollBack() cuts both files back to where this object's own first byte went, for callers that
//    want all of their lines or none;
//  * cutting back only ever removes this object's own bytes: when anything else grew the file
//    after them, the file is left as it is and the failure says so;
//  * a file found ending in half a line (a writer killed mid-line) gets a line end before the
//    first new line, and TornLines() says what was found.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

// Raised with a text that names the file and what failed.
class EOutputFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A file as it stood right after lines were synced into it: which file the path named then and
// how large it was.
struct TFileMark
{
    QString label; // "transfer file" / "backup file"
    QString path;
    bool regular = false; // only regular files are checked
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
};

class TOutputFiles
{
public:
    // The labels the two files' marks and messages carry.
    static constexpr const char* TransferLabel = "transfer file";
    static constexpr const char* BackupLabel = "backup file";

    TOutputFiles();
    ~TOutputFiles(); // closes both files; never throws
    TOutputFiles(const TOutputFiles&) = delete;
    TOutputFiles& operator=(const TOutputFiles&) = delete;

    // Folder text and file name text are joined as they stand, without a delimiter between them.
    static QString JoinPath(const QString& folder, const QString& fileName);
    // Empty when both may be written: each a regular file or not there yet, and not one file under
    // two names (device and inode, links resolved). Else why not, naming both files. Checked before
    // anything is contacted: a pipe or a device would hold a terminal busy while nobody reads it,
    // and one file named twice would get every line twice.
    static QString CheckPair(const QString& transferFile, const QString& backupFile);

    void Open(const QString& transferFile, const QString& backupFile); // throws EOutputFileError
    void WriteLine(const QByteArray& line);                            // throws EOutputFileError
    // Appends a block of whole lines, each already ended by CR LF; throws EOutputFileError.
    void WriteLines(const QByteArray& linesWithLineEnds);
    // Writes out everything buffered and syncs both files to disk; throws EOutputFileError.
    void FlushAndSync();
    void Close(); // flushes; throws EOutputFileError when the last write fails
    // Drops what is still buffered, cuts both files back to where this object's first byte went
    // and closes them. Never throws; returns an empty text on success, else what was left.
    QString RollBack();
    bool IsOpen() const;

    // What Open found: a text per file that ended in half a line.
    const QStringList& TornLines() const { return m_torn; }
    // Both files as the last FlushAndSync left them; a mark's size is the end of this object's own
    // bytes, so a file cut after the write shows up even when others wrote to it meanwhile.
    std::vector<TFileMark> Marks() const;
    // Both files as Open found them; a mark's size is where the first line of this object goes.
    std::vector<TFileMark> Starts() const;

    // True when the path still names the file of the mark at no smaller size (a file that is not
    // a regular file always passes).
    static bool StillHolds(const TFileMark& mark);
    // Appends the lines to the file at the mark's path (created when missing), syncs it and
    // returns its new mark; on a failure cuts its own bytes back and throws EOutputFileError.
    static TFileMark AppendAgain(const TFileMark& mark, const QByteArray& linesWithLineEnds);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QStringList m_torn;
};
