/*
 * Runs one client connection of the simulated terminal as a state machine. Bytes gather into
 * frames, each frame is unsealed once the channel is on, then parsed and dispatched by m_state
 * through hello, share, proof and auth into Ready, where calls go to the shared model. The login
 * follows TLoginLimit's order: Begin at hello, HoldBackMs before the proof, ProofSent as it goes
 * out, Succeeded on a valid tag, and one End through m_loginBegun. Faults from the options are
 * applied by call number. Drop aborts at once, Finish closes after queued output, and
 * OnDisconnected releases shared state and schedules deletion.
 */
#include "simulator/SimSession.h"

#include "kavrin_devices/PeerText.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "simulator/SimTerminal.h"
#include "simulator/TerminalModel.h"

#include <QCborMap>
#include <QTcpSocket>

#include <cmath>
#include <cstdio>

using namespace Kavrin_Devices_TLB;

namespace {

constexpr int StatusProperty = DeviceProperty::Status;

// The return after the switch serves only a value outside the enum, which falls back to Get.
TCallRequest::Kind ModelKind(TCallKind kind)
{
    switch (kind) {
    case TCallKind::Get:
        return TCallRequest::Kind::Get;
    case TCallKind::Set:
        return TCallRequest::Kind::Set;
    case TCallKind::GetUser:
        return TCallRequest::Kind::GetUser;
    case TCallKind::SetUser:
        return TCallRequest::Kind::SetUser;
    }
    return TCallRequest::Kind::Get;
}

constexpr qint64 NoStatus = -1;

// The value of a status request: a little-endian number of up to 4 bytes, NoStatus without any.
qint64 StatusValue(const ByteArray& extraData)
{
    if (extraData.empty())
        return NoStatus;
    qint64 value = 0;
    // Bytes past the fourth are ignored: 01 02 reads as 513.
    for (std::size_t i = 0; i < extraData.size() && i < 4; ++i)
        value |= qint64(extraData[i]) << (8 * i);
    return value;
}

QString TraceLine(const TWireCall& call)
{
    QString line =
        TWireMessages::KindText(call.kind).toLower() + QLatin1Char(' ') + QString::number(call.property);
    // Only a set of the status property gets its value named, so the trace records busy and idle
    // changes by name.
    if (call.kind == TCallKind::Set && call.property == StatusProperty) {
        const qint64 value = StatusValue(call.extraData);
        if (value == StatusBusyValue)
            line += QStringLiteral(" busy");
        else if (value == StatusIdleValue)
            line += QStringLiteral(" idle");
        else if (value == NoStatus)
            line += QStringLiteral(" none");
        else
            line += QLatin1Char(' ') + QString::number(value);
    }
    return line;
}

} // namespace

TSimSession::TSimSession(QTcpSocket* socket, TSimTerminal& terminal, QObject* parent)
    : QObject(parent), m_socket(socket), m_terminal(terminal)
{
    // Reparenting makes the socket die with the session.
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    bool isV4 = false;
    // An IPv4 peer seen through a mapped IPv6 address is written in dotted IPv4 form, so the login
    // limit counts it under the same key as a direct IPv4 connection.
    const quint32 v4 = m_socket->peerAddress().toIPv4Address(&isV4);
    m_address = isV4 ? QHostAddress(v4).toString() : m_socket->peerAddress().toString();
    m_peer = QStringLiteral("%1:%2").arg(m_address).arg(m_socket->peerPort());
    connect(m_socket, &QTcpSocket::readyRead, this, &TSimSession::OnReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &TSimSession::OnDisconnected);

    // A client that never completes the login is not kept forever; a stalled hello is a fault we
    // were asked for and stays.
    if (!m_terminal.Options().stallHello) {
        m_loginTimer.setSingleShot(true);
        connect(&m_loginTimer, &QTimer::timeout, this,
                [this] { Drop(QStringLiteral("login not completed in time")); });
        // The timer runs from the connection until HandleAuth stops it, so it covers the whole
        // login including any hold-back delay.
        m_loginTimer.start(LoginTimeoutMs);
    }
    connect(&m_trickleTimer, &QTimer::timeout, this, &TSimSession::TrickleOneByte);
    // The socket may already be closed or hold data when the session is built, so both cases are
    // handled here instead of waiting for their signals.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        OnDisconnected();
    else if (m_socket->bytesAvailable() > 0)
        OnReadyRead();
}

TSimSession::~TSimSession() = default;

void TSimSession::OnReadyRead()
{
    if (m_state == TState::Closing)
        return;
    m_frames.Append(m_socket->readAll());
    if (m_state == TState::Stalled || m_terminal.Options().stallHello) {
        // Read and forget: a stalled terminal takes the bytes but never answers.
        m_frames = TFrameBuffer(m_frames.MaxFrameSizeNow());
        return;
    }
    // One read may bring several frames; the loop takes them one by one until one is incomplete or
    // a handler closes or stalls the session.
    while (m_state != TState::Closing && m_state != TState::Stalled) {
        QByteArray payload;
        QString error;
        const TFrameBuffer::TResult result = m_frames.Take(payload, error);
        if (result == TFrameBuffer::TResult::Incomplete)
            return;
        if (result == TFrameBuffer::TResult::Error) {
            Drop(error);
            return;
        }
        HandleFrame(payload);
    }
}

void TSimSession::HandleFrame(const QByteArray& frameBody)
{
    QByteArray payload = frameBody;
    // Once the channel is on, every frame must open; one failure ends the session.
    if (m_channel.IsOn() && !m_channel.Open(payload)) {
        Drop(QStringLiteral("a message failed its integrity check (changed, repeated, reordered, cut short "
                            "or not from this session's program)"));
        return;
    }
    QString op, error;
    QCborMap map;
    if (!TWireMessages::Parse(payload, op, map, error)) {
        if (m_state == TState::Ready) {
            // The frame boundary is intact, so the client can be told and the session goes on.
            Send(TWireMessages::Error(0, error));
            return;
        }
        Drop(error);
        return;
    }
    switch (m_state) {
    case TState::AwaitHello:
        HandleHello(op, map);
        break;
    case TState::AwaitShare:
        HandleShare(op, map);
        break;
    case TState::AwaitConfirm:
        // The client must wait for the terminal's proof; a message sent during the hold-back delay
        // ends the session.
        Drop(QStringLiteral("a message arrived before the terminal's proof"));
        break;
    case TState::AwaitAuth:
        HandleAuth(op, map);
        break;
    case TState::Ready:
        HandleCall(op, map);
        break;
    case TState::Stalled:
    case TState::Closing:
        break;
    }
}

void TSimSession::HandleHello(const QString& op, const QCborMap& map)
{
    int version = 0;
    QByteArray sidA;
    QString error;
    if (op != QLatin1String("hello") || !TWireMessages::ReadHello(map, version, sidA, error)) {
        Drop(QStringLiteral("expected hello, got \"%1\" %2").arg(PeerText(op), error));
        return;
    }
    // A wrong version gets an explained error and an orderly close instead of an abort.
    if (version != WireProtocolVersion) {
        Send(TWireMessages::Error(0, QStringLiteral("protocol version %1 is not supported").arg(version)));
        Finish();
        return;
    }
    // Checked before any key exchange is set up; a refusal leaves m_loginBegun false, so no End
    // follows.
    if (!m_terminal.Logins().Begin(m_address)) {
        Drop(QStringLiteral("%1 logins from this address are already in progress")
                 .arg(TLoginLimit::MaxLoginsPerAddress));
        return;
    }
    // From here on EndLogin must release this Begin, whichever way the session ends.
    m_loginBegun = true;
    const TTerminalModel& model = m_terminal.Model();
    if (m_terminal.Options().impostor)
        std::fprintf(stderr, "reader-sim: login from %s answered as an impostor, without the password\n",
                     qPrintable(m_peer));
    // The impostor does not know the password and answers with a made-up one of its own.
    const QByteArray password = m_terminal.Options().impostor
                                    ? TWireLogin::NewSidPart().toHex()
                                    : TWireLogin::PasswordInput(QString::number(model.Password()));
    const QByteArray sidB = TWireLogin::NewSidPart();
    // Both session-id halves and the device number go into the exchange, so a proof made for
    // another session or device number does not verify.
    m_pace = std::make_unique<TCPace>(TCPace::TRole::Responder, password,
                                      TWireLogin::ChannelIdentifier(WireProtocolVersion, model.DeviceNo()),
                                      sidA + sidB, TWireLogin::TerminalAd());
    Send(TWireMessages::Challenge(sidB, m_pace->Share()));
    m_state = TState::AwaitShare;
}

void TSimSession::HandleShare(const QString& op, const QCborMap& map)
{
    QByteArray share;
    QString error;
    if (op != QLatin1String("share") || !TWireMessages::ReadShare(map, share, error)) {
        Drop(QStringLiteral("expected share, got \"%1\" %2").arg(PeerText(op), error));
        return;
    }
    if (!m_pace->Finish(share, TWireLogin::ProgramAd())) {
        Drop(QStringLiteral("the program's login share is not a usable point"));
        return;
    }
    // Our proof lets the client test one password guess; a failing guesser waits before it gets
    // it, and a connection that closes meanwhile has tested nothing.
    const int delayMs = m_terminal.Logins().HoldBackMs(m_address);
    // The state changes before the wait, so early messages are refused, and a session that has
    // moved to Closing does not send the proof when the timer fires.
    m_state = TState::AwaitConfirm;
    if (delayMs <= 0) {
        SendConfirm();
        return;
    }
    QTimer::singleShot(delayMs, this, [this] {
        if (m_state == TState::AwaitConfirm)
            SendConfirm();
    });
}

void TSimSession::SendConfirm()
{
    // The failure is counted as the proof goes out, before the client can test its guess.
    m_terminal.Logins().ProofSent(m_address);
    Send(TWireMessages::Confirm(m_pace->OwnTag()));
    m_state = TState::AwaitAuth;
}

void TSimSession::HandleAuth(const QString& op, const QCborMap& map)
{
    QByteArray tag;
    QString error;
    if (op != QLatin1String("auth") || !TWireMessages::ReadAuth(map, tag, error)) {
        Drop(QStringLiteral("expected auth, got \"%1\" %2").arg(PeerText(op), error));
        return;
    }
    const bool impostor = m_terminal.Options().impostor;
    // The device number is part of the proof (the channel identifier), so one check covers both.
    if (!impostor && !m_pace->PeerTagValid(tag)) {
        // The failure charged at ProofSent stays; only the in-progress slot is released.
        m_pace.reset();
        EndLogin();
        std::fprintf(stderr,
                     "reader-sim: login from %s denied: wrong password or device number (%d failures held "
                     "against %s)\n",
                     qPrintable(m_peer), int(std::ceil(m_terminal.Logins().Failures(m_address))),
                     qPrintable(m_address));
        Send(TWireMessages::Denied());
        Finish();
        return;
    }
    // An impostor's login is never taken back, so its ProofSent charge stays.
    if (!impostor)
        m_terminal.Logins().Succeeded(m_address);
    EndLogin();
    m_loginTimer.stop();
    // The frame limit is raised to TFrameBuffer::MaxFrameSize only after a completed login.
    m_frames.SetMaxFrameSize(TFrameBuffer::MaxFrameSize);
    // Welcome goes out before Start, so it is the last unsealed message; everything after is
    // sealed with the exchange's key.
    Send(TWireMessages::Welcome());
    m_channel.Start(m_pace->Isk(), TSealedChannel::TSide::Terminal);
    m_pace.reset();
    m_state = TState::Ready;
}

void TSimSession::HandleCall(const QString& op, const QCborMap& map)
{
    TWireCall call;
    QString error;
    if (op != QLatin1String("call")) {
        Send(TWireMessages::Error(0, QStringLiteral("unexpected message \"%1\"").arg(PeerText(op))));
        return;
    }
    if (!TWireMessages::ReadCall(map, call, error)) {
        // A call that fails to read still has its seq echoed when that is a non-negative integer,
        // so the client can match the error; otherwise 0.
        const QCborValue seq = map.value(QLatin1String("seq"));
        Send(TWireMessages::Error(
            seq.isInteger() && seq.toInteger() >= 0 ? std::uint64_t(seq.toInteger()) : 0, error));
        return;
    }

    const TSimOptions& options = m_terminal.Options();
    // Only calls that read correctly are counted and traced, so K in the fault options means the
    // K-th valid call.
    const int number = ++m_calls;
    m_terminal.Trace(TraceLine(call));

    // Drop is checked before stall and stall before malformed, so if one K is given to several,
    // the first wins.
    if (number == options.dropAfter) {
        Drop(QStringLiteral("dropped at call %1 as asked").arg(number));
        return;
    }
    if (number == options.stallAfter) {
        m_state = TState::Stalled;
        return;
    }
    if (number == options.malformedAfter) {
        // A whole, properly sealed frame whose payload is no CBOR at all.
        Send(QByteArray(8, char(0xff)));
        return;
    }

    TWireReply reply;
    reply.seq = call.seq;
    const bool deviceCall = call.kind == TCallKind::Get || call.kind == TCallKind::Set;
    const qint64 status = call.kind == TCallKind::Set && call.property == StatusProperty
                              ? StatusValue(call.extraData)
                              : NoStatus;
    // A status set, busy or idle, is refused while another session holds the terminal busy; the
    // other refusals follow the options.
    const bool refused = (status != NoStatus && m_terminal.BusyHeldByOther(this)) ||
                         (deviceCall && options.refusedProperties.contains(call.property)) ||
                         (!deviceCall && options.refusedUserProperties.contains(call.property)) ||
                         (options.refuseBusy && status == StatusBusyValue) ||
                         (options.refuseErase && call.kind == TCallKind::Set &&
                          (call.property == DeviceProperty::SLog || call.property == DeviceProperty::GLog));
    if (!refused) {
        TCallRequest request;
        request.kind = ModelKind(call.kind);
        request.property = call.property;
        request.extraProperty = std::move(call.extraProperty);
        request.extraData = std::move(call.extraData);
        request.device = std::move(call.device);
        request.user = std::move(call.user);
        TCallReply answer = m_terminal.Model().Handle(request);
        reply.ok = answer.ok;
        reply.extraData = std::move(answer.extraData);
        reply.user = std::move(answer.user);
        // Busy is taken or released only when the model accepted the set.
        if (answer.ok && status == StatusBusyValue)
            m_terminal.TakeBusy(this);
        else if (answer.ok && status == StatusIdleValue)
            m_terminal.ReleaseBusy(this, false);
    }

    const QByteArray payload = TWireMessages::Reply(reply);
    if (number == options.dropMidReply) {
        // Sealed and framed here by hand, then cut in half, so the client receives a truncated
        // frame before Finish closes.
        const QByteArray frame = TFrameBuffer::Encode(m_channel.Seal(payload));
        Write(frame.left(frame.size() / 2));
        Finish();
        return;
    }
    Send(payload);
    // The punch request comes after the reply has gone out; otherwise any waiting punch gets a
    // chance to land.
    if (number == options.punchAfter)
        m_terminal.RequestPunch();
    else
        m_terminal.TryPendingPunch();
}

void TSimSession::Send(const QByteArray& payload)
{
    // After the login everything goes out sealed.
    const QByteArray body = m_channel.IsOn() ? m_channel.Seal(payload) : payload;
    // An empty sealed body means the session's message numbers are spent.
    if (body.isEmpty()) {
        Drop(QStringLiteral("the session has used up its message numbers"));
        return;
    }
    Write(TFrameBuffer::Header(std::uint32_t(body.size())));
    Write(body);
}

void TSimSession::Write(const QByteArray& bytes)
{
    const TSimOptions& options = m_terminal.Options();
    // Trickling starts once the call count reaches trickleAfter, so with K 0 every frame goes out
    // byte by byte.
    if (options.trickleMs == 0 || m_calls < options.trickleAfter) {
        m_socket->write(bytes);
        return;
    }
    // All bytes join one queue, so headers and bodies of successive frames keep their order while
    // the timer drains it.
    m_trickle += bytes;
    if (!m_trickleTimer.isActive())
        m_trickleTimer.start(options.trickleMs);
}

void TSimSession::TrickleOneByte()
{
    // After a Drop the trickle stops; after a Finish it runs out and then closes.
    if (m_state == TState::Closing && !m_closeAfterTrickle) {
        m_trickleTimer.stop();
        return;
    }
    m_socket->write(m_trickle.left(1));
    m_trickle.remove(0, 1);
    if (!m_trickle.isEmpty())
        return;
    m_trickleTimer.stop();
    if (m_closeAfterTrickle)
        m_socket->disconnectFromHost();
}

void TSimSession::Drop(const QString& reason)
{
    if (m_state == TState::Closing)
        return;
    std::fprintf(stderr, "reader-sim: connection %s dropped: %s\n", qPrintable(m_peer), qPrintable(reason));
    m_state = TState::Closing;
    // The login slot is released at once; abort discards any unwritten bytes.
    EndLogin();
    m_socket->abort();
}

void TSimSession::Finish()
{
    m_state = TState::Closing;
    // With a trickle still running, the close waits until its last byte is written.
    if (m_trickleTimer.isActive())
        m_closeAfterTrickle = true;
    else
        m_socket->disconnectFromHost();
}

void TSimSession::EndLogin()
{
    // m_loginBegun makes repeated calls harmless, so End runs at most once per Begin.
    if (m_loginBegun)
        m_terminal.Logins().End(m_address);
    m_loginBegun = false;
}

void TSimSession::OnDisconnected()
{
    EndLogin();
    m_state = TState::Closing;
    m_loginTimer.stop();
    m_trickleTimer.stop();
    m_channel.Stop();
    // Releases any busy hold of this session and tries a punch that may have waited on it, then
    // deletes the session once control returns to the event loop.
    m_terminal.ReleaseBusy(this, true);
    m_terminal.TryPendingPunch();
    deleteLater();
}
