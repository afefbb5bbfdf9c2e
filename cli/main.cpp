// orvelo-aktar: the transfer, the clock run and the conversion of Orvelo_Aktarim without a window,
// on the same settings file and through the same code.
//
//   orvelo-aktar [--settings FILE] transfer [--all] [--lock-wait SECONDS] [--write-limit SECONDS] [--parallel
//   N] orvelo-aktar [--settings FILE] clock [--parallel N] orvelo-aktar [--settings FILE] convert
//   [--lock-wait SECONDS] orvelo-aktar [--settings FILE] monitor [--port N]   (until SIGINT/SIGTERM, then
//   exit 0) orvelo-aktar [--settings FILE] users export|import --reader N FILE (cli/UsersCommand.h)
//   orvelo-aktar [--settings FILE] status [--json] [--parallel N]
//   orvelo-aktar [--settings FILE] logs --reader N [--slog] [--all] [--from YYYY-MM-DD] [--to YYYY-MM-DD]
//   orvelo-aktar [--settings FILE] ledger --reader N | --rebuild   (cli/LedgerCommand.h)
//   orvelo-aktar --help | -h | help, orvelo-aktar COMMAND --help, orvelo-aktar --version
//
// Exit status: 0 when every reader ended "Ok." (status: answered; logs: was read), 1 when any did
// not (or the run was cut short: by another run holding the transfer file past the lock wait, or
// by SIGINT/SIGTERM), 2 for unusable arguments or settings.
#include "core/PrivateFiles.h"
#include "core/SettingsFile.h"
#include "core/SettingsLocation.h"
#include "core/StopSignals.h"
#include "core/Version.h"
#include "delivery/OutputFiles.h"
#include "transfer/AttendanceTransfer.h"
#include "transfer/ClockRun.h"
#include "transfer/ITransferReport.h"

#include "cli/CommandSupport.h"
#include "cli/ConvertCommand.h"
#include "cli/LedgerCommand.h"
#include "cli/LogsCommand.h"
#include "cli/MonitorCommand.h"
#include "cli/SecondsOption.h"
#include "cli/StatusCommand.h"
#include "cli/UsersCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

const char* const TransferUsage =
    "usage: orvelo-aktar [--settings FILE] transfer [--all] [--lock-wait SECONDS] [--write-limit SECONDS]\n"
    "                                      [--parallel N]\n"
    "  Appends every reader's new records (with --all: all records rather than only new ones) to the\n"
    "  transfer and backup files. --lock-wait is how long to wait for another run writing the same\n"
    "  transfer file (default 30). --write-limit is how long a reader's files may take before its\n"
    "  terminal is released and not erased (default 30). --parallel is how many readers are visited\n"
    "  side by side (default: ayniAnda in [OPTIONS], else 8; 1 visits them one after another); the\n"
    "  files get the readers' lines in list order either way.\n";
const char* const ClockUsage = "usage: orvelo-aktar [--settings FILE] clock [--parallel N]\n"
                               "  Sets every reader's clock to this computer's. --parallel is how many\n"
                               "  readers are visited side by side (default: ayniAnda in [OPTIONS], else 8;\n"
                               "  1 visits them one after another).\n";
const char* const ConvertUsage = "usage: orvelo-aktar [--settings FILE] convert [--lock-wait SECONDS]\n"
                                 "  Converts the CSV or TXT source into transfer lines.\n";
const char* const MonitorUsage = "usage: orvelo-aktar [--settings FILE] monitor [--port N]\n"
                                 "  Prints the readers' real-time events until interrupted.\n";
const char* const StatusUsage = "usage: orvelo-aktar [--settings FILE] status [--json] [--parallel N]\n"
                                "  Asks every reader for its counters and clock, N side by side.\n";

// Statuses go to the summary at the end; the reasons a reader failed are printed as they come,
// since the window has no place for them.
class TConsoleReport : public ITransferReport
{
public:
    TConsoleReport(const std::vector<TReader>& readers, QTextStream& err) : m_readers(readers), m_err(err) {}

    void SetCurrentRow(int) override {}
    void SetStatus(int, const QString&) override {}
    void ClearLog() override {}
    void AddLogLines(const QByteArray&) override {}
    void ProcessEvents() override {}
    void ReaderProblem(int row, const QString& text) override
    {
        const TReader& reader = m_readers[row - 1];
        m_err << "reader " << reader.SiraNo << " (" << reader.Ip << ':' << reader.Port << "): " << text
              << '\n';
        m_err.flush();
    }
    // Printed after the summary line of its reader.
    void ReaderNotice(int row, const QString& text) override { m_notices.push_back({row, text}); }

    QStringList NoticesOf(int row) const
    {
        QStringList texts;
        for (const auto& notice : m_notices) {
            if (notice.first == row)
                texts << notice.second;
        }
        return texts;
    }

private:
    const std::vector<TReader>& m_readers;
    QTextStream& m_err;
    std::vector<std::pair<int, QString>> m_notices;
};

int RunTransfer(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    bool all = false;
    int lockWaitMs = TTransferLock::DefaultWaitMs;
    int writeLimitMs = DefaultWriteLimitMs;
    int parallel = settings.ayniAnda;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--all")) {
            all = true;
        } else if (arg == QLatin1String("--lock-wait") && i + 1 < args.size() &&
                   ParseSeconds(args[i + 1], lockWaitMs)) {
            ++i;
        } else if (arg == QLatin1String("--write-limit") && i + 1 < args.size() &&
                   ParseSeconds(args[i + 1], writeLimitMs)) {
            ++i;
        } else if (arg == QLatin1String("--parallel") && i + 1 < args.size() &&
                   ParseParallel(args[i + 1], parallel)) {
            ++i;
        } else {
            err << "orvelo-aktar transfer: unknown or incomplete argument \"" << arg << "\"\n"
                << TransferUsage;
            return ExitUsage;
        }
    }
    TTransferOptions options;
    options.newRecords = !all;
    options.erase = settings.scSil;
    options.transferFile = TOutputFiles::JoinPath(settings.path, settings.pathFile);
    options.backupFile = TOutputFiles::JoinPath(settings.backup, settings.backupFile);
    options.lockWaitMs = lockWaitMs;
    options.writeLimitMs = writeLimitMs;
    options.stopRequested = [] { return TStopSignals::StopRequested(); };
    options.parallel = parallel;
    // For bench/transfer only, which measures what the ledger costs; not a documented setting.
    options.ledger = qEnvironmentVariableIsEmpty("ORVELO_BENCH_WITHOUT_LEDGER");
    TStopSignals::Install();

    TConsoleReport report(settings.readers, err);
    TAttendanceTransfer transfer(settings.readers, options, report);
    int exitCode = ExitOk;
    try {
        transfer.Run();
    } catch (const std::exception& e) {
        err << "orvelo-aktar: the transfer stopped: " << QString::fromUtf8(e.what()) << '\n';
        exitCode = ExitNotAllOk;
    }
    if (transfer.Stopped()) {
        err << "orvelo-aktar: " << TStopSignals::StoppedText()
            << "; the current reader's lines are all in both files or in neither, nothing more was erased\n";
        exitCode = ExitNotAllOk;
    }
    for (std::size_t i = 0; i < settings.readers.size(); ++i) {
        const TReaderOutcome& outcome = transfer.Outcomes()[i];
        const TReader& reader = settings.readers[i];
        out << reader.SiraNo << '\t' << ReaderAddress(reader) << '\t'
            << (outcome.visited ? (outcome.status.isEmpty() ? QStringLiteral("-") : outcome.status)
                                : QStringLiteral("not reached"))
            << '\t' << outcome.records << '\n';
        if (outcome.skipped > 0)
            err << "reader " << reader.SiraNo << " (" << ReaderAddress(reader) << "): " << outcome.skipped
                << " records already delivered were skipped\n";
        for (const QString& notice : report.NoticesOf(int(i) + 1))
            out << reader.SiraNo << '\t' << ReaderAddress(reader) << "\tnote\t" << notice << '\n';
    }
    if (exitCode == ExitOk && !transfer.AllOk())
        exitCode = ExitNotAllOk;
    return exitCode;
}

int RunClock(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    int parallel = settings.ayniAnda;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--parallel") && i + 1 < args.size() &&
            ParseParallel(args[i + 1], parallel)) {
            ++i;
        } else {
            err << "orvelo-aktar clock: unknown or incomplete argument \"" << args[i] << "\"\n" << ClockUsage;
            return ExitUsage;
        }
    }
    TStopSignals::Install();
    TConsoleReport report(settings.readers, err);
    TClockRun run(settings.readers, report, parallel);
    int exitCode = ExitOk;
    try {
        run.Run();
    } catch (const std::exception& e) {
        err << "orvelo-aktar: the clock run stopped: " << QString::fromUtf8(e.what()) << '\n';
        exitCode = ExitNotAllOk;
    }
    if (run.Stopped()) {
        err << "orvelo-aktar: " << TStopSignals::StoppedText()
            << "; the readers not reached were not visited\n";
        exitCode = ExitNotAllOk;
    }
    for (std::size_t i = 0; i < settings.readers.size(); ++i) {
        const TReader& reader = settings.readers[i];
        const QString status = i < run.Statuses().size() ? run.Statuses()[i] : QString();
        out << reader.SiraNo << '\t' << ReaderAddress(reader) << '\t'
            << (status.isEmpty() ? QStringLiteral("not reached") : status) << '\n';
    }
    if (exitCode == ExitOk && !run.AllOk())
        exitCode = ExitNotAllOk;
    return exitCode;
}

// Every subcommand: its name on the command line, its usage text and the function that runs it. A
// function gets the arguments after the name, the loaded settings and the two output streams, and
// returns the exit status.
struct TCommand
{
    const char* name;
    const char* usage;
    int (*run)(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err);
};

// clang-format off
const TCommand Commands[] = {
    {"transfer", TransferUsage, RunTransfer},
    {"clock", ClockUsage, RunClock},
    {"convert", ConvertUsage, RunConvertCommand},
    {"monitor", MonitorUsage, RunMonitorCommand},
    {"users", UsersUsage, RunUsersCommand},
    {"status", StatusUsage, RunStatusCommand},
    {"logs", LogsUsage, RunLogsCommand},
    {"ledger", LedgerUsage, RunLedgerCommand},
};
// clang-format on

QString UsageText()
{
    QString text;
    for (const TCommand& command : Commands)
        text += QString::fromUtf8(command.usage);
    text += QStringLiteral(
        "orvelo-aktar --help | -h | help      this text; orvelo-aktar COMMAND --help: that command's\n"
        "orvelo-aktar --version               the program's name and version\n"
        "Without --settings: Orvelo_Aktarim.ini beside this program when it is there or the folder is\n"
        "writable, else $XDG_CONFIG_HOME/Orvelo_Aktarim/Orvelo_Aktarim.ini (~/.config when unset).\n");
    return text;
}

bool AsksForHelp(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QStringList args = app.arguments().mid(1);
    QString settingsPath;
    const qsizetype settingsAt = args.indexOf(QStringLiteral("--settings"));
    if (settingsAt >= 0) {
        if (settingsAt + 1 >= args.size()) {
            err << "orvelo-aktar: --settings needs a file name\n" << UsageText();
            return ExitUsage;
        }
        settingsPath = args.at(settingsAt + 1);
        args.remove(settingsAt, 2);
    } else {
        settingsPath =
            TSettingsLocation::Find(QCoreApplication::applicationDirPath(), QStringLiteral("Orvelo_Aktarim"));
    }
    if (args.isEmpty()) {
        err << UsageText();
        return ExitUsage;
    }
    const QString command = args.takeFirst();
    if (AsksForHelp(command) || command == QLatin1String("help")) {
        out << UsageText();
        return ExitOk;
    }
    if (command == QLatin1String("--version")) {
        out << "orvelo-aktar " << OrveloVersion << '\n';
        return ExitOk;
    }
    const TCommand* chosen = nullptr;
    for (const TCommand& candidate : Commands) {
        if (command == QLatin1String(candidate.name))
            chosen = &candidate;
    }
    if (!chosen) {
        err << "orvelo-aktar: unknown command \"" << command << "\"\n" << UsageText();
        return ExitUsage;
    }
    // Before the settings file is looked for: help must work where there is none yet.
    if (std::any_of(args.cbegin(), args.cend(), AsksForHelp)) {
        out << chosen->usage;
        return ExitOk;
    }

    // The window takes its defaults when its file is missing; here that would send a transfer to
    // the default reader address nobody chose, so a missing file is refused.
    const QFileInfo settingsInfo(settingsPath);
    if (!settingsInfo.isFile() || !settingsInfo.isReadable()) {
        err << "orvelo-aktar: the settings file \"" << settingsPath
            << "\" does not exist or cannot be read\n";
        return ExitUsage;
    }
    const QString folder = settingsInfo.absolutePath() + QLatin1Char('/');
    const TSettingsFile settingsFile(settingsInfo.absoluteFilePath(), folder);
    // The window falls back on defaults; here a reader without an address would be sent to the
    // default address nobody chose, so it is refused before anything is contacted.
    const bool noReader = settingsFile.ListsNoReader();
    if (!noReader && chosen->run != RunConvertCommand && chosen->run != RunLedgerCommand) {
        const QString missing = settingsFile.MissingReaderSettings();
        if (!missing.isEmpty()) {
            err << "orvelo-aktar: " << missing << "; nothing was contacted\n";
            return ExitUsage;
        }
    }
    TSettings settings = settingsFile.Load();
    if (noReader) {
        // The packaged settings before any terminal is put in: nothing to do, and nothing wrong.
        settings.readers.clear();
        if (chosen->run != RunConvertCommand)
            err << "orvelo-aktar: the settings file \"" << settingsInfo.absoluteFilePath()
                << "\" lists no reader yet ([READERS] count=0): add a [READER_1] section and set count=1\n";
    }
    if (PrivateFiles::ReadableByOthers(settingsFile.FileName()))
        err << "orvelo-aktar: notice: the settings file \"" << settingsFile.FileName()
            << "\" can be read by other users of this computer and holds the readers' passwords; make it "
               "private with: "
            << PrivateFiles::ChmodCommand(settingsFile.FileName()) << '\n';

    const int exitCode = chosen->run(args, settings, out, err);
    out.flush();
    err.flush();
    return exitCode;
}
