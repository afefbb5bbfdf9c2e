#include "kavrin_devices/RealTimeEvent.h"

#include "kavrin_devices/TerminalLayouts.h"

#include <QtEndian>

#include <sodium.h>

namespace Kavrin_Devices_TLB {

namespace {

constexpr char EventMagic[4] = {'K', 'R', 'T', 'E'};
constexpr int Version = 2;
constexpr int VersionAt = 4, ReservedAt = 5, DeviceNoAt = 8, BootCounterAt = 12, SequenceAt = 20;
// Offsets inside the sealed part.
constexpr int UserIdAt = 0, UserNameAt = 16, ClockAt = 56, VerifyModeAt = 62, ActionAt = 63;
static_assert(SequenceAt + 4 == RealTimeHeaderSize);
static_assert(ActionAt + 1 == RealTimeSealedSize);
static_assert(UserNameAt - UserIdAt == 2 * RealTimeUserIdLength);
static_assert(ClockAt - UserNameAt == 2 * RealTimeUserNameLength);
static_assert(RealTimeKeySize == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
static_assert(RealTimeTagSize == crypto_aead_chacha20poly1305_ietf_ABYTES);
// The nonce is the header's boot counter and sequence number as they stand in the datagram.
static_assert(SequenceAt + 4 - BootCounterAt == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);

const QString IntegrityText = QStringLiteral("the datagram failed its integrity check");

void NeedSodium()
{
    // Safe to call again and from any thread; only the first call does the work.
    if (sodium_init() < 0)
        throw EComponentError("the cryptography library could not be initialised");
}

void PutText(std::uint8_t* bytes, int at, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), bytes + at + 2 * i);
}

// UTF-16LE, NUL-padded: the text ends at its first NUL and only NULs may follow it.
bool GetText(const std::uint8_t* bytes, int at, int length, QString& text)
{
    text.clear();
    bool ended = false;
    for (int i = 0; i < length; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(bytes + at + 2 * i);
        if (unit == 0) {
            ended = true;
        } else if (ended) {
            return false;
        } else {
            text.append(QChar(unit));
        }
    }
    return true;
}

const unsigned char* Bytes(const QByteArray& bytes, int at = 0)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
}

} // namespace

TRealTimeKey::~TRealTimeKey()
{
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

TRealTimeKey TRealTimeKey::Random()
{
    NeedSodium();
    TRealTimeKey key;
    crypto_aead_chacha20poly1305_ietf_keygen(key.m_bytes.data());
    key.m_set = true;
    return key;
}

bool TRealTimeKey::FromBytes(const std::uint8_t* bytes, std::size_t size, TRealTimeKey& key)
{
    if (size != RealTimeKeySize)
        return false;
    std::copy(bytes, bytes + size, key.m_bytes.begin());
    key.m_set = true;
    return true;
}

bool TRealTimeKey::operator==(const TRealTimeKey& other) const
{
    return m_set == other.m_set && sodium_memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size()) == 0;
}

QByteArray TRealTimeEventCodec::Encode(const TRealTimeEvent& event, const TRealTimeKey& key)
{
    const auto refuse = [](const QString& what) {
        throw EComponentError(QStringLiteral("real-time event: %1").arg(what).toStdString());
    };
    if (!key.IsSet())
        refuse(QStringLiteral("no event key"));
    if (event.DeviceNo < 0)
        refuse(QStringLiteral("device number %1 is negative").arg(event.DeviceNo));
    if (event.Sequence == 0)
        refuse(QStringLiteral("sequence numbers start at 1"));
    if (event.UserID.isEmpty() || event.UserID.size() > RealTimeUserIdLength ||
        event.UserID.contains(QChar(0)))
        refuse(QStringLiteral("user ID \"%1\" does not fit 1 to %2 characters")
                   .arg(event.UserID)
                   .arg(RealTimeUserIdLength));
    if (event.UserName.size() > RealTimeUserNameLength || event.UserName.contains(QChar(0)))
        refuse(QStringLiteral("user name \"%1\" does not fit %2 characters")
                   .arg(event.UserName)
                   .arg(RealTimeUserNameLength));
    const QDate date = event.Clock.date();
    const QTime time = event.Clock.time();
    if (!event.Clock.isValid() || date.year() < TerminalFirstYear || date.year() > TerminalLastYear)
        refuse(QStringLiteral("clock outside the years 2000 to 2255"));
    if (event.VerifyMode < 0 || event.VerifyMode > 255 || event.Action < 0 || event.Action > 255)
        refuse(QStringLiteral("verify mode %1 or action %2 outside 0..255")
                   .arg(event.VerifyMode)
                   .arg(event.Action));
    NeedSodium();

    QByteArray bytes(RealTimeEventSize, '\0');
    std::copy(std::begin(EventMagic), std::end(EventMagic), bytes.begin());
    bytes[VersionAt] = char(Version);
    qToLittleEndian<qint32>(event.DeviceNo, bytes.data() + DeviceNoAt);
    qToLittleEndian<quint64>(event.BootCounter, bytes.data() + BootCounterAt);
    qToLittleEndian<quint32>(event.Sequence, bytes.data() + SequenceAt);

    std::array<std::uint8_t, RealTimeSealedSize> fields{};
    PutText(fields.data(), UserIdAt, event.UserID);
    PutText(fields.data(), UserNameAt, event.UserName);
    const int clock[6] = {
        date.year() - TerminalFirstYear, date.month(), date.day(), time.hour(), time.minute(), time.second()};
    for (int i = 0; i < 6; ++i)
        fields[std::size_t(ClockAt + i)] = std::uint8_t(clock[i]);
    fields[VerifyModeAt] = std::uint8_t(event.VerifyMode);
    fields[ActionAt] = std::uint8_t(event.Action);

    unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
    unsigned long long sealedSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out + RealTimeHeaderSize, &sealedSize, fields.data(),
                                              fields.size(), out, RealTimeHeaderSize, nullptr,
                                              out + BootCounterAt, key.Data());
    sodium_memzero(fields.data(), fields.size());
    if (sealedSize != RealTimeSealedSize + RealTimeTagSize)
        refuse(QStringLiteral("sealing gave %1 bytes").arg(sealedSize));
    return bytes;
}

bool TRealTimeEventCodec::DecodeHeader(const QByteArray& datagram, TRealTimeHeader& header, QString& error)
{
    if (datagram.size() != RealTimeEventSize) {
        error = QStringLiteral("%1 bytes where a real-time event has %2")
                    .arg(datagram.size())
                    .arg(RealTimeEventSize);
        return false;
    }
    if (!datagram.startsWith(QByteArrayView(EventMagic, sizeof EventMagic))) {
        error = QStringLiteral("not a real-time event (wrong kind bytes)");
        return false;
    }
    const auto byte = [&](int at) { return int(static_cast<std::uint8_t>(datagram[at])); };
    if (byte(VersionAt) != Version) {
        error = QStringLiteral("real-time event version %1 is not known").arg(byte(VersionAt));
        return false;
    }
    if (byte(ReservedAt) != 0 || byte(ReservedAt + 1) != 0 || byte(ReservedAt + 2) != 0) {
        error = QStringLiteral("reserved bytes 5-7 are not 0");
        return false;
    }
    TRealTimeHeader decoded;
    decoded.DeviceNo = qFromLittleEndian<qint32>(datagram.constData() + DeviceNoAt);
    if (decoded.DeviceNo < 0) {
        error = QStringLiteral("device number %1 is negative").arg(decoded.DeviceNo);
        return false;
    }
    decoded.BootCounter = qFromLittleEndian<quint64>(datagram.constData() + BootCounterAt);
    decoded.Sequence = qFromLittleEndian<quint32>(datagram.constData() + SequenceAt);
    if (decoded.Sequence == 0) {
        error = QStringLiteral("sequence number 0");
        return false;
    }
    header = decoded;
    return true;
}

TRealTimeEventCodec::TOpened TRealTimeEventCodec::Open(const QByteArray& datagram, const TRealTimeKey& key,
                                                       TRealTimeEvent& event, QString& error)
{
    TRealTimeHeader header;
    if (!DecodeHeader(datagram, header, error))
        return TOpened::Malformed;
    if (!key.IsSet()) {
        error = IntegrityText;
        return TOpened::IntegrityFailed;
    }
    NeedSodium();
    std::array<std::uint8_t, RealTimeSealedSize> fields{};
    unsigned long long size = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            fields.data(), &size, nullptr, Bytes(datagram, RealTimeHeaderSize),
            RealTimeSealedSize + RealTimeTagSize, Bytes(datagram), RealTimeHeaderSize,
            Bytes(datagram, BootCounterAt), key.Data()) != 0 ||
        size != RealTimeSealedSize) {
        error = IntegrityText;
        return TOpened::IntegrityFailed;
    }

    TRealTimeEvent decoded;
    decoded.DeviceNo = header.DeviceNo;
    decoded.BootCounter = header.BootCounter;
    decoded.Sequence = header.Sequence;
    const auto byte = [&](int at) { return int(fields[std::size_t(at)]); };
    const auto malformed = [&](const QString& text) {
        sodium_memzero(fields.data(), fields.size());
        error = text;
        return TOpened::Malformed;
    };
    if (!GetText(fields.data(), UserIdAt, RealTimeUserIdLength, decoded.UserID) || decoded.UserID.isEmpty())
        return malformed(QStringLiteral("the sealed user ID field holds no user ID"));
    if (!GetText(fields.data(), UserNameAt, RealTimeUserNameLength, decoded.UserName))
        return malformed(QStringLiteral("the sealed user name field is not NUL-padded text"));
    const QDate date(TerminalFirstYear + byte(ClockAt), byte(ClockAt + 1), byte(ClockAt + 2));
    const QTime time(byte(ClockAt + 3), byte(ClockAt + 4), byte(ClockAt + 5));
    if (!date.isValid() || !time.isValid())
        return malformed(QStringLiteral("sealed clock bytes %1 %2 %3 %4 %5 %6 form no date and time")
                             .arg(byte(ClockAt))
                             .arg(byte(ClockAt + 1))
                             .arg(byte(ClockAt + 2))
                             .arg(byte(ClockAt + 3))
                             .arg(byte(ClockAt + 4))
                             .arg(byte(ClockAt + 5)));
    decoded.Clock = QDateTime(date, time, Qt::UTC);
    decoded.VerifyMode = byte(VerifyModeAt);
    decoded.Action = byte(ActionAt);
    sodium_memzero(fields.data(), fields.size());
    event = decoded;
    return TOpened::Yes;
}

ByteArray TRealTimeEventCodec::EncodeTrust(const TRealTimeTrust& trust)
{
    ByteArray bytes(RealTimeTrustSize);
    std::copy(trust.Key.Data(), trust.Key.Data() + RealTimeKeySize, bytes.begin());
    qToLittleEndian<quint64>(trust.BootCounter, bytes.data() + RealTimeKeySize);
    qToLittleEndian<quint32>(trust.Sequence, bytes.data() + RealTimeKeySize + 8);
    return bytes;
}

bool TRealTimeEventCodec::DecodeTrust(const ByteArray& bytes, TRealTimeTrust& trust, QString& error)
{
    if (bytes.size() != RealTimeTrustSize) {
        error = QStringLiteral("the event key reply holds %1 bytes instead of %2")
                    .arg(bytes.size())
                    .arg(RealTimeTrustSize);
        return false;
    }
    TRealTimeTrust decoded;
    TRealTimeKey::FromBytes(bytes.data(), RealTimeKeySize, decoded.Key);
    decoded.BootCounter = qFromLittleEndian<quint64>(bytes.data() + RealTimeKeySize);
    decoded.Sequence = qFromLittleEndian<quint32>(bytes.data() + RealTimeKeySize + 8);
    if (decoded.BootCounter == 0) {
        error = QStringLiteral("the event key reply names boot 0");
        return false;
    }
    trust = decoded;
    return true;
}

} // namespace Kavrin_Devices_TLB
