#include "cli/StopSignals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_received = 0;

void OnStopSignal(int signal)
{
    g_received = signal;
}

} // namespace

void TStopSignals::Install()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are restarted: a write in progress completes, and the transfer
    // looks at the flag between its steps.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int TStopSignals::Received()
{
    return int(g_received);
}
