/*
 * Asks every configured reader about itself and prints one tab-separated line per reader, or a
 * JSON array with --json. VisitSideBySide visits the readers side by side. Each visit fills a
 * TReaderStatus through AskReader and stores it under a mutex, in a slot indexed by list position.
 * Text lines are printed from the front of that list as soon as it has no gaps. Readers left
 * without a status after a stop are listed as not reached, and the exit status becomes 1.
 */
#include "cli/StatusCommand.h"

#include "cli/CommandSupport.h"

#include "admin_core/SystemSettings.h"
#include "core/Environment.h"
#include "core/SideBySide.h"
#include "core/StopSignals.h"
#include "device/ReaderConnection.h"
#include "device/ReaderLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace {

struct TReaderStatus
{
    const TReader* reader = nullptr;
    bool reachable = false;
    QString reason; // why the reader is not reachable, or which questions it refused
    QString model, firmware, mac;
    std::optional<qint64> clockOffset; // the terminal's clock minus the PC's, in seconds
    std::optional<std::array<QString, CounterCount>> counters;

    // Complete only when the link opened and no question was refused or threw.
    bool Complete() const { return reachable && reason.isEmpty(); }
};

// Every question is asked even when an earlier one was refused, so one refusal costs only its own
// field. An exception from the link instead marks the reader unreachable, with the exception's
// text as the reason.
TReaderStatus AskReader(const TReader& reader)
{
    TReaderStatus status;
    status.reader = &reader;
    TReaderLink terminal(reader);
    if (!terminal.Open()) {
        status.reason = QStringLiteral("the connection did not open: ") + terminal.LastOpenError();
        return status;
    }
    status.reachable = true;
    QStringList refused;
    try {
        const TSystemSettings settings(terminal.Link());
        if (!settings.ReadModel(status.model))
            refused << QStringLiteral("model");
        if (!settings.ReadFirmwareVersion(status.firmware))
            refused << QStringLiteral("firmware");
        QString mac;
        if (settings.ReadMacAddress(mac))
            status.mac = mac.mid(4); // without "MAC:"
        else
            refused << QStringLiteral("MAC");
        QDateTime clock;
        if (settings.ReadClock(clock)) {
            // Both sides as wall-clock readings: the terminal knows no time zone.
            const QDateTime pc = TEnvironment::Now();
            // The PC's reading loses its milliseconds before the comparison. A terminal showing
            // 12:00:30 against a PC at 12:00:00.750 gives an offset of 30. A negative offset means
            // the terminal is behind.
            const QDateTime pcWall(pc.date(), QTime(pc.time().hour(), pc.time().minute(), pc.time().second()),
                                   Qt::UTC);
            if (clock.isValid())
                status.clockOffset = pcWall.secsTo(clock);
            else
                refused << QStringLiteral("clock (not a valid date)");
        } else {
            refused << QStringLiteral("clock");
        }
        std::array<QString, CounterCount> counters;
        if (settings.ReadCounters(counters))
            status.counters = counters;
        else
            refused << QStringLiteral("counters");
    } catch (const std::exception& e) {
        status.reachable = false;
        status.reason = QString::fromUtf8(e.what());
        return status;
    }
    if (!refused.isEmpty())
        status.reason = QStringLiteral("refused: ") + refused.join(QStringLiteral(", "));
    return status;
}

void PrintLine(const TReaderStatus& status, QTextStream& out)
{
    out << status.reader->SiraNo << '\t' << ReaderAddress(*status.reader) << '\t';
    // Said of every such reader, reached or not: the setting itself is the weakness.
    const auto noticeLine = [&] {
        const QString notice = TReaderConnection::WeakPasswordNotice(*status.reader);
        if (!notice.isEmpty())
            out << status.reader->SiraNo << '\t' << ReaderAddress(*status.reader) << "\tnotice: " << notice
                << '\n';
    };
    // An unreachable reader gets only its reason. A reachable one gets every field, with "-" for a
    // clock or counters it refused, and then the list of refusals.
    if (!status.reachable) {
        out << "not reachable: " << status.reason << '\n';
        noticeLine();
        return;
    }
    out << "reachable"
        << "\tmodel=" << status.model << "\tfirmware=" << status.firmware << "\tmac=" << status.mac
        << "\tclockOffset="
        << (status.clockOffset ? QString::number(*status.clockOffset) : QStringLiteral("-"));
    for (std::size_t i = 0; i < CounterCount; ++i)
        out << '\t' << Counters()[i].name << '='
            << (status.counters ? (*status.counters)[i] : QStringLiteral("-"));
    if (!status.reason.isEmpty())
        out << '\t' << status.reason;
    out << '\n';
    noticeLine();
}

QJsonObject JsonOf(const TReaderStatus& status)
{
    QJsonObject object;
    object["order"] = status.reader->SiraNo;
    object["address"] = ReaderAddress(*status.reader);
    object["reachable"] = status.reachable;
    object["reason"] = status.reason.isEmpty() ? QJsonValue() : QJsonValue(status.reason);
    const QString notice = TReaderConnection::WeakPasswordNotice(*status.reader);
    object["weakPasswordNotice"] = notice.isEmpty() ? QJsonValue() : QJsonValue(notice);
    if (!status.reachable)
        return object;
    object["model"] = status.model;
    object["firmware"] = status.firmware;
    object["mac"] = status.mac;
    object["clockOffsetSeconds"] =
        status.clockOffset ? QJsonValue(double(*status.clockOffset)) : QJsonValue();
    if (status.counters) {
        QJsonObject counters;
        for (std::size_t i = 0; i < CounterCount; ++i)
            counters[QLatin1String(Counters()[i].name)] = (*status.counters)[i].toDouble();
        object["counters"] = counters;
    } else {
        object["counters"] = QJsonValue();
    }
    return object;
}

} // namespace

int RunStatusCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err)
{
    bool json = false;
    int parallel = settings.ayniAnda;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--json")) {
            json = true;
        } else if (arg == QLatin1String("--parallel") && i + 1 < args.size() &&
                   ParseParallel(args[i + 1], parallel)) {
            // The value is consumed only when ParseParallel accepts it. Otherwise the --parallel
            // word itself is reported as the bad argument.
            ++i;
        } else {
            err << "orvelo-aktar status: unknown or incomplete argument \"" << arg << "\"\n"
                << "usage: orvelo-aktar [--settings FILE] status [--json] [--parallel N]\n";
            return ExitUsage;
        }
    }
    TStopSignals::Install();
    // The readers are asked side by side; their lines come in list order, each as soon as the
    // readers before it have answered.
    const std::size_t count = settings.readers.size();
    std::vector<std::optional<TReaderStatus>> statuses(count);
    std::size_t printed = 0;
    std::mutex mutex;
    // Besides the visit, VisitSideBySide gets a check that returns false once a stop has been
    // requested.
    VisitSideBySide(
        int(count), parallel,
        [&](int index) {
            TReaderStatus status = AskReader(settings.readers[std::size_t(index)]);
            const std::lock_guard<std::mutex> lock(mutex);
            statuses[std::size_t(index)] = std::move(status);
            // Prints the longest run of finished readers from the front. Take three readers where
            // the third answers first: nothing prints. When the first answers, only it prints.
            // When the second answers, the second and third print together.
            for (; !json && printed < count && statuses[printed]; ++printed)
                PrintLine(*statuses[printed], out);
            out.flush();
        },
        [](int) { return !TStopSignals::StopRequested(); });
    // A stop makes the result 1 even when every visited reader answered fully.
    bool allAnswered = !TStopSignals::StopRequested();
    QJsonArray array;
    for (std::size_t i = 0; i < count; ++i) {
        // A reader without a status was not asked because of a stop. The text form names it, and
        // the JSON array leaves it out.
        if (!statuses[i]) {
            if (!json)
                out << settings.readers[i].SiraNo << '\t' << ReaderAddress(settings.readers[i])
                    << "\tnot reached: " << TStopSignals::StoppedText() << '\n';
            continue;
        }
        allAnswered = allAnswered && statuses[i]->Complete();
        if (json)
            array.append(JsonOf(*statuses[i]));
    }
    if (json)
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
    return allAnswered ? 0 : 1;
}
