#pragma once
// SIGINT and SIGTERM during a transfer: instead of ending the process between two writes, the
// signal is noted and the transfer stops at its next safe point (TTransferOptions::stopRequested).

class TStopSignals
{
public:
    // From now on SIGINT and SIGTERM only set the flag.
    static void Install();
    // The number of the last signal received, 0 when none.
    static int Received();
};
