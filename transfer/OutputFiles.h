#pragma once
// The transfer file and the backup file, opened together for appending (created when missing).
// Every line goes to the transfer file, then to the backup file, ended by CR LF.
//
// Line integrity: lines are buffered whole and a failed write cuts the file back to where it stood
// before that write, so neither file ever ends in half a line. RollBack() goes further and cuts
// both files back to their sizes at Open, for callers that want all of their lines or none.

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

// Raised with a text that names the file and what failed.
class EOutputFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TOutputFiles
{
public:
    TOutputFiles();
    ~TOutputFiles(); // closes both files; never throws
    TOutputFiles(const TOutputFiles&) = delete;
    TOutputFiles& operator=(const TOutputFiles&) = delete;

    // Folder text and file name text are joined as they stand, without a delimiter between them.
    static QString JoinPath(const QString& folder, const QString& fileName);

    void Open(const QString& transferFile, const QString& backupFile); // throws EOutputFileError
    void WriteLine(const QByteArray& line);                            // throws EOutputFileError
    // Appends a block of whole lines, each already ended by CR LF; throws EOutputFileError.
    void WriteLines(const QByteArray& linesWithLineEnds);
    // Writes out everything buffered and syncs both files to disk; throws EOutputFileError.
    void FlushAndSync();
    void Close(); // flushes; throws EOutputFileError when the last write fails
    // Drops what is still buffered, cuts both files back to their sizes at Open and closes them.
    // Never throws; returns an empty text on success, else what could not be cut back.
    QString RollBack();
    bool IsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
