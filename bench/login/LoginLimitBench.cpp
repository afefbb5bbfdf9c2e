// login-limit-bench PORT PHASE: what the terminal's attempt limit does to a password guesser and to
// the right password, against a fresh reader-sim on 127.0.0.1 (password 1234, device 1).
//   sequential       20 wrong logins in a row from 127.0.0.2: their total time
//   parallel         20 wrong logins from 127.0.0.2 on 4 connections at once: their total time
//   burst-wrong      200 wrong logins from 127.0.0.2 on 8 connections at once; once 20 have begun,
//                    the right password's login (the program's Open) from 127.0.0.1: its time
//   burst-abandoned  the same with 200 logins that send their share and close at once
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "tests/support/LoginProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Kavrin_Devices_TLB;

namespace {

const QHostAddress Guesser(QStringLiteral("127.0.0.2"));

// Wrong logins on `connections` threads: until `total` guesses were tested (the terminal's proof
// came), or, for a burst, until `total` were made. Their wall time in seconds.
double Guess(quint16 port, int total, int connections, TLoginProbeEnd end,
             std::atomic<int>* started = nullptr)
{
    const bool burst = started != nullptr;
    std::atomic<int> made{0}, tested{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] {
            while ((burst ? made.load() : tested.load()) < total) {
                ++made;
                if (started)
                    ++*started;
                if (ProbeLogin(Guesser, port, QStringLiteral("9999"), end).proofArrived)
                    ++tested;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    return double(clock.elapsed()) / 1000;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: login-limit-bench PORT sequential|parallel|burst-wrong|burst-abandoned\n");
        return 2;
    }
    const quint16 port = quint16(std::atoi(argv[1]));
    const QByteArray phase = argv[2];
    if (phase == "sequential" || phase == "parallel") {
        const int connections = phase == "sequential" ? 1 : 4;
        std::printf(
            "20 wrong logins (guesses tested) from one address, %d at a time: %.1f s (goal: at least 15 s)\n",
            connections, Guess(port, 20, connections, TLoginProbeEnd::Finish));
        return 0;
    }
    const TLoginProbeEnd end = phase == "burst-wrong" ? TLoginProbeEnd::Finish : TLoginProbeEnd::CloseAtShare;
    std::atomic<int> started{0};
    double burst = 0;
    std::thread guesser([&] { burst = Guess(port, 200, 8, end, &started); });
    while (started < 20)
        QThread::msleep(1);
    IDevice device;
    device.DeviceNo = 1;
    device.Password = QStringLiteral("1234");
    device.IpAddress = QStringLiteral("127.0.0.1");
    device.IpPort = port;
    TTq5080DeviceConnection connection;
    QElapsedTimer clock;
    clock.start();
    const int opened = connection.Open(device);
    const double rightSeconds = double(clock.elapsed()) / 1000;
    const int startedThen = started;
    guesser.join();
    if (opened <= 0) {
        std::fprintf(stderr, "login-limit-bench: the right password's login failed: %s\n",
                     qPrintable(connection.LastOpenError()));
        return 1;
    }
    std::printf("right password from another address during 200 %s logins (%d begun by its end): %.2f s "
                "(goal: within 3 s); the burst took %.1f s\n",
                phase == "burst-wrong" ? "wrong" : "abandoned", startedThen, rightSeconds, burst);
    return 0;
}
