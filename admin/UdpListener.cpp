/*
 * Receives UDP datagrams on a worker thread and hands them to the owning thread in batches.
 * TReceiver lives on m_thread and owns the socket there. On each readyRead it drains every pending
 * datagram and appends them under m_mutex to the listener's queue, up to MaxQueued. Listen and
 * Stop run Bind and Close on that thread through blocking queued calls, so the caller waits for
 * their result. Take swaps the queue out under the same mutex.
 */
#include "admin/UdpListener.h"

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
        // Bind runs on the listening thread and the socket is parented to the receiver, so the
        // socket and its readyRead belong to that thread.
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
        connect(m_socket, &QUdpSocket::readyRead, this, [this] { Read(); });
        // Reads the bound port back, so a request for port 0 reports the port the system picked.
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
        // Datagrams are collected before the lock is taken, so the mutex covers only the queue
        // append and not the socket reads.
        std::vector<TUdpDatagram> batch;
        while (m_socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket->receiveDatagram();
            batch.push_back(
                TUdpDatagram{datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort())});
        }
        QMutexLocker lock(&m_listener.m_mutex);
        for (TUdpDatagram& datagram : batch) {
            // Once MaxQueued datagrams wait, later ones are only counted in m_dropped until Take
            // empties the queue.
            if (m_listener.m_queue.size() < MaxQueued)
                m_listener.m_queue.push_back(std::move(datagram));
            else
                ++m_listener.m_dropped;
        }
    }

    TUdpListener& m_listener;
    QUdpSocket* m_socket = nullptr;
    quint16 m_port = 0;
};

TUdpListener::TUdpListener(QObject* owner) : QObject(owner)
{
    m_receiver = new TReceiver(*this);
    m_receiver->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_receiver, &QObject::deleteLater);
    m_thread.start();
}

TUdpListener::~TUdpListener()
{
    // Stop must run while the thread still runs, because its blocking call needs that thread's
    // event loop; quitting first would leave it waiting forever.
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
    // The caller blocks until Bind returns, so capturing bound and error by reference is sound,
    // and both are written before they are read below.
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

std::vector<TUdpDatagram> TUdpListener::Take(std::size_t* dropped)
{
    std::vector<TUdpDatagram> taken;
    QMutexLocker lock(&m_mutex);
    // Example: 3 queued and 2 dropped returns the 3 datagrams in arrival order with *dropped = 2,
    // and leaves an empty queue and a zero count.
    taken.swap(m_queue);
    if (dropped)
        *dropped = m_dropped;
    m_dropped = 0;
    return taken;
}
