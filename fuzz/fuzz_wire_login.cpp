// The login messages as either end reads them: the program (hello answered by a challenge, then
// the terminal's proof) and the terminal (hello, share, auth). Whatever arrives, a read either
// refuses it or yields fields of the sizes the exchange needs; a share goes into the key exchange
// of the side that would take it, and no made-up proof may ever check.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/wire/CPace.h"
#include "kavrin_devices/wire/SealedChannel.h"
#include "kavrin_devices/wire/WireMessages.h"

using namespace Kavrin_Devices_TLB;

namespace {

const QByteArray Sid(32, '\x11');

void TakeShare(TCPace::TRole role, const QByteArray& share, const QByteArray& tag)
{
    const bool program = role == TCPace::TRole::Initiator;
    TCPace pace(role, TWireLogin::PasswordInput(QStringLiteral("1234")), TWireLogin::ChannelIdentifier(2, 1),
                Sid, program ? TWireLogin::ProgramAd() : TWireLogin::TerminalAd());
    const bool finished = pace.Finish(share, program ? TWireLogin::TerminalAd() : TWireLogin::ProgramAd());
    if (share.size() != TCPace::PointSize && finished)
        FuzzSupport::Broken("a share of the wrong size was taken");
    if (pace.PeerTagValid(tag))
        FuzzSupport::Broken("a proof made without the password checked");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray payload(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString op, error;
    QCborMap map;
    if (!TWireMessages::Parse(payload, op, map, error))
        return 0;
    int version = 0;
    QByteArray sid, share, tag;
    // The terminal's reads.
    if (TWireMessages::ReadHello(map, version, sid, error) && version == WireProtocolVersion &&
        sid.size() != WireSidPartSize)
        FuzzSupport::Broken("hello with a session identifier of the wrong size");
    if (TWireMessages::ReadShare(map, share, error))
        TakeShare(TCPace::TRole::Responder, share, QByteArray(TCPace::TagSize, '\0'));
    if (TWireMessages::ReadAuth(map, tag, error) && tag.size() != WireTagSize)
        FuzzSupport::Broken("auth with a tag of the wrong size");
    // The program's reads.
    if (TWireMessages::ReadChallenge(map, version, sid, share, error)) {
        QByteArray confirmTag;
        if (!TWireMessages::ReadConfirm(map, confirmTag, error))
            confirmTag = share.repeated(2);
        TakeShare(TCPace::TRole::Initiator, share, confirmTag);
    }
    if (TWireMessages::ReadConfirm(map, tag, error))
        TakeShare(TCPace::TRole::Initiator, QByteArray(TCPace::PointSize, '\x02'), tag);
    return 0;
}
