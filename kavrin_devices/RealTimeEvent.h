#pragma once
// The real-time event datagram a terminal sends for every punch it stores while its "User Real Time
// Log" parameter is on (layout in docs/terminal-protocol.md, "Real-time events"). One encoder and one
// decoder, shared by reader-sim, the monitor window and orvelo-aktar, so no side can disagree about
// an offset.
//
// Only the terminal can seal an event: each datagram is signed (Ed25519) with a signing key that
// never leaves the terminal, and the monitor holds only its public half. The user's ID and name are
// also encrypted (XChaCha20-Poly1305) with the terminal's event key, against anybody on the network
// who cannot log in to the terminal. Every datagram has a fresh random 192-bit nonce, so a nonce
// never repeats even when two terminals were started from copies of one state file; the boot
// counter and sequence number travel inside the seal, and a receiver that keeps the last (boot,
// sequence) it took refuses every replay.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

namespace Kavrin_Devices_TLB {

constexpr int RealTimeHeaderSize = 12; // kind, version, reserved, DeviceNo: in the clear
constexpr int RealTimeNonceSize = 24;  // XChaCha20-Poly1305
constexpr int RealTimeSealedSize = 76; // boot counter, sequence, UserID, UserName, clock, verify mode, action
constexpr int RealTimeTagSize = 16;    // Poly1305
constexpr int RealTimeSignatureSize = 64; // Ed25519, over everything before it
constexpr int RealTimeEventSize =
    RealTimeHeaderSize + RealTimeNonceSize + RealTimeSealedSize + RealTimeTagSize + RealTimeSignatureSize;
constexpr int RealTimeKeySize = 32;
constexpr int RealTimePublicKeySize = 32;
constexpr int RealTimeSigningSeedSize = 32;
constexpr int RealTimeUserIdLength = 8;    // characters
constexpr int RealTimeUserNameLength = 20; // characters
// What the event key property answers: the event key, the public signing key, the boot counter and
// the last sequence number.
constexpr int RealTimeTrustSize = RealTimeKeySize + RealTimePublicKeySize + 8 + 4;

using TRealTimePublicKey = std::array<std::uint8_t, RealTimePublicKeySize>;

// A terminal's event key. A secret: never printed; every copy is wiped when it goes.
class TRealTimeKey
{
public:
    TRealTimeKey() = default; // no key
    TRealTimeKey(const TRealTimeKey& other) = default;
    TRealTimeKey& operator=(const TRealTimeKey& other) = default;
    ~TRealTimeKey();

    // RealTimeKeySize bytes from the system's cryptographic random source.
    static TRealTimeKey Random();
    // A key of exactly RealTimeKeySize bytes; false for any other size.
    static bool FromBytes(const std::uint8_t* bytes, std::size_t size, TRealTimeKey& key);

    bool IsSet() const { return m_set; }
    const std::uint8_t* Data() const { return m_bytes.data(); }
    bool operator==(const TRealTimeKey& other) const; // constant time

private:
    std::array<std::uint8_t, RealTimeKeySize> m_bytes{};
    bool m_set = false;
};

// The terminal's signing key (Ed25519), made from a 32-byte seed that the terminal keeps and never
// gives out. A secret: never printed; every copy is wiped when it goes.
class TRealTimeSigningKey
{
public:
    TRealTimeSigningKey() = default; // no key
    TRealTimeSigningKey(const TRealTimeSigningKey& other) = default;
    TRealTimeSigningKey& operator=(const TRealTimeSigningKey& other) = default;
    ~TRealTimeSigningKey();

    static TRealTimeSigningKey Random();
    // A key from exactly RealTimeSigningSeedSize bytes of seed; false for any other size.
    static bool FromSeed(const std::uint8_t* seed, std::size_t size, TRealTimeSigningKey& key);

    bool IsSet() const { return m_set; }
    const std::uint8_t* Seed() const { return m_seed.data(); }
    const std::uint8_t* Secret() const { return m_secret.data(); }
    TRealTimePublicKey PublicKey() const { return m_public; }

private:
    std::array<std::uint8_t, RealTimeSigningSeedSize> m_seed{};
    std::array<std::uint8_t, 64> m_secret{};
    TRealTimePublicKey m_public{};
    bool m_set = false;
};

struct TRealTimeEvent
{
    int DeviceNo = 0;
    // Grows by one every time the terminal starts and is kept across restarts, so (boot, sequence)
    // orders a terminal's events and an event of an earlier boot is told apart from a new one.
    quint64 BootCounter = 0;
    quint32 Sequence = 0; // 1, 2, 3, … within one boot
    QString UserID;
    QString UserName; // empty when the terminal knows no name
    QDateTime Clock;  // the terminal's wall-clock reading, held as Qt::UTC like the log records
    int VerifyMode = 0;
    int Action = 0;
};

// The clear header: enough to pick the reader (and so the keys) a datagram claims to come from.
struct TRealTimeHeader
{
    int DeviceNo = 0;
};

// What a terminal tells the program over its session so that the program can open its events, check
// that the terminal sealed them and refuse everything sent before: the event key, the public half of
// the signing key, the current boot and the last sequence number used.
struct TRealTimeTrust
{
    TRealTimeKey Key;
    TRealTimePublicKey PublicKey{};
    quint64 BootCounter = 0;
    quint32 Sequence = 0; // 0 when no event has been sent in this boot
};

// What the terminal seals an event with.
struct TRealTimeSealKeys
{
    TRealTimeKey Key;
    TRealTimeSigningKey Signer;
};

class TRealTimeEventCodec
{
public:
    // The whole sealed and signed datagram, with a fresh random nonce. Raises EComponentError for a
    // value that does not fit its field (an empty or too long user ID, a name over 20 characters, a
    // clock outside 2000..2255, a code outside 0..255, a device number below 0, sequence 0, no key)
    // instead of cutting it.
    static QByteArray Encode(const TRealTimeEvent& event, const TRealTimeSealKeys& keys);

    // Reads the clear header without the keys. False with the reason in error for a datagram of the
    // wrong size, kind or version, reserved bytes not 0 or a negative device number.
    static bool DecodeHeader(const QByteArray& datagram, TRealTimeHeader& header, QString& error);

    enum class TOpened
    {
        Yes,
        Malformed,      // the header or a sealed field is not what the layout allows
        IntegrityFailed // not sealed with this key, not signed by this terminal, or changed on the way
    };
    // The header, then the seal with key, then the signature with publicKey, then the sealed
    // fields; the reason in error when not Yes.
    static TOpened Open(const QByteArray& datagram, const TRealTimeKey& key,
                        const TRealTimePublicKey& publicKey, TRealTimeEvent& event, QString& error);

    // The event key property's reply: event key, public key, boot counter (8 bytes) and sequence
    // (4 bytes), little-endian.
    static ByteArray EncodeTrust(const TRealTimeTrust& trust);
    static bool DecodeTrust(const ByteArray& bytes, TRealTimeTrust& trust, QString& error);
};

} // namespace Kavrin_Devices_TLB
