// reader-sim: one simulated terminal on the protocol of docs/terminal-protocol.md.
#include "core/StopSignals.h"
#include "core/Version.h"
#include "simulator/RealTimeSender.h"
#include "simulator/SimOptions.h"
#include "simulator/SimServer.h"
#include "simulator/TerminalModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <malloc.h>

int main(int argc, char** argv)
{
    // A whole attendance log is built and sent as one buffer of up to 64 MiB per request. Kept in
    // the heap after use, the next one reuses warm pages instead of mapping and faulting in fresh
    // ones every time.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);

    QCoreApplication app(argc, argv);
    // A client that vanishes mid-write must not end the terminal.
    TStopSignals::IgnoreBrokenPipeSignal();

    if (app.arguments().contains(QStringLiteral("--version"))) {
        std::printf("reader-sim %s\n", OrveloVersion);
        return 0;
    }

    TSimOptions options;
    QString error;
    if (!TSimOptions::Parse(app.arguments(), options, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }

    TTerminalModel model(options.deviceNo, options.password);
    const bool fromState = !options.stateFile.isEmpty() && QFileInfo::exists(options.stateFile);
    if (fromState && !model.LoadState(options.stateFile, &error)) {
        std::fprintf(stderr, "reader-sim: cannot load state file %s: %s\n", qPrintable(options.stateFile),
                     qPrintable(error));
        return 1;
    }
    // The clock first: seeded records take their dates from it.
    if (options.clock.isValid())
        model.SetClock(options.clock);
    if (!fromState && (options.users > 0 || options.records > 0))
        model.Seed(options.users, options.records);
    if (!fromState) {
        // 02 4F (locally administered, never a real maker's) and four random bytes.
        Kavrin_Devices_TLB::ByteArray mac = {0x02, 0x4F, 0, 0, 0, 0};
        const quint32 random = QRandomGenerator::system()->generate();
        for (int i = 0; i < 4; ++i)
            mac[std::size_t(2 + i)] = static_cast<std::uint8_t>(random >> (8 * i));
        model.SetMacAddress(mac);
        model.SetSerialNumber(QStringLiteral("OS%1").arg(
            QRandomGenerator::system()->generate64() % 10000000000ULL, 10, 10, QChar('0')));
    }

    // The new boot is on disk before any event carries it: a terminal that is killed and started
    // again must never number events of two boots alike.
    model.Boot();
    if (!options.stateFile.isEmpty() && !model.SaveState(options.stateFile, &error)) {
        std::fprintf(stderr, "reader-sim: cannot save state file %s: %s\n", qPrintable(options.stateFile),
                     qPrintable(error));
        return 1;
    }

    const TQuitOnStopSignal quitOnSignal;
    if (!quitOnSignal.Installed()) {
        std::fprintf(stderr, "reader-sim: cannot install signal handlers\n");
        return 1;
    }

    TSimServer server(model, options);
    if (!server.Listen(error)) {
        std::fprintf(stderr, "reader-sim: %s\n", qPrintable(error));
        return 1;
    }
    TRealTimeSender realtime(model, options);
    realtime.Start();
    std::printf("listening on %s:%u\n", qPrintable(server.Address().toString()), unsigned(server.Port()));
    std::fflush(stdout);

    app.exec();

    if (!options.stateFile.isEmpty() && !model.SaveState(options.stateFile, &error)) {
        std::fprintf(stderr, "reader-sim: cannot save state file %s: %s\n", qPrintable(options.stateFile),
                     qPrintable(error));
        return 1;
    }
    return 0;
}
