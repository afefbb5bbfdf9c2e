/*
 * Implements the ledger command's two forms. --rebuild recreates the delivery ledger from the
 * backup file while holding the output locks. --reader N prints, per terminal, the summaries the
 * ledger holds for that reader's order number. The transfer file path from the settings locates
 * both the ledger and the locks, and the reading form takes no locks here.
 */
#include "cli/LedgerCommand.h"

#include "cli/CommandSupport.h"

#include "delivery/DeliveryLedger.h"
#include "delivery/OutputFiles.h"
#include "delivery/OutputLocks.h"

#include <QFileInfo>

const char* const LedgerUsage =
    "usage: orvelo-aktar [--settings FILE] ledger --reader N\n"
    "       orvelo-aktar [--settings FILE] ledger --rebuild\n"
    "  Shows what the delivery ledger holds for the reader with order number N (as the grid shows it):\n"
    "  the terminal, the delivered records it remembers and its last delivery. Only reads.\n"
    "  --rebuild makes the ledger anew from the backup file, which holds every line ever delivered,\n"
    "  when it was lost or damaged (a ledger there is kept under another name): each terminal's next\n"
    "  run skips the records whose lines the backup holds. Not for a backup file that other transfer\n"
    "  files share.\n";

namespace {

// Holds the transfer and backup locks for the whole rebuild, waiting up to the default lock wait,
// so no run writes those files while the ledger is remade. Any exception from locking or
// rebuilding gives status 1. On success the text the rebuild returns is printed.
int RebuildLedger(const TSettings& settings, QTextStream& out, QTextStream& err)
{
    const QString transferFile = TOutputFiles::JoinPath(settings.path, settings.pathFile);
    const QString backupFile = TOutputFiles::JoinPath(settings.backup, settings.backupFile);
    try {
        // No run may write the files meanwhile.
        TOutputLocks locks(transferFile, backupFile);
        locks.Acquire(TTransferLock::DefaultWaitMs);
        out << TDeliveryLedger::RebuildFromBackup(transferFile, backupFile) << '\n';
    } catch (const std::exception& e) {
        err << "orvelo-aktar ledger: " << QString::fromUtf8(e.what()) << '\n';
        return ExitNotAllOk;
    }
    return ExitOk;
}

} // namespace

int RunLedgerCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    // Only the single word --rebuild selects the rebuild. With anything after it, the arguments
    // fall through to the --reader check and end as a usage error.
    if (args == QStringList{QStringLiteral("--rebuild")})
        return RebuildLedger(settings, out, err);
    // Preset so that a wrong shape of arguments reports the missing --reader. FindReaderBySiraNo
    // replaces it when the number matches no reader.
    QString problem = QStringLiteral("--reader N is missing");
    const TReader* reader = args.size() == 2 && args.at(0) == QLatin1String("--reader")
                                ? FindReaderBySiraNo(settings, args.at(1), problem)
                                : nullptr;
    if (!reader) {
        err << "orvelo-aktar ledger: " << problem << '\n' << LedgerUsage;
        return ExitUsage;
    }
    const QString transferFile = TOutputFiles::JoinPath(settings.path, settings.pathFile);
    const QString ledgerFile = TDeliveryLedger::LedgerFileFor(transferFile);
    const QString where = QStringLiteral("reader %1 (%2)").arg(reader->SiraNo).arg(ReaderAddress(*reader));
    // A missing ledger file is not an error here: nothing was delivered through this transfer file
    // yet, so the command ends with status 0.
    if (!QFileInfo(ledgerFile).isFile()) {
        out << where << ": no delivery ledger yet (\"" << ledgerFile
            << "\"); nothing was delivered through it\n";
        return ExitOk;
    }
    std::vector<TLedgerSummary> summaries;
    try {
        summaries = TDeliveryLedger::ReadSummaries(transferFile, reader->SiraNo);
    } catch (const ELedgerError& e) {
        err << where << ": " << QString::fromUtf8(e.what()) << '\n';
        return ExitNotAllOk;
    }
    if (summaries.empty())
        out << where << ": the ledger \"" << ledgerFile << "\" holds nothing for it yet\n";
    for (const TLedgerSummary& s : summaries) {
        out << where << ": terminal " << s.mac << " device " << s.deviceNo << '\n';
        if (!s.serial.isEmpty())
            out << "  serial number: " << s.serial << '\n';
        out << "  records delivered: " << s.records << '\n';
        // A through value of 0 or less is left out, while the record and delivery counts are
        // printed for every summary.
        if (s.through > 0)
            out << "  delivered through record number: " << s.through << '\n';
        out << "  deliveries: " << s.deliveries << '\n';
        if (s.lastDelivery.isValid()) {
            out << "  last delivery: " << s.lastDelivery.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                << ", " << s.lastWritten << " written, " << s.lastSkipped << " skipped\n";
        }
        if (s.openDeliveries > 0)
            out << "  interrupted deliveries to settle at the next transfer: " << s.openDeliveries << '\n';
    }
    return ExitOk;
}
