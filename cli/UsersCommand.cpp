/*
 * Copies a reader's users to or from a file from the command line. ParseArgs checks the words into
 * TUsersArgs before anything is contacted, and then the order number is looked up in the settings.
 * One terminal link is opened and handed to Export, or to Import. Import reads the file, prints
 * the plan of changes and then, unless --dry-run was given, writes the plan through TUserCopy.
 * Argument and lookup problems give status 2; a failed link, file, plan or write gives 1.
 */
#include "cli/UsersCommand.h"

#include "cli/CommandSupport.h"

#include "admin_core/UserCopy.h"
#include "device/ReaderLink.h"
#include "device/TerminalLink.h"

#include <exception>
#include <optional>

const char* const UsersUsage =
    "usage: orvelo-aktar [--settings FILE] users export --reader N FILE\n"
    "       orvelo-aktar [--settings FILE] users import --reader N FILE [--dry-run]\n"
    "  Copies a reader's users (names, privileges, fingerprints, passwords, cards) to FILE, or from\n"
    "  FILE to the reader; --dry-run shows what an import would change and sends nothing.\n"
    "  --reader N  the reader's order number (\"siraNo\"), as the reader grid shows it\n";

namespace {

struct TUsersArgs
{
    QString action;
    QString reader;
    QString file;
    bool dryRun = false;
};

// Takes the list by value and uses up its copy with takeFirst. The first word must be export or
// import. --reader takes the next word as its value, even one starting with --, and a repeated
// --reader keeps the last one. The first word not starting with -- is the file, and a second such
// word is unknown.
std::optional<TUsersArgs> ParseArgs(QStringList args, QTextStream& err)
{
    TUsersArgs parsed;
    if (args.isEmpty() ||
        (args.first() != QLatin1String("export") && args.first() != QLatin1String("import"))) {
        err << "orvelo-aktar users: say export or import\n" << UsersUsage;
        return std::nullopt;
    }
    parsed.action = args.takeFirst();
    bool readerGiven = false;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--reader")) {
            if (args.isEmpty()) {
                err << "orvelo-aktar users: --reader needs a reader's order number\n" << UsersUsage;
                return std::nullopt;
            }
            parsed.reader = args.takeFirst();
            readerGiven = true;
        } else if (arg == QLatin1String("--dry-run") && parsed.action == QLatin1String("import")) {
            // Reached only for import; --dry-run after export falls to the unknown-argument
            // branch.
            parsed.dryRun = true;
        } else if (!arg.startsWith(QLatin1String("--")) && parsed.file.isEmpty()) {
            parsed.file = arg;
        } else {
            err << "orvelo-aktar users " << parsed.action << ": unknown argument \"" << arg << "\"\n"
                << UsersUsage;
            return std::nullopt;
        }
    }
    if (!readerGiven || parsed.file.isEmpty()) {
        err << "orvelo-aktar users " << parsed.action << ": --reader N and a file are needed\n" << UsersUsage;
        return std::nullopt;
    }
    return parsed;
}

int Export(const TTerminalLink& link, const TUsersArgs& args, QTextStream& out, QTextStream& err)
{
    int count = 0;
    QString problem;
    if (!TUserCopy::Export(link, args.file, count, problem)) {
        err << "orvelo-aktar users export: " << problem << '\n';
        return ExitNotAllOk;
    }
    out << count << " users written to " << args.file << '\n';
    return ExitOk;
}

int Import(const TTerminalLink& link, const TUsersArgs& args, QTextStream& out, QTextStream& err)
{
    std::vector<Kavrin_Devices_TLB::IUserExtPtr> wanted;
    QString problem;
    if (!TUserCopy::OpenFile(args.file, wanted, problem)) {
        err << "orvelo-aktar users import: " << problem << '\n';
        return ExitNotAllOk;
    }
    std::vector<TUserCopy::TPlanLine> plan;
    if (!TUserCopy::Plan(link, wanted, plan, problem)) {
        err << "orvelo-aktar users import: " << problem << '\n';
        return ExitNotAllOk;
    }
    // The plan is printed and flushed before any write, so it is already shown while the write
    // runs. A dry run ends right after it with status 0.
    for (const TUserCopy::TPlanLine& line : plan)
        out << line.Text() << '\n';
    out.flush();
    if (args.dryRun)
        return ExitOk;
    const std::vector<TUserCopy::TWriteProblem> problems = TUserCopy::Write(link, wanted, plan);
    for (const TUserCopy::TWriteProblem& p : problems) {
        err << "orvelo-aktar users import: ";
        // A problem with no user ID concerns the import as a whole and is printed without a user
        // prefix.
        if (!p.UserID.isNull())
            err << "user " << p.UserID << ": ";
        err << p.Text << '\n';
    }
    if (!problems.empty())
        return ExitNotAllOk;
    out << "every user written and verified\n";
    return ExitOk;
}

} // namespace

int RunUsersCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    const std::optional<TUsersArgs> parsed = ParseArgs(args, err);
    if (!parsed)
        return ExitUsage;
    QString problem;
    const TReader* reader = FindReaderBySiraNo(settings, parsed->reader, problem);
    if (!reader) {
        err << "orvelo-aktar users: " << problem << '\n';
        return ExitUsage;
    }

    int exitCode = ExitNotAllOk;
    try {
        // The link lives only inside the try, so it is destroyed before the exit status is
        // returned. An exception from opening, exporting or importing is reported with the
        // reader's order number and address.
        TReaderLink terminal(*reader);
        if (!terminal.Open()) {
            err << "orvelo-aktar users: reader " << reader->SiraNo << " (" << ReaderAddress(*reader)
                << "): the connection did not open: " << terminal.LastOpenError() << '\n';
            return ExitNotAllOk;
        }
        exitCode = parsed->action == QLatin1String("export") ? Export(terminal.Link(), *parsed, out, err)
                                                             : Import(terminal.Link(), *parsed, out, err);
    } catch (const std::exception& e) {
        err << "orvelo-aktar users: reader " << reader->SiraNo << " (" << ReaderAddress(*reader)
            << "): " << QString::fromUtf8(e.what()) << '\n';
        exitCode = ExitNotAllOk;
    }
    return exitCode;
}
