#pragma once
// A man in the middle for tests: listens on 127.0.0.1 (a port the system picks), relays every
// connection to a terminal on 127.0.0.1 frame by frame, records every byte it sees, and can spoil
// one chosen frame of one direction (flip a byte, send it twice, swallow it, or cut it short).
// Runs on a thread of its own, so a client that blocks the test's thread still gets its frames.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

class TFrameRelay
{
public:
    enum class TDirection
    {
        ToTerminal,
        ToProgram
    };
    enum class TFault
    {
        None,
        FlipByte, // one bit of the frame's middle byte changes
        Repeat,   // the frame is passed on twice
        Drop,     // the frame is not passed on
        CutShort  // the frame loses its last byte (its length says so)
    };
    struct TPlan
    {
        TDirection direction = TDirection::ToTerminal;
        TFault fault = TFault::None;
        int frame = 0; // counted from 1 per connection and direction, login frames included
    };

    // Passes everything on unchanged.
    explicit TFrameRelay(int terminalPort);
    TFrameRelay(int terminalPort, TPlan plan);
    ~TFrameRelay();
    TFrameRelay(const TFrameRelay&) = delete;
    TFrameRelay& operator=(const TFrameRelay&) = delete;

    // Before Start: the relay's accept queue is kept full for holdMs, so the kernel drops the SYN of
    // whoever connects meanwhile, as a lost first SYN; the client's own retry a second later gets
    // through. A peer that answers late, not one that never answers.
    void AcceptLate(int holdMs) { m_lateMs = holdMs; }
    // False with the reason in error when it cannot listen.
    bool Start(QString& error);
    int Port() const { return m_port; }
    // Every byte that arrived from that side, before any fault.
    QByteArray Captured(TDirection from) const;
    bool FaultApplied() const { return m_faultApplied; }

private:
    struct TPair;
    void Run();
    // Passes on each whole frame that has arrived; false when a peer is gone.
    bool Forward(TPair& pair, TDirection direction);

    int m_terminalPort;
    TPlan m_plan;
    int m_listenFd = -1;
    int m_lateMs = 0;
    int m_fillerFd = -1; // the connection that fills the accept queue while the relay answers late
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_faultApplied{false};
    mutable std::mutex m_mutex;
    QByteArray m_toTerminal;
    QByteArray m_toProgram;
    std::thread m_thread;
};
