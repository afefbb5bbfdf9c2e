/*
 * Runs the CSV-then-TXT conversion from the command line. The arguments give only the lock wait,
 * and the settings supply the four file paths. TConverter reports each pass through
 * TConsoleConvertReport, which turns its callbacks into lines on out and err. A pass that could
 * not run is noted in the report and gives exit status 1 without an exception. A conversion error
 * or any other exception is caught here and also gives 1, after lines saying how far the passes
 * got.
 */
#include "cli/ConvertCommand.h"

#include "cli/CommandSupport.h"

#include "cli/SecondsOption.h"
#include "convert/Converter.h"
#include "delivery/OutputFiles.h"
#include "delivery/TransferLock.h"

#include <exception>

namespace {

// Console form of the conversion report: one line per event, each led by the pass name. ClearLog
// and AddLines do nothing, because the per-pass lines take the place of a log.
class TConsoleConvertReport : public TConvertReport
{
public:
    TConsoleConvertReport(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    bool Failed() const { return m_failed; }

    void ClearLog() override {}
    void AddLines(const QByteArray&) override {}
    void SourceUnavailable(TConvertPass pass, const QString&, const QString& reason) override
    {
        m_err << TConverter::PassName(pass) << ": " << reason << Qt::endl;
        m_out << TConverter::PassName(pass) << ": not run" << Qt::endl;
        // Remembered so that a pass that could not run still makes the command end with status 1,
        // even though Run returns normally.
        m_failed = true;
    }
    void PassSkipped(TConvertPass pass, const QString& sourceFile) override
    {
        m_out << TConverter::PassName(pass) << ": skipped, no file"
              << (sourceFile.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(sourceFile)) << Qt::endl;
    }
    void Notice(TConvertPass pass, const QString& text) override
    {
        m_out << TConverter::PassName(pass) << ": note: " << text << Qt::endl;
    }
    void RowsSkipped(TConvertPass pass, qint64 rows, const QDateTime& since) override
    {
        m_out << TConverter::PassName(pass) << ": " << rows
              << " rows skipped: an earlier conversion already wrote their lines (conversions since "
              << since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << ")" << Qt::endl;
    }
    void PassDone(TConvertPass pass, qint64 linesWritten) override
    {
        m_out << TConverter::PassName(pass) << ": " << linesWritten << " lines written" << Qt::endl;
    }

private:
    QTextStream& m_out;
    QTextStream& m_err;
    bool m_failed = false;
};

} // namespace

int RunConvertCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    int lockWaitMs = TTransferLock::DefaultWaitMs;
    // The arguments must be either empty or exactly the pair --lock-wait SECONDS. For example,
    // "--lock-wait 2.5" gives 2500 ms, while a bad number or any extra word is a usage error.
    if (!args.isEmpty() &&
        !(args.size() == 2 && args[0] == QLatin1String("--lock-wait") && ParseSeconds(args[1], lockWaitMs))) {
        err << "orvelo-aktar convert takes no arguments but --lock-wait SECONDS; it reads the \"INPUT\" and "
               "\"OUTPUT\" keys of the settings file"
            << Qt::endl;
        return ExitUsage;
    }
    TConvertJob job;
    job.lockWaitMs = lockWaitMs;
    job.csvFile = settings.csvFile;
    job.txtFile = settings.txtFile;
    job.transferFile = TOutputFiles::JoinPath(settings.path, settings.pathFile);
    job.backupFile = TOutputFiles::JoinPath(settings.backup, settings.backupFile);

    TConsoleConvertReport report(out, err);
    try {
        TConverter(report).Run(job);
    } catch (const EConvertError& e) {
        out << TConverter::PassName(e.Pass()) << ": "
            << (e.NothingWritten() ? "nothing written" : "stopped; see the error") << Qt::endl;
        // The TXT pass comes after the CSV pass, so an error in the CSV pass means TXT never
        // started.
        if (e.Pass() == TConvertPass::Csv)
            out << "TXT: not run" << Qt::endl;
        err << e.what() << Qt::endl;
        return ExitNotAllOk;
    } catch (const std::exception& e) {
        err << e.what() << Qt::endl;
        return ExitNotAllOk;
    }
    return report.Failed() ? 1 : 0;
}
