#pragma once
// The CSV/TXT conversion: every row of an attendance list becomes one transfer line appended to
// the transfer file and the backup file, exactly as the attendance transfer writes them.
// Plain class: the main window and orvelo-aktar both run it.

#include "convert/ConvertReport.h"
#include "transfer/TransferLock.h"

#include <QString>

#include <stdexcept>

// A pass stopped. The lines written before the error stay in both files, which then hold the same
// lines of the pass (LinesWritten of them), and are closed.
class EConvertError : public std::runtime_error
{
public:
    EConvertError(const QString& message, TConvertPass pass, qint64 linesWritten)
        : std::runtime_error(message.toStdString()), m_pass(pass), m_linesWritten(linesWritten)
    {}
    TConvertPass Pass() const { return m_pass; }
    qint64 LinesWritten() const { return m_linesWritten; }

private:
    TConvertPass m_pass;
    qint64 m_linesWritten;
};

struct TConvertJob
{
    QString csvFile; // may be empty or name a missing file: that pass is skipped
    QString txtFile;
    QString transferFile; // full names, already joined from folder and file name
    QString backupFile;
    int lockWaitMs = TTransferLock::DefaultWaitMs; // how long to wait for another run on the transfer file
};

class TConverter
{
public:
    explicit TConverter(TConvertReport& report) : m_report(report) {}

    // The CSV pass, then the TXT pass, each only when its file exists, under the transfer file's
    // lock (one run at a time per transfer file). Throws EConvertError; a CSV pass that stops
    // keeps the TXT pass from running, and a lock held by another run past the wait keeps both.
    void Run(const TConvertJob& job);

    // One pass over an existing source file; returns the number of lines written, or -1 when the
    // source could not be opened (reported through SourceUnavailable). Throws EConvertError.
    qint64 RunPass(TConvertPass pass, const QString& sourceFile, const QString& transferFile,
                   const QString& backupFile);

    // Column of the record's date and time: 9 in the CSV file, 10 in the TXT file.
    static int DateColumn(TConvertPass pass) { return pass == TConvertPass::Csv ? 9 : 10; }
    static QString PassName(TConvertPass pass) { return pass == TConvertPass::Csv ? "CSV" : "TXT"; }

private:
    TConvertReport& m_report;
};
