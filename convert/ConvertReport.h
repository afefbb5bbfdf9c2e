#pragma once
// What a conversion tells whoever started it: the window shows it in the log pane and in boxes,
// orvelo-aktar prints counts.

#include <QByteArray>
#include <QDateTime>
#include <QString>

enum class TConvertPass
{
    Csv,
    Txt
};

class TConvertReport
{
public:
    virtual ~TConvertReport() = default;

    // A pass has opened both output files and starts writing.
    virtual void ClearLog() = 0;
    // Lines that have reached the transfer file and the backup file, each ended by CR LF, in the
    // order written.
    virtual void AddLines(const QByteArray& linesWithLineEnds) = 0;
    // The source could not be opened for reading: this pass ends before any file is touched,
    // the other pass still runs.
    virtual void SourceUnavailable(TConvertPass pass, const QString& sourceFile, const QString& reason) = 0;
    // No file of that name: the pass is skipped without a message.
    virtual void PassSkipped(TConvertPass /*pass*/, const QString& /*sourceFile*/) {}
    // Something the payroll side should look at, such as an output file found ending in half a
    // line (the pass's lines then start on a line of their own).
    virtual void Notice(TConvertPass /*pass*/, const QString& /*text*/) {}
    // Rows whose lines earlier conversions already wrote, and so were not written again: how many,
    // and when the earliest of those conversions ran (local time).
    virtual void RowsSkipped(TConvertPass /*pass*/, qint64 /*rows*/, const QDateTime& /*since*/) {}
    // The pass ran to its end and closed both files.
    virtual void PassDone(TConvertPass /*pass*/, qint64 /*linesWritten*/) {}
};
