// login-bench [PORT]: the CPU time one login costs, and what sealing costs a large reply. In process: the
// program's and the terminal's side of the key exchange, key confirmation and key schedule, each timed over
// many runs. With the port of a reader-sim on 127.0.0.1 (password 0, device 1): the program's CPU time per
// Open and Close of a real connection, login messages and socket work included.
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/wire/CPace.h"
#include "kavrin_devices/wire/SealedChannel.h"
#include "kavrin_devices/wire/WireMessages.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace Kavrin_Devices_TLB;

namespace {

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One whole exchange; the side asked for is timed, the other side's work is done untimed.
double OneLogin(bool timeProgram)
{
    const QByteArray sid = TWireLogin::NewSidPart() + TWireLogin::NewSidPart();
    const QByteArray prs = TWireLogin::PasswordInput(QStringLiteral("123456"));
    const QByteArray ci = TWireLogin::ChannelIdentifier(WireProtocolVersion, 1);
    double spent = 0;
    double started = CpuSeconds();
    TCPace terminal(TCPace::TRole::Responder, prs, ci, sid, TWireLogin::TerminalAd());
    if (timeProgram)
        started = CpuSeconds();
    else
        spent += CpuSeconds() - started;

    started = CpuSeconds();
    TCPace program(TCPace::TRole::Initiator, prs, ci, sid, TWireLogin::ProgramAd());
    bool ok = program.Finish(terminal.Share(), TWireLogin::TerminalAd());
    ok = ok && program.PeerTagValid(QByteArray()) == false;
    if (timeProgram)
        spent += CpuSeconds() - started;

    started = CpuSeconds();
    ok = ok && terminal.Finish(program.Share(), TWireLogin::ProgramAd());
    const QByteArray terminalTag = terminal.OwnTag();
    if (!timeProgram)
        spent += CpuSeconds() - started;

    started = CpuSeconds();
    ok = ok && program.PeerTagValid(terminalTag);
    const QByteArray programTag = program.OwnTag();
    TSealedChannel programChannel;
    programChannel.Start(program.Isk(), TSealedChannel::TSide::Program);
    if (timeProgram)
        spent += CpuSeconds() - started;

    started = CpuSeconds();
    ok = ok && terminal.PeerTagValid(programTag);
    TSealedChannel terminalChannel;
    terminalChannel.Start(terminal.Isk(), TSealedChannel::TSide::Terminal);
    if (!timeProgram)
        spent += CpuSeconds() - started;
    if (!ok) {
        std::fprintf(stderr, "login-bench: an exchange failed\n");
        std::exit(1);
    }
    return spent;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int Runs = 2000;
    for (const bool program : {true, false}) {
        double total = 0;
        for (int i = 0; i < Runs; ++i)
            total += OneLogin(program);
        std::printf("login CPU, %-8s side (key exchange, confirmation, keys): %.3f ms per login (%d runs)\n",
                    program ? "program" : "terminal", total / Runs * 1e3, Runs);
    }
    {
        // A million attendance records in one reply: sealed by the terminal, opened by the program.
        constexpr int Size = 32 * 1000 * 1000 + 64;
        constexpr int Rounds = 10;
        std::array<unsigned char, TCPace::IskSize> isk{};
        TSealedChannel terminal, program;
        terminal.Start(isk, TSealedChannel::TSide::Terminal);
        program.Start(isk, TSealedChannel::TSide::Program);
        const QByteArray reply(Size, 'r');
        double sealing = 0, opening = 0;
        for (int i = 0; i < Rounds; ++i) {
            double started = CpuSeconds();
            QByteArray body = terminal.Seal(reply);
            sealing += CpuSeconds() - started;
            started = CpuSeconds();
            if (!program.Open(body))
                return 1;
            opening += CpuSeconds() - started;
        }
        std::printf("sealing a 32 MB reply: %.1f ms to seal, %.1f ms to open (%.0f MB/s, %.0f MB/s)\n",
                    sealing / Rounds * 1e3, opening / Rounds * 1e3, Size / 1e6 / (sealing / Rounds),
                    Size / 1e6 / (opening / Rounds));
    }
    if (argc == 2) {
        constexpr int Connections = 300;
        IDevice device;
        device.DeviceNo = 1;
        device.Password = QStringLiteral("0");
        device.IpAddress = QStringLiteral("127.0.0.1");
        device.IpPort = std::atoi(argv[1]);
        const double started = CpuSeconds();
        for (int i = 0; i < Connections; ++i) {
            TTq5080DeviceConnection connection;
            if (connection.Open(device) <= 0) {
                std::fprintf(stderr, "login-bench: %s\n", qPrintable(connection.LastOpenError()));
                return 1;
            }
            connection.Close();
        }
        std::printf("program CPU per Open and Close over loopback (reader-sim): %.3f ms (%d connections)\n",
                    (CpuSeconds() - started) / Connections * 1e3, Connections);
    }
    return 0;
}
