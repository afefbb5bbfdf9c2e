#pragma once
// What the transfer and the clock run tell whoever started them: the main window shows it in the
// grid and the log pane, orvelo-aktar prints it. Rows are grid rows: reader i is row i + 1.

#include <QByteArray>
#include <QString>

class ITransferReport
{
public:
    virtual ~ITransferReport() = default;

    // The row becomes the current one, which selects its reader.
    virtual void SetCurrentRow(int row) = 0;
    // The status cell of the row: "Ok.", "Fail" or "Fail.".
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
};
