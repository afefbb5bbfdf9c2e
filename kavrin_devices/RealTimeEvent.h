#pragma once
// The real-time event datagram a terminal sends for every punch it stores while its "User Real Time
// Log" parameter is on (layout in docs/terminal-protocol.md, "Real-time events"). One encoder and one
// decoder, shared by reader-sim, the monitor window and orvelo-aktar, so no side can disagree about
// an offset.
//
// The datagram is sealed (ChaCha20-Poly1305, IETF) with the terminal's own random event key, which
// has nothing to do with its password: who does not hold the key can neither read the user's name
// nor make or alter an event that opens. The nonce is the terminal's boot counter and the event's
// sequence number, both in the clear header, which is authenticated as associated data; a receiver
// that keeps the last (boot, sequence) it took refuses every replay.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

namespace Kavrin_Devices_TLB {

constexpr int RealTimeHeaderSize = 24; // kind, version, reserved, DeviceNo, boot counter, sequence
constexpr int RealTimeSealedSize = 64; // UserID, UserName, clock, verify mode, action
constexpr int RealTimeTagSize = 16;    // Poly1305
constexpr int RealTimeEventSize = RealTimeHeaderSize + RealTimeSealedSize + RealTimeTagSize;
constexpr int RealTimeKeySize = 32;
constexpr int RealTimeUserIdLength = 8;    // characters
constexpr int RealTimeUserNameLength = 20; // characters
// What the event key property answers: the key, the boot counter and the last sequence number.
constexpr int RealTimeTrustSize = RealTimeKeySize + 8 + 4;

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

struct TRealTimeEvent
{
    int DeviceNo = 0;
    // Grows by one every time the terminal starts and is kept across restarts, so (boot, sequence)
    // never repeats for one key and an event of an earlier boot is told apart from a new one.
    quint64 BootCounter = 0;
    quint32 Sequence = 0; // 1, 2, 3, … within one boot
    QString UserID;
    QString UserName; // empty when the terminal knows no name
    QDateTime Clock;  // the terminal's wall-clock reading, held as Qt::UTC like the log records
    int VerifyMode = 0;
    int Action = 0;
};

// The clear header: enough to pick the reader (and so the key) a datagram claims to come from.
struct TRealTimeHeader
{
    int DeviceNo = 0;
    quint64 BootCounter = 0;
    quint32 Sequence = 0;
};

// What a terminal tells the program over its session so that the program can open its events and
// refuse everything sent before: the key, the current boot and the last sequence number used.
struct TRealTimeTrust
{
    TRealTimeKey Key;
    quint64 BootCounter = 0;
    quint32 Sequence = 0; // 0 when no event has been sent in this boot
};

class TRealTimeEventCodec
{
public:
    // The whole sealed datagram. Raises EComponentError for a value that does not fit its field (an
    // empty or too long user ID, a name over 20 characters, a clock outside 2000..2255, a code
    // outside 0..255, a device number below 0, sequence 0, no key) instead of cutting it.
    static QByteArray Encode(const TRealTimeEvent& event, const TRealTimeKey& key);

    // Reads the clear header without the key. False with the reason in error for a datagram of the
    // wrong size, kind or version, reserved bytes not 0, a negative device number or sequence 0.
    static bool DecodeHeader(const QByteArray& datagram, TRealTimeHeader& header, QString& error);

    enum class TOpened
    {
        Yes,
        Malformed,      // the header or a sealed field is not what the layout allows
        IntegrityFailed // not sealed with this key, or changed on the way
    };
    // The header, then the seal with key, then the sealed fields; the reason in error when not Yes.
    static TOpened Open(const QByteArray& datagram, const TRealTimeKey& key, TRealTimeEvent& event,
                        QString& error);

    // The event key property's reply: key, boot counter (8 bytes) and sequence (4 bytes),
    // little-endian.
    static ByteArray EncodeTrust(const TRealTimeTrust& trust);
    static bool DecodeTrust(const ByteArray& bytes, TRealTimeTrust& trust, QString& error);
};

} // namespace Kavrin_Devices_TLB
