#pragma once
// A UDP port listened to on a thread of its own, so datagrams keep being read while the window's
// thread is busy drawing: the thread only moves each datagram into a queue, and the owner takes
// the queue in batches on its own thread. Nothing else runs on the listening thread.

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <vector>

struct TUdpDatagram
{
    QByteArray data;
    QHostAddress sender;
    quint16 senderPort = 0;
};

class TUdpListener : public QObject
{
    Q_OBJECT
public:
    // Datagrams beyond these bounds are dropped (and counted) rather than eat all memory when the
    // owner falls behind a flood (a slow terminal on standard error, a window that cannot draw):
    // at most MaxQueued datagrams and MaxQueuedBytes, each datagram counted as its size plus
    // QueuedOverheadBytes for its bookkeeping. What the owner has taken is its own.
    static constexpr std::size_t MaxQueued = 1000000;
    static constexpr std::size_t MaxQueuedBytes = 32 * 1024 * 1024;
    static constexpr std::size_t QueuedOverheadBytes = 128;

    explicit TUdpListener(QObject* owner = nullptr);
    ~TUdpListener() override; // stops listening and releases the port

    // Binds port on every local address, not shared with other sockets, and starts listening.
    // False with the reason in error (the listener then stays idle and may be asked again).
    bool Listen(quint16 port, QString& error);
    void Stop();
    bool Listening() const { return m_listening; }
    quint16 Port() const { return m_port; }

    // The datagrams received since the last call, in arrival order, and how many were dropped.
    std::vector<TUdpDatagram> Take(std::size_t* dropped = nullptr);

private:
    class TReceiver;

    void Enqueue(std::vector<TUdpDatagram>& batch);

    QThread m_thread;
    TReceiver* m_receiver = nullptr;
    QMutex m_mutex;
    std::vector<TUdpDatagram> m_queue;
    std::size_t m_queuedBytes = 0;
    std::size_t m_dropped = 0;
    bool m_listening = false;
    quint16 m_port = 0;
};
