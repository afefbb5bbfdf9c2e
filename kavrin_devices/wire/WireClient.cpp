#include "kavrin_devices/wire/WireClient.h"

#include "kavrin_devices/PeerText.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/wire/CPace.h"
#include "kavrin_devices/wire/FrameBuffer.h"

#include "core/StopSignals.h"
#include "kavrin_devices/TerminalLayouts.h"

#include <QCborMap>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QTcpSocket>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kavrin_Devices_TLB {

namespace {

std::atomic<int> g_connectTimeoutMs{TWireClient::DefaultConnectTimeoutMs};
std::atomic<int> g_replyTimeoutMs{TWireClient::DefaultReplyTimeoutMs};
std::function<QDateTime()> g_clock;

// The socket object keeps at most this much before we take it (a frame's header, the small frames
// of the login); a frame's payload is received past it (Receive).
constexpr qint64 ReadBufferSize = 1024 * 1024;

constexpr std::uint32_t LoginFrameLimit = 4096;

// Every wait is cut into slices this long, so a stop (SIGINT, SIGTERM, the window's stop) ends it
// at once.
constexpr int WaitSliceMs = 20;

// The slowest a whole frame may come or go: a peer that trickles a byte now and then never lets
// the per-piece timeout expire, so each frame also has an overall deadline of the reply timeout
// plus its size at this rate.
constexpr qint64 FloorBytesPerSecond = 64 * 1024;

qint64 FrameDeadlineMs(int replyTimeoutMs, qint64 frameBytes)
{
    return replyTimeoutMs + frameBytes * 1000 / FloorBytesPerSecond;
}

int SliceOf(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, WaitSliceMs));
}

bool StopReceived()
{
    return TStopSignals::StopRequested();
}

QString Stopped()
{
    return QString::fromLatin1(TStopSignals::StoppedText());
}

// A TCP connection to address:port, begun without blocking and waited for in slices for the whole
// connect timeout: a terminal whose first SYN is lost answers the kernel's second one a second
// later. The connected descriptor, or -1 with why in `why`.
int ConnectWithin(const QHostAddress& address, quint16 port, int timeoutMs, QString& why)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const auto fail = [&](const QString& text) {
        ::close(fd);
        why = text;
        return -1;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
        return fd;
    if (errno != EINPROGRESS)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (StopReceived())
            return fail(Stopped());
        if (deadline.hasExpired())
            return fail(QStringLiteral("no answer within %1 ms").arg(timeoutMs));
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, SliceOf(deadline));
        if (ready < 0 && errno != EINTR)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (ready > 0)
            break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0)
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    return fd;
}

bool AllZero(const ByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A getUser fills the caller's own record; the windows keep references to it and to its first
// enrollment record, so existing objects are updated rather than replaced.
void FillUser(IUserExt& target, const IUserExt& source)
{
    target.Privilege = source.Privilege;
    target.UserID = source.UserID;
    target.UserName = source.UserName;
    target.ExtInfo = source.ExtInfo;
    const std::size_t count = source.Enrolls.size();
    target.Enrolls.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (target.Enrolls[i])
            *target.Enrolls[i] = *source.Enrolls[i];
        else
            target.Enrolls[i] = source.Enrolls[i];
    }
}

// The readers whose terminal failed to prove the password, by a keyed hash of address, port, device
// number and password (the password itself is not kept), with when a login may be tried again.
struct TProofBackoff
{
    int failures = 0;
    qint64 failedAtMs = 0;
    qint64 untilMs = 0;
};

class TProofBackoffs
{
public:
    TProofBackoffs()
    {
        EnsureSodium();
        randombytes_buf(m_key, sizeof m_key);
        m_clock.start();
    }

    QByteArray Id(const IDevice& device, const QString& host) const
    {
        const QByteArray text = host.toUtf8() + '\0' + QByteArray::number(device.IpPort) + '\0' +
                                QByteArray::number(device.DeviceNo) + '\0' +
                                TWireLogin::PasswordInput(device.Password);
        QByteArray id(crypto_generichash_BYTES, Qt::Uninitialized);
        crypto_generichash(reinterpret_cast<unsigned char*>(id.data()), std::size_t(id.size()),
                           reinterpret_cast<const unsigned char*>(text.constData()), std::size_t(text.size()),
                           m_key, sizeof m_key);
        return id;
    }
    // Milliseconds since the last failure and until the next try, when a back-off is running.
    bool Running(const QByteArray& id, qint64& sinceMs, qint64& leftMs)
    {
        const QMutexLocker lock(&m_mutex);
        const auto it = m_backoffs.constFind(id);
        const qint64 now = m_clock.elapsed();
        if (it == m_backoffs.cend() || now >= it->untilMs)
            return false;
        sinceMs = now - it->failedAtMs;
        leftMs = it->untilMs - now;
        return true;
    }
    void Failed(const QByteArray& id)
    {
        const QMutexLocker lock(&m_mutex);
        TProofBackoff& backoff = m_backoffs[id];
        backoff.failures = std::min(backoff.failures + 1, 30);
        backoff.failedAtMs = m_clock.elapsed();
        const qint64 wait =
            std::min<qint64>(TWireClient::MaxProofBackoffMs, qint64(TWireClient::FirstProofBackoffMs)
                                                                 << (backoff.failures - 1));
        backoff.untilMs = backoff.failedAtMs + wait;
    }
    void Succeeded(const QByteArray& id)
    {
        const QMutexLocker lock(&m_mutex);
        m_backoffs.remove(id);
    }

private:
    unsigned char m_key[crypto_generichash_KEYBYTES];
    QElapsedTimer m_clock;
    QMutex m_mutex;
    QHash<QByteArray, TProofBackoff> m_backoffs;
};

TProofBackoffs& ProofBackoffs()
{
    static TProofBackoffs backoffs;
    return backoffs;
}

// One plain reason for every way the terminal's side of the proof can fail: anything more would
// help whoever is posing as the terminal.
const QString TerminalProofFailed =
    QStringLiteral("the terminal proof failed: the terminal at this address did not prove that it knows this "
                   "reader's password and device number (another password, or another host posing as the "
                   "terminal at its address); nothing was sent to it");

} // namespace

TWireClient::TWireClient() = default;

TWireClient::~TWireClient()
{
    Close();
}

void TWireClient::SetDefaultTimeouts(int connectMs, int replyMs)
{
    g_connectTimeoutMs = connectMs > 0 ? connectMs : DefaultConnectTimeoutMs;
    g_replyTimeoutMs = replyMs > 0 ? replyMs : DefaultReplyTimeoutMs;
}

int TWireClient::ConnectTimeoutMs()
{
    return g_connectTimeoutMs;
}

int TWireClient::ReplyTimeoutMs()
{
    return g_replyTimeoutMs;
}

void TWireClient::SetClockSource(std::function<QDateTime()> now)
{
    g_clock = std::move(now);
}

QDateTime TWireClient::Now()
{
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

ByteArray TWireClient::ClockBytes(const QDateTime& clock)
{
    const QDate date = clock.date();
    const QTime time = clock.time();
    // The year byte holds 2000..2255; any other year would reach the terminal as another date.
    if (!clock.isValid() || date.year() < TerminalFirstYear || date.year() > TerminalLastYear)
        throw EComponentError(
            QStringLiteral("this computer's clock (%1) lies outside the dates a terminal can "
                           "hold, 2000-01-01 to 2255-12-31; the terminal's clock was not set")
                .arg(clock.toString(Qt::ISODate))
                .toStdString());
    return {std::uint8_t(date.year() - TerminalFirstYear),
            std::uint8_t(date.month()),
            std::uint8_t(date.day()),
            std::uint8_t(time.hour()),
            std::uint8_t(time.minute()),
            std::uint8_t(time.second())};
}

bool TWireClient::IsOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

int TWireClient::Open(IDevice& device)
{
    Close();
    m_replyTimeoutMs = ReplyTimeoutMs();
    m_seq = 0;
    m_openFailure.clear();
    m_openFailureKind = EFailureKind::Other;
    m_proofFailed = false;
    const QString host = device.IpAddress.trimmed();
    m_peer = QStringLiteral("%1:%2").arg(host).arg(device.IpPort);
    // Terminals are addressed by IP address only: a name lookup would block outside the connect
    // timeout, for as long as the resolver takes.
    const QHostAddress address(host);
    if (address.isNull() || device.IpPort <= 0 || device.IpPort > 65535) {
        m_openFailure = QStringLiteral("Terminal %1: not an IP address and port").arg(m_peer);
        m_openFailureKind = EFailureKind::NotAnAddress;
        return 0;
    }

    const QByteArray backoffId = ProofBackoffs().Id(device, address.toString());
    qint64 sinceMs = 0, leftMs = 0;
    if (ProofBackoffs().Running(backoffId, sinceMs, leftMs)) {
        m_proofFailed = true;
        m_openFailureKind = EFailureKind::ProofFailed;
        m_openFailure =
            QStringLiteral("Terminal %1: %2 %3 s ago; no new login before %4 s have passed, so that "
                           "a host posing as the terminal gets no further password guesses")
                .arg(m_peer, TerminalProofFailed)
                .arg((sinceMs + 999) / 1000)
                .arg((leftMs + 999) / 1000);
        return 0;
    }

    QString why;
    const int fd = ConnectWithin(address, quint16(device.IpPort), ConnectTimeoutMs(), why);
    if (fd < 0) {
        m_openFailure = QStringLiteral("Terminal %1: no connection (%2)").arg(m_peer, why);
        m_openFailureKind = StopReceived() ? EFailureKind::Stopped : EFailureKind::Unreachable;
        return 0;
    }
    m_socket = std::make_unique<QTcpSocket>();
    if (!m_socket->setSocketDescriptor(fd)) {
        ::close(fd);
        m_openFailure =
            QStringLiteral("Terminal %1: no connection (%2)").arg(m_peer, m_socket->errorString());
        m_openFailureKind = StopReceived() ? EFailureKind::Stopped : EFailureKind::Unreachable;
        m_socket.reset();
        return 0;
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setReadBufferSize(ReadBufferSize);
    QString refusal;
    try {
        refusal = Handshake(device);
    } catch (const EComponentError& error) {
        // Open reports every way of not getting a session the same way: 0, with the reason kept.
        refusal = QString::fromStdString(error.what());
        m_openFailureKind = error.Kind();
    }
    if (m_proofFailed)
        ProofBackoffs().Failed(backoffId);
    else if (refusal.isEmpty())
        ProofBackoffs().Succeeded(backoffId);
    if (!refusal.isEmpty()) {
        Close();
        m_openFailure = refusal.startsWith(QLatin1String("Terminal "))
                            ? refusal
                            : QStringLiteral("Terminal %1: %2").arg(m_peer, refusal);
        return 0;
    }
    return 1;
}

QString TWireClient::LastOpenError() const
{
    return m_openFailure;
}

QString TWireClient::Handshake(const IDevice& device)
{
    const QString malformed = QStringLiteral("malformed login message: ");
    const QByteArray sidA = TWireLogin::NewSidPart();
    Send(TWireMessages::Hello(sidA), QStringLiteral("hello"));
    QString op, error;
    QCborMap map;
    // Until the proof, whatever goes wrong is something that does not speak our protocol.
    m_openFailureKind = EFailureKind::Protocol;
    if (!TWireMessages::Parse(ReceiveLoginMessage(QStringLiteral("the challenge")), op, map, error))
        return malformed + error;
    if (op == QLatin1String("error"))
        return QStringLiteral("the terminal does not speak protocol version %1").arg(WireProtocolVersion);
    if (op != QLatin1String("challenge"))
        return malformed + QStringLiteral("expected the challenge, got \"%1\"").arg(PeerText(op));
    int version = 0;
    QByteArray sidB, terminalShare;
    if (!TWireMessages::ReadChallenge(map, version, sidB, terminalShare, error))
        return malformed + error;
    if (version != WireProtocolVersion)
        return QStringLiteral("the terminal speaks protocol version %1, not %2")
            .arg(version)
            .arg(WireProtocolVersion);

    TCPace pace(TCPace::TRole::Initiator, TWireLogin::PasswordInput(device.Password),
                TWireLogin::ChannelIdentifier(WireProtocolVersion, device.DeviceNo), sidA + sidB,
                TWireLogin::ProgramAd());
    m_openFailureKind = EFailureKind::ProofFailed;
    const auto proofFailed = [this] {
        m_proofFailed = true;
        return TerminalProofFailed;
    };
    if (!pace.Finish(terminalShare, TWireLogin::TerminalAd()))
        return proofFailed();
    Send(TWireMessages::Share(pace.Share()), QStringLiteral("share"));
    if (!TWireMessages::Parse(ReceiveLoginMessage(QStringLiteral("the terminal proof")), op, map, error))
        return malformed + error;
    QByteArray tag;
    if (op != QLatin1String("confirm") || !TWireMessages::ReadConfirm(map, tag, error) ||
        !pace.PeerTagValid(tag))
        return proofFailed();
    Send(TWireMessages::Auth(pace.OwnTag()), QStringLiteral("auth"));
    if (!TWireMessages::Parse(ReceiveLoginMessage(QStringLiteral("the login answer")), op, map, error))
        return malformed + error;
    if (op != QLatin1String("welcome"))
        return QStringLiteral("the terminal refused the login");
    m_channel.Start(pace.Isk(), TSealedChannel::TSide::Program);
    m_openFailureKind = EFailureKind::Other;
    return QString();
}

void TWireClient::Close()
{
    m_channel.Stop();
    if (!m_socket)
        return;
    m_socket->abort();
    m_socket.reset();
}

bool TWireClient::SetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                  ByteArray& extraData)
{
    return Call(TCallKind::SetUser, property, extraProperty, nullptr, &user, extraData);
}

bool TWireClient::GetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                  ByteArray& extraData)
{
    return Call(TCallKind::GetUser, property, extraProperty, nullptr, &user, extraData);
}

bool TWireClient::SetProperty(int property, ByteArray& extraProperty, IDevice& device, ByteArray& extraData)
{
    return Call(TCallKind::Set, property, extraProperty, &device, nullptr, extraData);
}

bool TWireClient::GetProperty(int property, ByteArray& extraProperty, IDevice& device, ByteArray& extraData)
{
    return Call(TCallKind::Get, property, extraProperty, &device, nullptr, extraData);
}

bool TWireClient::GetPropertyInPlace(int property, ByteArray& extraProperty, IDevice& device,
                                     const ByteArray& extraData, TReplyBytes& reply, IReplyArrival* arrival)
{
    ByteArray request = extraData;
    return Call(TCallKind::Get, property, extraProperty, &device, nullptr, request, &reply, arrival);
}

bool TWireClient::Call(TCallKind kind, int property, ByteArray& extraProperty, IDevice* device,
                       IUserExt* user, ByteArray& extraData, TReplyBytes* inPlace, IReplyArrival* arrival)
{
    const QString what = QStringLiteral("%1 property %2").arg(TWireMessages::KindText(kind)).arg(property);
    if (!IsOpen()) {
        Close();
        throw EComponentError(QStringLiteral("Terminal connection is not open (%1)").arg(what).toStdString());
    }

    const TWireCall call = MakeCall(kind, property, extraProperty, device, user, extraData);
    const QByteArray sealed = m_channel.Seal(TWireMessages::Call(call));
    if (sealed.isEmpty())
        Fail(QStringLiteral("the session has used up its message numbers (%1)").arg(what));
    Send(sealed, what);
    std::optional<TReplyBytes> placed;
    TWireReply reply = ReceiveReply(call.seq, what, inPlace ? &placed : nullptr, inPlace ? arrival : nullptr);

    if ((kind == TCallKind::Get || kind == TCallKind::GetUser) && reply.extraData)
        extraData = std::move(*reply.extraData);
    if (inPlace)
        *inPlace = placed ? std::move(*placed) : TReplyBytes::CopyOf(extraData);
    if (kind == TCallKind::GetUser && reply.user)
        FillUser(*user, *reply.user);
    return reply.ok;
}

TWireCall TWireClient::MakeCall(TCallKind kind, int property, const ByteArray& extraProperty,
                                const IDevice* device, const IUserExt* user, const ByteArray& extraData)
{
    TWireCall call;
    call.seq = ++m_seq;
    call.kind = kind;
    call.property = property;
    call.extraProperty = extraProperty;
    // A clock set that carries no time value asks the component to bring the terminal to the host's
    // time.
    if (kind == TCallKind::Set && property == DeviceProperty::Clock && AllZero(extraData)) {
        try {
            call.extraData = ClockBytes(m_clock ? m_clock() : Now());
        } catch (const EComponentError& error) {
            // Nothing was sent, so the session goes on; the caller learns why.
            throw EComponentError(QStringLiteral("Terminal %1: %2").arg(m_peer, error.what()).toStdString());
        }
    } else
        call.extraData = extraData;
    if (device) {
        call.device = *device;
        call.device.Password.clear();
    }
    if (user)
        call.user = *user;
    return call;
}

TWireReply TWireClient::ReceiveReply(std::uint64_t seq, const QString& what,
                                     std::optional<TReplyBytes>* inPlace, IReplyArrival* arrival)
{
    // Told of the extra data as it arrives, the caller can read it while the rest is on its way: each
    // piece is deciphered as it comes, and once the map's start shows where the extra data lies, what
    // of it is in is told. The tag, and so whether any of it may be used, is known only at the end.
    std::optional<TSealedChannel::TOpening> opening;
    TWireMessages::TByteSpan span;
    auto located = TWireMessages::TLocated::NeedMore;
    const auto arrived = [&](std::uint8_t* body, std::size_t size, std::size_t in) {
        if (!opening)
            opening.emplace(m_channel, body, size);
        const std::size_t plain = opening->Arrived(in);
        if (located == TWireMessages::TLocated::NeedMore) {
            // The extra data follows a few small fields; past this the reply is read as a whole.
            constexpr std::size_t LookAhead = 4096;
            located =
                TWireMessages::LocateExtraData(QByteArray::fromRawData(reinterpret_cast<const char*>(body),
                                                                       qsizetype(std::min(plain, LookAhead))),
                                               span);
            if (located == TWireMessages::TLocated::NeedMore && plain >= LookAhead)
                located = TWireMessages::TLocated::Absent;
        }
        if (located != TWireMessages::TLocated::Found || plain <= std::size_t(span.offset) ||
            std::size_t(span.offset) + std::size_t(span.size) > size - TSealedChannel::TagSize)
            return;
        arrival->Arrived(body + span.offset,
                         std::min(plain - std::size_t(span.offset), std::size_t(span.size)),
                         std::size_t(span.size));
    };
    TReplyBytes buffer = Receive(QStringLiteral("the reply to ") + what, TFrameBuffer::MaxFrameSize,
                                 arrival ? TArrived(arrived) : TArrived());
    std::size_t plainSize = 0;
    if (!(opening ? opening->Finish(plainSize) : m_channel.Open(buffer.Storage(), buffer.size(), plainSize)))
        Fail(QStringLiteral("the reply to %1 failed its integrity check (changed, repeated, reordered or cut "
                            "short on the way); the connection is closed and nothing of it was used")
                 .arg(what));
    buffer.Narrow(0, plainSize);
    const QByteArray payload =
        QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size()));

    QString op, error;
    QCborMap map;
    TWireMessages::TByteSpan replySpan;
    if (!TWireMessages::Parse(payload, op, map, error, &replySpan))
        Fail(QStringLiteral("malformed reply to %1: %2").arg(what, error), EFailureKind::Protocol);
    if (op == QLatin1String("error")) {
        std::uint64_t errorSeq = 0;
        QString message;
        if (!TWireMessages::ReadError(map, errorSeq, message, error))
            Fail(QStringLiteral("malformed reply to %1: %2").arg(what, error), EFailureKind::Protocol);
        Fail(QStringLiteral("the terminal could not read %1: %2").arg(what, PeerText(message)));
    }
    if (op != QLatin1String("reply"))
        Fail(QStringLiteral("malformed reply to %1: unexpected message \"%2\"").arg(what, PeerText(op)),
             EFailureKind::Protocol);
    TWireReply reply;
    if (!TWireMessages::ReadReply(map, reply, error))
        Fail(QStringLiteral("malformed reply to %1: %2").arg(what, error), EFailureKind::Protocol);
    if (reply.seq != seq)
        Fail(QStringLiteral("reply to %1 carries sequence number %2 instead of %3")
                 .arg(what)
                 .arg(reply.seq)
                 .arg(seq));
    if (replySpan.offset >= 0) {
        buffer.Narrow(std::size_t(replySpan.offset), std::size_t(replySpan.size));
        // A caller that reads a full attendance log where it arrived gets the buffer itself; the
        // others get an array of their own.
        if (inPlace)
            *inPlace = std::move(buffer);
        else
            reply.extraData = buffer.ToByteArray();
    }
    return reply;
}

void TWireClient::Send(const QByteArray& payload, const QString& what)
{
    if (quint64(payload.size()) > TFrameBuffer::MaxFrameSize)
        Fail(QStringLiteral("%1 of %2 bytes is larger than a frame may be").arg(what).arg(payload.size()));
    const qint64 overallMs = FrameDeadlineMs(m_replyTimeoutMs, TFrameBuffer::HeaderSize + payload.size());
    const QDeadlineTimer overall(overallMs);
    m_socket->write(TFrameBuffer::Header(std::uint32_t(payload.size())));
    m_socket->write(payload);
    while (m_socket->bytesToWrite() > 0) {
        // A peer that takes nothing for the reply timeout has stalled; one that takes a little now
        // and then is cut off by the overall deadline.
        const QDeadlineTimer quiet(m_replyTimeoutMs);
        for (;;) {
            if (StopReceived())
                Fail(QStringLiteral("%1 while sending %2").arg(Stopped(), what), EFailureKind::Stopped);
            if (overall.hasExpired())
                Fail(QStringLiteral("%1 could not be sent within %2 ms").arg(what).arg(overallMs),
                     EFailureKind::NoAnswer);
            if (quiet.hasExpired())
                Fail(QStringLiteral("%1 could not be sent within %2 ms").arg(what).arg(m_replyTimeoutMs),
                     EFailureKind::NoAnswer);
            if (m_socket->waitForBytesWritten(std::min(SliceOf(quiet), SliceOf(overall))))
                break;
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                Fail(QStringLiteral("connection lost while sending %1 (%2)")
                         .arg(what, m_socket->errorString()),
                     EFailureKind::ConnectionLost);
        }
    }
}

TReplyBytes TWireClient::Receive(const QString& what, std::uint32_t maxFrameSize, const TArrived& arrived)
{
    // Two bounds: no new piece within the reply timeout is a stalled peer; and the whole frame must
    // be in within its overall deadline (the reply timeout for the header, then the reply timeout
    // plus the announced size at the floor rate), however steadily single bytes keep arriving.
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 overallMs = m_replyTimeoutMs;
    const auto closed = [&](qint64 have, qint64 need) {
        Fail(QStringLiteral("connection closed while waiting for %1 (%2 of %3 bytes received)")
                 .arg(what)
                 .arg(have)
                 .arg(need),
             EFailureKind::ConnectionLost);
    };
    // `direct`: waits for the connection itself to have bytes, leaving them there for recv.
    const auto waitForMore = [&](qint64 have, qint64 need, bool direct = false) {
        const QDeadlineTimer quiet(m_replyTimeoutMs);
        for (;;) {
            const QDeadlineTimer overall(std::max<qint64>(overallMs - sinceStart.elapsed(), 0));
            if (StopReceived())
                Fail(QStringLiteral("%1 while waiting for %2 (%3 of %4 bytes received)")
                         .arg(Stopped(), what)
                         .arg(have)
                         .arg(need),
                     EFailureKind::Stopped);
            // Silence is told as such, even when it also used up the overall time.
            if (quiet.hasExpired())
                Fail(QStringLiteral("no answer within %1 ms while waiting for %2 (%3 of %4 bytes received)")
                         .arg(m_replyTimeoutMs)
                         .arg(what)
                         .arg(have)
                         .arg(need),
                     EFailureKind::NoAnswer);
            if (overall.hasExpired())
                Fail(
                    QStringLiteral("%1 was not complete within %2 ms (%3 of %4 bytes received): the terminal "
                                   "sends too slowly")
                        .arg(what)
                        .arg(overallMs)
                        .arg(have)
                        .arg(need),
                    EFailureKind::NoAnswer);
            const int slice = std::min(SliceOf(quiet), SliceOf(overall));
            if (direct) {
                pollfd watched{int(m_socket->socketDescriptor()), POLLIN, 0};
                const int ready = ::poll(&watched, 1, slice);
                if (ready > 0)
                    return; // bytes, the end of the connection or its failure: recv tells which
                if (ready < 0 && errno != EINTR)
                    Fail(QStringLiteral("connection failed while waiting for %1 (%2)")
                             .arg(what, QString::fromLocal8Bit(std::strerror(errno))),
                         EFailureKind::ConnectionLost);
                continue;
            }
            if (m_socket->waitForReadyRead(slice))
                return;
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                closed(have, need);
        }
    };

    char header[TFrameBuffer::HeaderSize];
    while (m_socket->bytesAvailable() < TFrameBuffer::HeaderSize)
        waitForMore(m_socket->bytesAvailable(), TFrameBuffer::HeaderSize);
    m_socket->read(header, TFrameBuffer::HeaderSize);
    std::uint32_t length = 0;
    QString error;
    if (!TFrameBuffer::ParseHeader(header, maxFrameSize, length, error))
        Fail(QStringLiteral("malformed frame for %1: %2").arg(what, error), EFailureKind::Protocol);
    overallMs = FrameDeadlineMs(m_replyTimeoutMs, TFrameBuffer::HeaderSize + qint64(length));

    // One buffer of the announced (bounded) size; it is not cleared first, since every byte of it is
    // read into before it is used. What the socket object holds already comes first; the rest goes
    // from the connection straight into the buffer, with no buffer of the socket object's between
    // (a fresh one per connection, each of its pages a fault on first use).
    TReplyBytes payload(length);
    char* const into = reinterpret_cast<char*>(payload.Storage());
    qint64 have = 0;
    const auto readFailed = [&](const QString& why) {
        Fail(QStringLiteral("connection failed while reading %1 (%2)").arg(what, why),
             EFailureKind::ConnectionLost);
    };
    while (have < qint64(length)) {
        qint64 got = 0;
        if (m_socket->bytesAvailable() > 0) {
            got = m_socket->read(into + have, qint64(length) - have);
            if (got < 0)
                readFailed(m_socket->errorString());
        } else {
            got = ::recv(int(m_socket->socketDescriptor()), into + have, std::size_t(qint64(length) - have),
                         MSG_DONTWAIT);
            if (got == 0)
                closed(have, length);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    waitForMore(have, length, true);
                else if (errno != EINTR)
                    readFailed(QString::fromLocal8Bit(std::strerror(errno)));
                continue;
            }
        }
        have += got;
        if (arrived)
            arrived(payload.Storage(), length, std::size_t(have));
    }
    return payload;
}

QByteArray TWireClient::ReceiveLoginMessage(const QString& what)
{
    // Nobody has proved to be our terminal yet: only small frames, as the terminal does.
    const TReplyBytes payload = Receive(what, LoginFrameLimit);
    return QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size()));
}

void TWireClient::Fail(const QString& message, EFailureKind kind)
{
    // After a timeout or a broken frame the stream position is unknown; the session is over.
    Close();
    throw EComponentError(QStringLiteral("Terminal %1: %2").arg(m_peer, message).toStdString(), kind);
}

} // namespace Kavrin_Devices_TLB
