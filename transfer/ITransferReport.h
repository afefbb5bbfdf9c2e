#pragma once
// What the transfer and the clock run tell whoever started them: the main window shows it in the
// grid and the log pane, orvelo-aktar prints it. Rows are grid rows: reader i is row i + 1.

#include "transfer/ReaderReason.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What a whole transfer came to, told once after the last reader.
struct TRunSummary
{
    int readers = 0;             // in the list
    int transferred = 0;         // ended "Ok."
    std::vector<int> failedRows; // visited and did not end "Ok."
    qint64 records = 0;          // lines that reached both files
    qint64 skipped = 0;          // fetched, but delivered by an earlier run
    qint64 rejected = 0;         // put in the rejected-records file
    qint64 erased = 0;           // records erased from the terminals
    bool stopped = false;        // a stop ended the run before every reader was visited
};

class ITransferReport
{
public:
    virtual ~ITransferReport() = default;

    // The row becomes the current one, which selects its reader.
    virtual void SetCurrentRow(int row) = 0;
    // The status cell of the row: "Ok.", "Fail" or "Fail." (StatusTexts.h says which means what).
    virtual void SetStatus(int row, const QString& text) = 0;
    virtual void ClearLog() = 0;
    // A block of transfer lines, each ended by CR LF, to be shown in the log pane.
    virtual void AddLogLines(const QByteArray& linesWithLineEnds) = 0;
    // Lets the window repaint and take input between the steps of a reader.
    virtual void ProcessEvents() = 0;
    // Why a reader ended without "Ok."; the window shows it as the tooltip of the status cell, the
    // command line prints it.
    virtual void ReaderProblem(int row, const QString& text)
    {
        (void)row;
        (void)text;
    }
    // Something the payroll side should look at although the reader may end "Ok.": records with
    // odd dates, a torn last line found, a file written again. The window adds it to the log pane
    // after the reader's lines, the command line prints it.
    virtual void ReaderNotice(int row, const QString& text)
    {
        (void)row;
        (void)text;
    }
    // The same two with the reason's kind, which a window words in its own language; whoever
    // prints the English text needs only the two above.
    virtual void ReaderProblemKind(int row, const TReaderReason& reason, const QString& text)
    {
        (void)reason;
        ReaderProblem(row, text);
    }
    virtual void ReaderNoticeKind(int row, const TReaderReason& reason, const QString& text)
    {
        (void)reason;
        ReaderNotice(row, text);
    }
    // After the last reader of a run that went through the list (or was stopped).
    virtual void RunEnded(const TRunSummary& summary) { (void)summary; }
};
