// A byte stream from a peer: framing, then every message reader on each whole payload. Each step
// either refuses with its error text or yields a message; nothing may crash or allocate by an
// unchecked length.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/wire/FrameBuffer.h"
#include "kavrin_devices/wire/WireMessages.h"

using namespace Kavrin_Devices_TLB;

namespace {

void ReadEveryWay(const QByteArray& payload)
{
    QString op, error;
    QCborMap map;
    TWireMessages::TByteSpan extraData;
    if (TWireMessages::Parse(payload, op, map, error, &extraData) && extraData.offset >= 0 &&
        (extraData.offset > payload.size() || extraData.size < 0 ||
         extraData.size > payload.size() - extraData.offset)) {
        FuzzSupport::Broken("extraData located outside the payload");
    }
    // Located from the payload's first bytes while the rest arrives: never past what has arrived
    // but for its length, and where the whole payload's one key of that name puts it.
    const bool oneKey = payload.count("extraData") == 1;
    for (qsizetype n = 0; n <= payload.size(); n += 1 + n / 4) {
        TWireMessages::TByteSpan located;
        if (TWireMessages::LocateExtraData(payload.left(n), located) != TWireMessages::TLocated::Found)
            continue;
        if (located.offset > n || located.size < 0)
            FuzzSupport::Broken("extraData located past the bytes that arrived");
        if (oneKey && extraData.offset >= 0 &&
            (located.offset != extraData.offset || located.size != extraData.size))
            FuzzSupport::Broken("extraData located early elsewhere than in the whole payload");
        break;
    }
    if (!TWireMessages::Parse(payload, op, map, error)) {
        return;
    }
    int version = 0;
    QByteArray sid, share, tag;
    TWireCall call;
    TWireReply reply;
    std::uint64_t seq = 0;
    QString message;
    TWireMessages::ReadHello(map, version, sid, error);
    TWireMessages::ReadChallenge(map, version, sid, share, error);
    TWireMessages::ReadShare(map, share, error);
    TWireMessages::ReadConfirm(map, tag, error);
    TWireMessages::ReadAuth(map, tag, error);
    TWireMessages::ReadCall(map, call, error);
    TWireMessages::ReadReply(map, reply, error);
    TWireMessages::ReadError(map, seq, message, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ReadEveryWay(bytes);

    // The stream arrives in pieces whose sizes the first byte chooses.
    TFrameBuffer frames(1u << 20);
    const qsizetype piece = size > 0 ? 1 + data[0] % 64 : 1;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        frames.Append(bytes.mid(at, piece));
        QByteArray payload;
        QString error;
        TFrameBuffer::TResult result;
        while ((result = frames.Take(payload, error)) == TFrameBuffer::TResult::Frame) {
            ReadEveryWay(payload);
        }
        if (result == TFrameBuffer::TResult::Error) {
            return 0;
        }
    }
    return 0;
}
