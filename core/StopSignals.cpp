#include "core/StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_received = 0;
// Lock-free, so the signal handler may set it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The writing and the reading end of the wake-up pair; -1 until an event loop asks for it.
int g_wakeUp[2] = {-1, -1};

void OnStopSignal(int signal)
{
    g_received = signal;
    g_stop.store(true);
    if (g_wakeUp[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_wakeUp[1], &byte, 1);
    }
}

} // namespace

bool TStopSignals::Install()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are restarted: a write in progress completes, and the transfer
    // looks at the flag between its steps.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

int TStopSignals::Received()
{
    return int(g_received);
}

bool TStopSignals::StopRequested()
{
    return g_stop.load(std::memory_order_relaxed);
}

void TStopSignals::Request()
{
    g_stop.store(true);
}

void TStopSignals::Reset()
{
    g_stop.store(false);
}

const char* TStopSignals::StoppedText()
{
    switch (g_received) {
    case SIGINT:
        return "stopped by signal 2";
    case SIGTERM:
        return "stopped by signal 15";
    default:
        return "stopped";
    }
}

void TStopSignals::IgnoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

void TStopSignals::IgnoreBrokenPipeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

TQuitOnStopSignal::TQuitOnStopSignal()
{
    if (g_wakeUp[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_wakeUp) != 0) {
        g_wakeUp[0] = g_wakeUp[1] = -1;
        return;
    }
    if (!TStopSignals::Install())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_wakeUp[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_wakeUp[0], &byte, 1);
        QCoreApplication::quit();
    });
}

TQuitOnStopSignal::~TQuitOnStopSignal() = default;
