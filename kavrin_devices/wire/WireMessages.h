#pragma once
// The messages of the terminal protocol (docs/terminal-protocol.md) as CBOR maps: one Encode and
// one strict Read per message. A Read refuses a map with a missing or mistyped field or an
// out-of-range number, naming the message and the field, so neither side ever acts on half a
// message.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QByteArray>
#include <QCborMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace Kavrin_Devices_TLB {

constexpr int WireProtocolVersion = 2;
constexpr int WireSidPartSize = 16; // each side's half of the login's session identifier
constexpr int WireShareSize = 32;   // a login share: a ristretto255 point
constexpr int WireTagSize = 64;     // a login key-confirmation tag: HMAC-SHA-512

enum class TCallKind
{
    Get,
    Set,
    GetUser,
    SetUser
};

// One component call as it travels to the terminal.
struct TWireCall
{
    std::uint64_t seq = 0;
    TCallKind kind = TCallKind::Get;
    int property = 0;
    ByteArray extraProperty;
    ByteArray extraData;
    IDevice device; // get/set; its Password is never put on the wire
    IUserExt user;  // getUser/setUser
};

struct TWireReply
{
    std::uint64_t seq = 0;
    bool ok = false;
    std::optional<ByteArray> extraData; // present when the call replaces the caller's extra data
    std::optional<IUserExt> user;       // present when a getUser fills the caller's user record
};

class TWireMessages
{
public:
    // The login (docs/terminal-protocol.md, "Session"): hello, challenge, share, confirm, auth,
    // then welcome or denied.
    static QByteArray Hello(const QByteArray& sid, int version = WireProtocolVersion);
    static QByteArray Challenge(const QByteArray& sid, const QByteArray& share,
                                int version = WireProtocolVersion);
    static QByteArray Share(const QByteArray& share);
    static QByteArray Confirm(const QByteArray& tag);
    static QByteArray Auth(const QByteArray& tag);
    static QByteArray Welcome();
    static QByteArray Denied();
    static QByteArray Call(const TWireCall& call);
    static QByteArray Reply(const TWireReply& reply);
    static QByteArray Error(std::uint64_t seq, const QString& message);

    // Where a byte string lies inside a payload.
    struct TByteSpan
    {
        qsizetype offset = -1; // -1: not found
        qsizetype size = 0;
    };

    // Splits a payload into its "op" and the map; false for anything that is not one whole CBOR
    // map with a text "op". Given extraData, a definite-length byte string under "extraData" is
    // only located (offset and size within payload) instead of copied into the map, so that a
    // large reply can be taken where it lies.
    static bool Parse(const QByteArray& payload, QString& op, QCborMap& map, QString& error,
                      TByteSpan* extraData = nullptr);

    // Where Parse would locate extraData, told from the payload's first bytes while the rest is
    // still arriving: Found, with its span; NeedMore while `prefix` ends before the answer; Absent
    // when the payload holds none ahead of something that is not a plain key and value. Only a
    // guess until Parse reads the whole payload: a later key of the same name, or a broken map,
    // still decides there.
    enum class TLocated
    {
        Found,
        NeedMore,
        Absent
    };
    static TLocated LocateExtraData(const QByteArray& prefix, TByteSpan& extraData);

    // A hello of another version reads without its "sid", so that it can be answered.
    static bool ReadHello(const QCborMap& map, int& version, QByteArray& sid, QString& error);
    static bool ReadChallenge(const QCborMap& map, int& version, QByteArray& sid, QByteArray& share,
                              QString& error);
    static bool ReadShare(const QCborMap& map, QByteArray& share, QString& error);
    static bool ReadConfirm(const QCborMap& map, QByteArray& tag, QString& error);
    static bool ReadAuth(const QCborMap& map, QByteArray& tag, QString& error);
    static bool ReadCall(const QCborMap& map, TWireCall& call, QString& error);
    static bool ReadReply(const QCborMap& map, TWireReply& reply, QString& error);
    static bool ReadError(const QCborMap& map, std::uint64_t& seq, QString& message, QString& error);

    static QString KindText(TCallKind kind); // "get", "set", "getUser", "setUser"
};

} // namespace Kavrin_Devices_TLB
