// The real-time monitor under a flood, offscreen: the window listens and reads the event key of a
// reader-sim (password 1234) over a session as it does for any reader; a sender thread then plays
// that terminal, sending RATE events a second for SECONDS seconds to 127.0.0.1, sealed and signed with
// the keys of its state file, numbered on from the terminal's own boot and sequence. The window matches,
// opens, checks and shows them. Prints events per second received, opened and shown, how many were
// lost, the longest stall of the window's event loop and the time to seal one event. Run by
// bench/realtime/run.sh.
//
//   realtime-monitor-bench PORT STATE-FILE [RATE] [SECONDS]   (PORT: the reader-sim's TCP port,
//                                                     STATE-FILE its state file; RATE and SECONDS
//                                                     default to 10000 and 10, at most 100000 and 60)
//   SCREENSHOT=file.png saves a picture of the window at the end.
#include "admin/RealTimeFrm.h"
#include "kavrin_devices/RealTimeEvent.h"
#include "simulator/TerminalState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace Kavrin_Devices_TLB;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int simPort = argc > 2 ? QByteArray(argv[1]).toInt() : 0;
    const QString stateFile = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (simPort < 1 || simPort > 65535) {
        std::fprintf(stderr, "usage: realtime-monitor-bench PORT STATE-FILE [RATE] [SECONDS]\n");
        return 2;
    }
    const int rate = std::clamp(argc > 3 ? QByteArray(argv[3]).toInt() : 10000, 1, 100000);
    const int seconds = std::clamp(argc > 4 ? QByteArray(argv[4]).toInt() : 10, 1, 60);
    const qint64 total = qint64(rate) * seconds;

    TReader reader;
    reader.Ip = QStringLiteral("127.0.0.1");
    reader.Port = simPort;
    reader.CihazNo = 1;
    reader.Sifre = 1234;
    TRealTimeForm form(nullptr, {reader});
    form.show();
    quint16 port = 0;
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        port = probe.localPort();
    }
    form.edtPort->setText(QString::number(port));
    form.btnListen->click();
    if (form.btnListen->isEnabled()) {
        std::fprintf(stderr, "the window could not listen on UDP port %u\n", unsigned(port));
        return 1;
    }

    // The terminal's key and numbers, asked for as the window asked for them.
    TRealTimeTrust trust;
    QString why;
    if (!TRealTimeMonitor::ReadTrust(reader, trust, why)) {
        std::fprintf(stderr, "cannot read the event key of the reader-sim on port %d: %s\n", simPort,
                     qPrintable(why));
        return 1;
    }

    // Only the terminal signs its events: the benchmark plays it with the keys of its state file.
    TTerminalModel::TState state;
    QHash<QString, std::size_t> ids;
    if (!TerminalState::Read(stateFile, state, ids, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    const TRealTimeSealKeys keys{state.eventKey, state.eventSigner};

    // The events, made before the clock starts: the sender's own work must not limit the rate.
    std::vector<QByteArray> datagrams;
    datagrams.reserve(std::size_t(total));
    TRealTimeEvent event;
    event.DeviceNo = 1;
    event.BootCounter = trust.BootCounter;
    event.UserName = QStringLiteral("Ayşe Yılmaz");
    event.Clock = QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
    QElapsedTimer sealing;
    sealing.start();
    for (qint64 i = 0; i < total; ++i) {
        event.Sequence = trust.Sequence + quint32(i + 1);
        event.UserID = QString::number(i % 5000 + 1);
        event.VerifyMode = int(i % 2) + 1;
        datagrams.push_back(TRealTimeEventCodec::Encode(event, keys));
    }
    const double sealNs = double(sealing.nsecsElapsed()) / double(total);

    std::atomic<bool> sent{false};
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        QUdpSocket socket;
        const auto start = std::chrono::steady_clock::now();
        for (qint64 i = 0; i < total; ++i) {
            // Steady: event i leaves at i / rate seconds.
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
            socket.writeDatagram(datagrams[std::size_t(i)], QHostAddress::LocalHost, port);
        }
        sent = true;
    });

    // The event loop's pulse: a timer that should fire every 5 ms; the longest gap is the stall.
    qint64 longestStall = 0, last = clock.elapsed();
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - last);
        last = now;
    });
    pulse.start(5);

    const qint64 bound = qint64(seconds) * 1000 + 20000;
    [[maybe_unused]] const bool all =
        QTest::qWaitFor([&] { return sent.load() && form.Rows->rowCount() >= total; }, int(bound));
    const qint64 shownAt = clock.elapsed();
    sender.join();
    // Anything still on its way.
    QTest::qWait(200);
    pulse.stop();

    const qint64 shown = form.Rows->rowCount();
    const QString memo = form.Memo->Text();
    std::printf("sent      %lld events in %d s (%d/s) to 127.0.0.1:%u\n", total, seconds, rate,
                unsigned(port));
    std::printf("shown     %lld rows in %.3f s: %.0f events/s received, opened and shown\n", shown,
                double(shownAt) / 1000.0, double(shown) * 1000.0 / double(std::max<qint64>(shownAt, 1)));
    std::printf("lost      %lld%s\n", total - shown,
                memo.contains(QLatin1String("missed")) ? " (the memo reports missed events)" : "");
    std::printf("stall     longest event-loop stall %lld ms (pulse every 5 ms)\n", longestStall);
    std::printf("memo      %d lines kept\n", form.Memo->rowCount());
    std::printf("sealing   %.2f us per event (made before the flood, not part of its rate)\n",
                sealNs / 1000.0);
    // SCREENSHOT=file.png keeps a picture of the window as the flood left it.
    const QString screenshot = qEnvironmentVariable("SCREENSHOT");
    if (!screenshot.isEmpty() && !form.grab().save(screenshot))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(screenshot));
    return shown == total ? 0 : 1;
}
