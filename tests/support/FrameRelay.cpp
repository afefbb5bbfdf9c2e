/*
 * Runs a background thread that accepts program connections on a loopback listener, opens a
 * matching connection to the terminal port for each, and copies bytes both ways. Every byte read
 * is appended under m_mutex to a per-direction capture, then regrouped into length-prefixed frames
 * per pair, so a fault can be applied to whole frames. The one frame the plan names is altered at
 * most once for the whole relay, guarded by m_faultApplied. Start sets up the listener, m_port and
 * the thread; the destructor sets m_stop and joins before closing any descriptor Run still polls.
 */
#include "tests/support/FrameRelay.h"

#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

namespace {

// Every frame opens with this many bytes holding the payload's length, big-endian, as Forward
// reads it.
constexpr int HeaderSize = 4;
// Upper bound on each poll wait, so the thread rechecks m_stop at least this often and the
// destructor's join does not hang.
constexpr int PollMs = 50;

// Port 0 asks bind to pick a free port; both fields are converted to network byte order.
sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL makes a closed peer a false
// return instead of SIGPIPE; an interrupted send is retried, while zero or any other error gives
// false.
bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

struct TFrameRelay::TPair
{
    int programFd = -1;
    int terminalFd = -1;
    // Index 0 is program-to-terminal, index 1 terminal-to-program, the same indexing as frames.
    QByteArray pending[2]; // bytes of frames not yet whole, per direction
    int frames[2] = {0, 0};
};

TFrameRelay::TFrameRelay(int terminalPort) : TFrameRelay(terminalPort, TPlan{}) {}

TFrameRelay::TFrameRelay(int terminalPort, TPlan plan) : m_terminalPort(terminalPort), m_plan(plan) {}

// m_stop is set and the thread joined first, so Run no longer polls m_listenFd when it is closed.
TFrameRelay::~TFrameRelay()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_fillerFd >= 0)
        ::close(m_fillerFd);
}

// When answering late the backlog is 0, so the filler connection alone fills the queue;
// getsockname reads back the port bind chose.
bool TFrameRelay::Start(QString& error)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, m_lateMs > 0 ? 0 : 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = QStringLiteral("relay cannot listen: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_port = ntohs(address.sin_port);
    if (m_lateMs > 0) {
        // A backlog of 0 queues one connection; with it queued and not accepted, the next SYN is
        // dropped.
        m_fillerFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fillerFd < 0 ||
            ::connect(m_fillerFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error = QStringLiteral("relay cannot fill its queue: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // The thread starts only after m_port is set, so Port() is valid once Start returns true.
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Returns a copy taken under the lock, since Run appends to both captures concurrently.
QByteArray TFrameRelay::Captured(TDirection from) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return from == TDirection::ToTerminal ? m_toTerminal : m_toProgram;
}

void TFrameRelay::Run()
{
    // Keeps the filler queued for m_lateMs, waking every PollMs to notice m_stop, then accepts and
    // closes it so the next attempt is queued.
    if (m_lateMs > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lateMs);
        while (!m_stop && std::chrono::steady_clock::now() < until)
            ::poll(nullptr, 0, PollMs);
        ::close(::accept(m_listenFd, nullptr, nullptr)); // the filler, first in the queue
    }
    std::list<TPair> pairs;
    while (!m_stop) {
        // Slot 0 is the listener, then two slots per pair in list order: program first, terminal
        // second.
        std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}};
        for (const TPair& pair : pairs) {
            fds.push_back({pair.programFd, POLLIN, 0});
            fds.push_back({pair.terminalFd, POLLIN, 0});
        }
        // A timeout or an interrupted poll just loops back to recheck m_stop.
        if (::poll(fds.data(), fds.size(), PollMs) <= 0)
            continue;
        // A program connection that gets no terminal connection is closed at once, so the program
        // sees its connection end.
        if (fds[0].revents & POLLIN) {
            TPair pair;
            pair.programFd = ::accept(m_listenFd, nullptr, nullptr);
            pair.terminalFd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in terminal = Loopback(m_terminalPort);
            if (pair.programFd >= 0 && pair.terminalFd >= 0 &&
                ::connect(pair.terminalFd, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal) ==
                    0) {
                pairs.push_back(pair);
            } else {
                ::close(pair.programFd);
                ::close(pair.terminalFd);
            }
        }
        // A pair accepted just now is at the end and was not polled yet.
        const std::size_t polled = (fds.size() - 1) / 2;
        // at walks fds in step with it: with two pairs fds has 5 slots, polled is 2, and the pairs
        // sit at slots 1–2 and 3–4.
        std::size_t at = 1;
        auto it = pairs.begin();
        for (std::size_t i = 0; i < polled && it != pairs.end(); ++i, at += 2) {
            bool alive = true;
            // Hang-up and error also go to Forward, whose recv then returns 0 or fails, marking
            // the pair dead.
            if (fds[at].revents & (POLLIN | POLLHUP | POLLERR))
                alive = Forward(*it, TDirection::ToTerminal);
            if (alive && (fds[at + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                alive = Forward(*it, TDirection::ToProgram);
            if (alive) {
                ++it;
                continue;
            }
            // One side gone: the other learns it the way a real network would tell it.
            ::close(it->programFd);
            ::close(it->terminalFd);
            // erase yields the next pair, while at still advances by 2 because the fds slots were
            // fixed before polling.
            it = pairs.erase(it);
        }
    }
    for (TPair& pair : pairs) {
        ::close(pair.programFd);
        ::close(pair.terminalFd);
    }
}

// Reads one chunk of up to 64 KiB; a closed peer (0) or an error gives false, except EINTR, which
// keeps the pair.
bool TFrameRelay::Forward(TPair& pair, TDirection direction)
{
    const bool toTerminal = direction == TDirection::ToTerminal;
    const int from = toTerminal ? pair.programFd : pair.terminalFd;
    const int to = toTerminal ? pair.terminalFd : pair.programFd;
    char chunk[65536];
    const ssize_t got = ::recv(from, chunk, sizeof chunk, 0);
    if (got <= 0)
        return got < 0 && errno == EINTR;
    {
        // Recorded before regrouping and any fault, so Captured shows the bytes exactly as they
        // arrived.
        const std::lock_guard<std::mutex> lock(m_mutex);
        (toTerminal ? m_toTerminal : m_toProgram).append(chunk, got);
    }
    QByteArray& pending = pair.pending[toTerminal ? 0 : 1];
    pending.append(chunk, got);
    // For example, pending with a header of 10, ten payload bytes and two more yields one 14-byte
    // frame; the 2 bytes wait for the rest.
    while (pending.size() >= HeaderSize) {
        const qsizetype length = qFromBigEndian<quint32>(pending.constData());
        if (pending.size() < HeaderSize + length)
            break;
        QByteArray frame = pending.left(HeaderSize + length);
        pending.remove(0, HeaderSize + length);
        const int number = ++pair.frames[toTerminal ? 0 : 1];
        TFault fault = TFault::None;
        // exchange lets only the first match apply the fault; the same frame number on a later
        // connection passes unchanged.
        if (m_plan.direction == direction && m_plan.frame == number && !m_faultApplied.exchange(true))
            fault = m_plan.fault;
        switch (fault) {
        case TFault::None:
            break;
        case TFault::FlipByte:
            // Flips the lowest bit of the middle payload byte: for length 10 that is the byte at
            // offset 4 + 5 = 9.
            frame[HeaderSize + length / 2] = char(frame[HeaderSize + length / 2] ^ 0x01);
            break;
        case TFault::Repeat:
            frame += frame;
            break;
        case TFault::Drop:
            frame.clear();
            break;
        case TFault::CutShort:
            // The header is rewritten to the shortened length, so a 10-byte payload goes out as 13
            // bytes saying 9.
            frame.chop(1);
            qToBigEndian<quint32>(quint32(length - 1), frame.data());
            break;
        }
        // An emptied frame is skipped but still counted; a failed send means the receiver is gone
        // and Run drops the pair.
        if (!frame.isEmpty() && !SendAll(to, frame))
            return false;
    }
    return true;
}
