/*
 * Receives UDP datagrams on a thread of their own and hands them to the owner through a bounded
 * queue. The constructor starts the thread with a TReceiver moved onto it. Listen and Stop run
 * Bind and Close there as blocking queued calls, so the socket is created, read and deleted only
 * on that thread. Each readyRead drains the socket into batches; Enqueue moves them into m_queue
 * under m_mutex, dropping and counting whatever exceeds the bounds. Take swaps the whole queue out
 * under the same mutex.
 */
#include "admin_core/UdpListener.h"

#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

// Lives on the listening thread; owns the socket there.
class TUdpListener::TReceiver : public QObject
{
public:
    explicit TReceiver(TUdpListener& listener) : m_listener(listener) {}

    bool Bind(quint16 port, QString& error)
    {
        // The socket is parented to the receiver, so it lives on the listening thread, where this
        // call runs.
        m_socket = new QUdpSocket(this);
        // Not shared: a port another socket holds is an error, not a silent second listener.
        if (!m_socket->bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress)) {
            error = m_socket->errorString();
            delete m_socket;
            m_socket = nullptr;
            return false;
        }
        // Room for a burst while this thread waits for the processor.
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
        // Using the receiver as context makes Read run on the listening thread.
        connect(m_socket, &QUdpSocket::readyRead, this, [this] { Read(); });
        // The port is read back from the socket, so a requested port of 0 reports the port the
        // system chose.
        m_port = m_socket->localPort();
        return true;
    }

    void Close()
    {
        delete m_socket;
        m_socket = nullptr;
    }

    quint16 Port() const { return m_port; }

private:
    void Read()
    {
        // Handed over in small batches: a flood that never lets the socket run dry must not pile up
        // here, outside the queue's bounds.
        constexpr std::size_t BatchSize = 64;
        std::vector<TUdpDatagram> batch;
        while (m_socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket->receiveDatagram();
            batch.push_back(
                TUdpDatagram{datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort())});
            // Enqueue clears the batch, so after every 64 datagrams the vector starts empty again;
            // the last partial batch goes out after the loop.
            if (batch.size() >= BatchSize)
                m_listener.Enqueue(batch);
        }
        m_listener.Enqueue(batch);
    }

    TUdpListener& m_listener;
    QUdpSocket* m_socket = nullptr;
    quint16 m_port = 0;
};

TUdpListener::TUdpListener(QObject* owner) : QObject(owner)
{
    m_receiver = new TReceiver(*this);
    m_receiver->moveToThread(&m_thread);
    // The receiver is released through deleteLater once the thread has finished.
    connect(&m_thread, &QThread::finished, m_receiver, &QObject::deleteLater);
    m_thread.start();
}

TUdpListener::~TUdpListener()
{
    // Close must run while the thread's event loop is still up to answer the blocking call, so
    // Stop comes before quit.
    Stop();
    m_thread.quit();
    m_thread.wait();
}

bool TUdpListener::Listen(quint16 port, QString& error)
{
    if (m_listening) {
        error = QStringLiteral("already listening on port %1").arg(m_port);
        return false;
    }
    bool bound = false;
    QMetaObject::invokeMethod(
        m_receiver, [&] { bound = m_receiver->Bind(port, error); }, Qt::BlockingQueuedConnection);
    if (bound) {
        m_listening = true;
        m_port = m_receiver->Port();
    }
    return bound;
}

void TUdpListener::Stop()
{
    if (!m_listening)
        return;
    QMetaObject::invokeMethod(
        m_receiver, [this] { m_receiver->Close(); }, Qt::BlockingQueuedConnection);
    m_listening = false;
}

void TUdpListener::Enqueue(std::vector<TUdpDatagram>& batch)
{
    QMutexLocker lock(&m_mutex);
    for (TUdpDatagram& datagram : batch) {
        // For example, a 1000-byte datagram costs 1128; datagrams of that size reach the byte
        // bound after 29,746 of them, long before MaxQueued.
        const std::size_t cost = std::size_t(datagram.data.size()) + QueuedOverheadBytes;
        if (m_queue.size() < MaxQueued && m_queuedBytes + cost <= MaxQueuedBytes) {
            m_queue.push_back(std::move(datagram));
            m_queuedBytes += cost;
        } else {
            // Drops are counted until the next Take reports the count and resets it.
            ++m_dropped;
        }
    }
    batch.clear();
}

std::vector<TUdpDatagram> TUdpListener::Take(std::size_t* dropped)
{
    std::vector<TUdpDatagram> taken;
    QMutexLocker lock(&m_mutex);
    // Swapping hands over the whole queue in one step and leaves an empty one behind, so the lock
    // is held only briefly.
    taken.swap(m_queue);
    m_queuedBytes = 0;
    if (dropped)
        *dropped = m_dropped;
    m_dropped = 0;
    return taken;
}
