#pragma once
// The CSV/TXT conversion: every row of an attendance list becomes one transfer line appended to
// the transfer file and the backup file, exactly as the attendance transfer writes them.
// Plain class: the main window and orvelo-aktar both run it.
//
// A conversion keeps the transfer's promise. It settles the delivery ledger's open deliveries before it
// writes (an interrupted transfer's lines are completed or taken back first), and each pass is
// all in or all out: every row is made into its line before anything is written, a row that
// cannot become one stops the pass with nothing written, and the lines go to both files under
// a delivery noted in the ledger, so a pass killed half way is settled by the next run like a
// transfer's. A row whose line an earlier conversion wrote (from whatever source file) is skipped;
// a changed row makes another line and is written.

#include "convert/ConvertReport.h"
#include "delivery/TransferLock.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

class TDeliveryLedger;

// A row that cannot become a transfer line: where, and why.
struct TRowFault
{
    enum class Kind
    {
        EmptyCell,      // a number is needed
        NotWholeNumber, // `value` is not one
        LineBreak       // the date holds a line break
    };
    Kind kind = Kind::EmptyCell;
    QString sourceFile;
    qint64 row = 0;
    int column = 0;
    QString value;
};

// A pass stopped. Nothing of that pass is in the files unless NothingWritten() is false (another
// writer kept its lines from being taken back, or the ledger could not note them done: the next
// run settles them), and both are closed. Passes before it keep their lines.
class EConvertError : public std::runtime_error
{
public:
    EConvertError(const QString& message, TConvertPass pass, std::optional<TRowFault> fault = std::nullopt,
                  bool nothingWritten = true)
        : std::runtime_error(message.toStdString()), m_pass(pass), m_fault(std::move(fault)),
          m_nothingWritten(nothingWritten)
    {}
    TConvertPass Pass() const { return m_pass; }
    // Set when a row of the source stopped the pass.
    const std::optional<TRowFault>& RowFault() const { return m_fault; }
    bool NothingWritten() const { return m_nothingWritten; }

private:
    TConvertPass m_pass;
    std::optional<TRowFault> m_fault;
    bool m_nothingWritten;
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
    explicit TConverter(TConvertReport& report);
    ~TConverter();

    // The CSV pass, then the TXT pass, each only when its file exists, under the transfer file's
    // lock (one run at a time per transfer file) and after the ledger's open deliveries are settled.
    // Throws EConvertError; a CSV pass that stops keeps the TXT pass from running, and a lock held
    // by another run past the wait keeps both.
    void Run(const TConvertJob& job);

    // Column of the record's date and time: 9 in the CSV file, 10 in the TXT file.
    static int DateColumn(TConvertPass pass) { return pass == TConvertPass::Csv ? 9 : 10; }
    static QString PassName(TConvertPass pass) { return pass == TConvertPass::Csv ? "CSV" : "TXT"; }

private:
    // One pass over an existing source file; returns the number of lines written, or -1 when the
    // source could not be opened (reported through SourceUnavailable). Throws EConvertError.
    qint64 RunPass(TConvertPass pass, const QString& sourceFile, const TConvertJob& job,
                   TDeliveryLedger& ledger);
    void OpenLedger(TConvertPass pass, const QString& transferFile);
    // What settling the ledger found, told after the pass has cleared the log.
    void TellSettled(TConvertPass pass);

    TConvertReport& m_report;
    std::unique_ptr<TDeliveryLedger> m_ledger;
    QStringList m_settled;
};
