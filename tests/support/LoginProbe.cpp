/*
 * Plays the program's side of one login over a blocking QTcpSocket bound to a chosen source
 * address. It sends a hello with its own session-id part, reads the challenge, builds a CPace
 * exchange from the password, the device number and both id parts, and sends its share. Then it
 * either aborts or reads the terminal's confirm tag, answers with its own tag whether that tag
 * checked or not, and waits for welcome. One deadline covers the connect and every receive, and
 * the result records how far the login got.
 */
#include "tests/support/LoginProbe.h"

#include "kavrin_devices/wire/CPace.h"
#include "kavrin_devices/wire/FrameBuffer.h"
#include "kavrin_devices/wire/SealedChannel.h"
#include "kavrin_devices/wire/WireMessages.h"

#include <QCborMap>
#include <QDeadlineTimer>
#include <QTcpSocket>

using namespace Kavrin_Devices_TLB;

namespace {

void SendFrame(QTcpSocket& socket, const QByteArray& payload)
{
    // The header from TFrameBuffer precedes the payload; flush pushes the bytes out at once, since
    // no event loop runs here.
    socket.write(TFrameBuffer::Header(std::uint32_t(payload.size())) + payload);
    socket.flush();
}

// The next frame's CBOR map; false when the connection ended or the time ran out first.
bool Receive(QTcpSocket& socket, TFrameBuffer& frames, const QDeadlineTimer& deadline, QString& op,
             QCborMap& map)
{
    // Buffered frames are taken first; the socket is read only when no whole frame is held, and a
    // frame that does not parse gives false.
    for (;;) {
        QByteArray payload;
        QString error;
        switch (frames.Take(payload, error)) {
        case TFrameBuffer::TResult::Frame:
            return TWireMessages::Parse(payload, op, map, error);
        case TFrameBuffer::TResult::Error:
            return false;
        case TFrameBuffer::TResult::Incomplete:
            break;
        }
        // Waits only when nothing is already readable, for the time left but never less than 1 ms,
        // so a remaining time of 0 is never passed on.
        if (socket.bytesAvailable() == 0 &&
            (deadline.hasExpired() ||
             !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))))
            return false;
        frames.Append(socket.readAll());
    }
}

} // namespace

TLoginProbeResult ProbeLogin(const QHostAddress& source, quint16 port, const QString& password,
                             TLoginProbeEnd end, int deviceNo, int timeoutMs)
{
    TLoginProbeResult result;
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    if (!socket.bind(source)) {
        result.end = QStringLiteral("cannot bind %1: %2").arg(source.toString(), socket.errorString());
        return result;
    }
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        result.end = QStringLiteral("no connection: ") + socket.errorString();
        return result;
    }
    TFrameBuffer frames(4096);
    const QByteArray sidA = TWireLogin::NewSidPart();
    SendFrame(socket, TWireMessages::Hello(sidA));
    QString op, error;
    QCborMap map;
    int version = 0;
    QByteArray sidB, share;
    if (!Receive(socket, frames, deadline, op, map) || op != QLatin1String("challenge") ||
        !TWireMessages::ReadChallenge(map, version, sidB, share, error)) {
        result.end = QStringLiteral("no challenge");
        return result;
    }
    // The session id is the program's part followed by the terminal's.
    TCPace pace(TCPace::TRole::Initiator, TWireLogin::PasswordInput(password),
                TWireLogin::ChannelIdentifier(WireProtocolVersion, deviceNo), sidA + sidB,
                TWireLogin::ProgramAd());
    // Fails when the terminal's share is not a valid point.
    if (!pace.Finish(share, TWireLogin::TerminalAd())) {
        result.end = QStringLiteral("the terminal's share is no point");
        return result;
    }
    SendFrame(socket, TWireMessages::Share(pace.Share()));
    if (end == TLoginProbeEnd::CloseAtShare) {
        // abort drops the connection at once, right after the share went out, leaving the login
        // unfinished.
        socket.abort();
        result.end = QStringLiteral("closed at the share as asked");
        return result;
    }
    QByteArray tag;
    if (!Receive(socket, frames, deadline, op, map) || op != QLatin1String("confirm") ||
        !TWireMessages::ReadConfirm(map, tag, error)) {
        result.end = QStringLiteral("no proof from the terminal");
        return result;
    }
    // Set as soon as a confirm is read, whether or not its tag checks with our password.
    result.proofArrived = true;
    result.proofChecked = pace.PeerTagValid(tag);
    // A guesser goes on whatever its guess gave, as the terminal cannot tell it apart.
    SendFrame(socket, TWireMessages::Auth(pace.OwnTag()));
    // Any other reply, or none before the deadline, counts as refused; the op received goes into
    // end, empty when nothing came.
    result.welcomed = Receive(socket, frames, deadline, op, map) && op == QLatin1String("welcome");
    if (!result.welcomed)
        result.end = QStringLiteral("login refused (\"%1\")").arg(op);
    return result;
}
