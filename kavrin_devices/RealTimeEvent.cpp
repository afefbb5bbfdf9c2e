/*
 * Builds and reads the fixed-size datagram that carries one real-time event, and packs the trust
 * data a terminal hands out for it. Encode checks the event and writes a clear header (start
 * bytes, version, zeroed reserved bytes, device number), a random nonce, the event fields sealed
 * with XChaCha20-Poly1305 using the header as associated data, and a detached crypto_sign
 * signature over everything before it. Open runs the reverse path: DecodeHeader checks the clear
 * part, the seal is opened with the event key, the signature is checked with the public key, and
 * then the fields are parsed. The key classes wipe their bytes when they are destroyed.
 */
#include "kavrin_devices/RealTimeEvent.h"

#include "kavrin_devices/TerminalLayouts.h"

#include <QtEndian>

#include <sodium.h>

namespace Kavrin_Devices_TLB {

namespace {

constexpr char EventMagic[4] = {'K', 'R', 'T', 'E'};
// Written at VersionAt, and DecodeHeader refuses every other value, so any change to the layout
// below needs a new number.
constexpr int Version = 3;
// Clear part: start bytes 0-3, version 4, reserved 5-7, device number 8-11. Then the nonce
// (12-35), the sealed fields (36-111), the tag (112-127) and the signature (128 to the end), as
// the checks below tie them to the shared sizes.
constexpr int VersionAt = 4, ReservedAt = 5, DeviceNoAt = 8, NonceAt = 12, SealedAt = 36, TagAt = 112,
              SignatureAt = 128;
// Offsets inside the sealed part.
constexpr int BootCounterAt = 0, SequenceAt = 8, UserIdAt = 12, UserNameAt = 28, ClockAt = 68,
              VerifyModeAt = 74, ActionAt = 75;
// A change to a size in TerminalLayouts.h that does not match these offsets stops the build
// instead of silently moving fields.
static_assert(DeviceNoAt + 4 == RealTimeHeaderSize && NonceAt == RealTimeHeaderSize);
static_assert(NonceAt + RealTimeNonceSize == SealedAt && SealedAt + RealTimeSealedSize == TagAt);
static_assert(TagAt + RealTimeTagSize == SignatureAt &&
              SignatureAt + RealTimeSignatureSize == RealTimeEventSize);
static_assert(ActionAt + 1 == RealTimeSealedSize);
static_assert(UserNameAt - UserIdAt == 2 * RealTimeUserIdLength);
static_assert(ClockAt - UserNameAt == 2 * RealTimeUserNameLength);
// The key, tag and nonce sizes must be libsodium's XChaCha20-Poly1305 sizes, and the signature
// sizes those of its crypto_sign.
static_assert(RealTimeKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(RealTimeTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(RealTimeNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(RealTimeSignatureSize == crypto_sign_BYTES &&
              RealTimePublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(RealTimeSigningSeedSize == crypto_sign_SEEDBYTES && 64 == crypto_sign_SECRETKEYBYTES);

// One text for a missing key, a failed seal and a failed signature, so the reported error does not
// say which check failed.
const QString IntegrityText = QStringLiteral("the datagram failed its integrity check");

// sodium_init returns 1 when it is already initialised, which passes this test. Only a failure
// (-1) raises.
void NeedSodium()
{
    // Safe to call again and from any thread; only the first call does the work.
    if (sodium_init() < 0)
        throw EComponentError("the cryptography library could not be initialised");
}

// Two little-endian bytes per UTF-16 unit from offset at. Encode has already bounded the length
// and zeroed the array, so the rest of the field stays NUL padding.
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
    // Example: units 'A','B',0,0 give "AB" and true, while 'A',0,'B' gives false. A field of NULs
    // only gives an empty text and true.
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

// libsodium takes unsigned char pointers. This views the QByteArray's bytes from offset at without
// copying them.
const unsigned char* Bytes(const QByteArray& bytes, int at = 0)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
}

} // namespace

// sodium_memzero is used because a plain fill just before the memory is freed may be removed by
// the optimiser.
TRealTimeKey::~TRealTimeKey()
{
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

TRealTimeKey TRealTimeKey::Random()
{
    NeedSodium();
    TRealTimeKey key;
    // NeedSodium ran first, because keygen draws on libsodium's random source.
    crypto_aead_xchacha20poly1305_ietf_keygen(key.m_bytes.data());
    key.m_set = true;
    return key;
}

bool TRealTimeKey::FromBytes(const std::uint8_t* bytes, std::size_t size, TRealTimeKey& key)
{
    // Only an exact-size input is taken. On a wrong size the key is left as it was and false is
    // returned.
    if (size != RealTimeKeySize)
        return false;
    std::copy(bytes, bytes + size, key.m_bytes.begin());
    key.m_set = true;
    return true;
}

bool TRealTimeKey::operator==(const TRealTimeKey& other) const
{
    // An unset key never equals a set one. sodium_memcmp takes the same time wherever the bytes
    // differ.
    return m_set == other.m_set && sodium_memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size()) == 0;
}

TRealTimeSigningKey::~TRealTimeSigningKey()
{
    sodium_memzero(m_seed.data(), m_seed.size());
    sodium_memzero(m_secret.data(), m_secret.size());
}

TRealTimeSigningKey TRealTimeSigningKey::Random()
{
    NeedSodium();
    std::array<std::uint8_t, RealTimeSigningSeedSize> seed;
    randombytes_buf(seed.data(), seed.size());
    TRealTimeSigningKey key;
    FromSeed(seed.data(), seed.size(), key);
    // The local seed is wiped once FromSeed has copied it into the key.
    sodium_memzero(seed.data(), seed.size());
    return key;
}

bool TRealTimeSigningKey::FromSeed(const std::uint8_t* seed, std::size_t size, TRealTimeSigningKey& key)
{
    if (size != RealTimeSigningSeedSize)
        return false;
    NeedSodium();
    std::copy(seed, seed + size, key.m_seed.begin());
    // Derives the public and secret halves from the seed, so the same seed always gives the same
    // pair.
    crypto_sign_seed_keypair(key.m_public.data(), key.m_secret.data(), key.m_seed.data());
    key.m_set = true;
    return true;
}

QByteArray TRealTimeEventCodec::Encode(const TRealTimeEvent& event, const TRealTimeSealKeys& keys)
{
    const TRealTimeKey& key = keys.Key;
    // Throws, so each failed check below ends Encode before any byte of the datagram is built.
    const auto refuse = [](const QString& what) {
        throw EComponentError(QStringLiteral("real-time event: %1").arg(what).toStdString());
    };
    if (!key.IsSet() || !keys.Signer.IsSet())
        refuse(QStringLiteral("no event key or no signing key"));
    if (event.DeviceNo < 0)
        refuse(QStringLiteral("device number %1 is negative").arg(event.DeviceNo));
    // Open treats sequence 0 as malformed, so Encode refuses to produce it.
    if (event.Sequence == 0)
        refuse(QStringLiteral("sequence numbers start at 1"));
    // Sizes are in UTF-16 units. A NUL is refused because GetText ends the text at the first NUL.
    // The user name may be empty; the user ID may not.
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
    // The year is stored as one byte counted from TerminalFirstYear. With the 2000 named in the
    // message, 2024 becomes byte 24. The date and time are taken as the QDateTime holds them,
    // without conversion.
    if (!event.Clock.isValid() || date.year() < TerminalFirstYear || date.year() > TerminalLastYear)
        refuse(QStringLiteral("clock outside the years 2000 to 2255"));
    if (event.VerifyMode < 0 || event.VerifyMode > 255 || event.Action < 0 || event.Action > 255)
        refuse(QStringLiteral("verify mode %1 or action %2 outside 0..255")
                   .arg(event.VerifyMode)
                   .arg(event.Action));
    NeedSodium();

    // Zero-filled, which keeps the reserved bytes 5-7 at 0 as DecodeHeader requires.
    QByteArray bytes(RealTimeEventSize, '\0');
    std::copy(std::begin(EventMagic), std::end(EventMagic), bytes.begin());
    bytes[VersionAt] = char(Version);
    qToLittleEndian<qint32>(event.DeviceNo, bytes.data() + DeviceNoAt);
    unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
    // A fresh nonce for every datagram: 192 random bits never repeat in practice, whatever state
    // the terminal was started from.
    randombytes_buf(out + NonceAt, RealTimeNonceSize);

    // Zero-initialised, so the unused tail of each text field is NUL padding.
    std::array<std::uint8_t, RealTimeSealedSize> fields{};
    qToLittleEndian<quint64>(event.BootCounter, fields.data() + BootCounterAt);
    qToLittleEndian<quint32>(event.Sequence, fields.data() + SequenceAt);
    PutText(fields.data(), UserIdAt, event.UserID);
    PutText(fields.data(), UserNameAt, event.UserName);
    // Year offset, month, day, hour, minute, second, one byte each.
    const int clock[6] = {
        date.year() - TerminalFirstYear, date.month(), date.day(), time.hour(), time.minute(), time.second()};
    for (int i = 0; i < 6; ++i)
        fields[std::size_t(ClockAt + i)] = std::uint8_t(clock[i]);
    fields[VerifyModeAt] = std::uint8_t(event.VerifyMode);
    fields[ActionAt] = std::uint8_t(event.Action);

    unsigned long long sealedSize = 0;
    // Writes the sealed fields followed by the tag from SealedAt. The clear header is bound as
    // associated data, so changing its device number in transit makes the decrypt in Open fail.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + SealedAt, &sealedSize, fields.data(), fields.size(), out,
                                               RealTimeHeaderSize, nullptr, out + NonceAt, key.Data());
    // The plain fields are wiped once they are sealed.
    sodium_memzero(fields.data(), fields.size());
    // The output must be exactly the fields plus the tag. Any other count is refused rather than
    // sent.
    if (sealedSize != RealTimeSealedSize + RealTimeTagSize)
        refuse(QStringLiteral("sealing gave %1 bytes").arg(sealedSize));
    // Signs bytes 0 to SignatureAt-1 (header, nonce, ciphertext and tag) and writes the signature
    // into the last bytes.
    crypto_sign_detached(out + SignatureAt, nullptr, out, SignatureAt, keys.Signer.Secret());
    return bytes;
}

// Needs no key: it checks size, start bytes, version, zero reserved bytes and a non-negative
// device number. It writes header only on true and error only on false.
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
    // Reads the byte as unsigned, so 0xFF reads as 255, not -1.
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
    header = decoded;
    return true;
}

// Malformed for a bad clear part or bad sealed fields, IntegrityFailed for an unset key or a
// failed seal or signature, and Yes otherwise. event is written only on Yes.
TRealTimeEventCodec::TOpened TRealTimeEventCodec::Open(const QByteArray& datagram, const TRealTimeKey& key,
                                                       const TRealTimePublicKey& publicKey,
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
    // The decrypted fields live only in this array, which is wiped on every exit after the
    // decrypt.
    std::array<std::uint8_t, RealTimeSealedSize> fields{};
    unsigned long long size = 0;
    // The seal first (cheap, and it stops whoever cannot log in to the terminal), then the
    // signature that only the terminal can make.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            fields.data(), &size, nullptr, Bytes(datagram, SealedAt), RealTimeSealedSize + RealTimeTagSize,
            Bytes(datagram), RealTimeHeaderSize, Bytes(datagram, NonceAt), key.Data()) != 0 ||
        size != RealTimeSealedSize ||
        crypto_sign_verify_detached(Bytes(datagram, SignatureAt), Bytes(datagram), SignatureAt,
                                    publicKey.data()) != 0) {
        sodium_memzero(fields.data(), fields.size());
        error = IntegrityText;
        return TOpened::IntegrityFailed;
    }

    TRealTimeEvent decoded;
    decoded.DeviceNo = header.DeviceNo;
    decoded.BootCounter = qFromLittleEndian<quint64>(fields.data() + BootCounterAt);
    decoded.Sequence = qFromLittleEndian<quint32>(fields.data() + SequenceAt);
    const auto byte = [&](int at) { return int(fields[std::size_t(at)]); };
    const auto malformed = [&](const QString& text) {
        sodium_memzero(fields.data(), fields.size());
        error = text;
        return TOpened::Malformed;
    };
    if (decoded.Sequence == 0)
        return malformed(QStringLiteral("sequence number 0"));
    // The user ID must be NUL-padded text and not empty. The user name may be empty.
    if (!GetText(fields.data(), UserIdAt, RealTimeUserIdLength, decoded.UserID) || decoded.UserID.isEmpty())
        return malformed(QStringLiteral("the sealed user ID field holds no user ID"));
    if (!GetText(fields.data(), UserNameAt, RealTimeUserNameLength, decoded.UserName))
        return malformed(QStringLiteral("the sealed user name field is not NUL-padded text"));
    // The bytes are taken as they are: month 13 or hour 24 make QDate or QTime invalid, and the
    // datagram is then Malformed.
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
    // Held as UTC, the same way IRecordExt keeps the terminal's wall-clock reading.
    decoded.Clock = QDateTime(date, time, Qt::UTC);
    decoded.VerifyMode = byte(VerifyModeAt);
    decoded.Action = byte(ActionAt);
    sodium_memzero(fields.data(), fields.size());
    // Assigned only after every check, so on any other result event keeps its earlier value.
    event = decoded;
    return TOpened::Yes;
}

ByteArray TRealTimeEventCodec::EncodeTrust(const TRealTimeTrust& trust)
{
    // Event key, public key, then the boot counter (8 bytes) and the sequence (4 bytes),
    // little-endian, written from the start of a vector of RealTimeTrustSize bytes.
    ByteArray bytes(RealTimeTrustSize);
    std::copy(trust.Key.Data(), trust.Key.Data() + RealTimeKeySize, bytes.begin());
    std::copy(trust.PublicKey.begin(), trust.PublicKey.end(), bytes.begin() + RealTimeKeySize);
    constexpr int BootAt = RealTimeKeySize + RealTimePublicKeySize;
    qToLittleEndian<quint64>(trust.BootCounter, bytes.data() + BootAt);
    qToLittleEndian<quint32>(trust.Sequence, bytes.data() + BootAt + 8);
    return bytes;
}

bool TRealTimeEventCodec::DecodeTrust(const ByteArray& bytes, TRealTimeTrust& trust, QString& error)
{
    // Only an exact size is taken. The key part then always has RealTimeKeySize bytes, so the
    // FromBytes call below cannot fail.
    if (bytes.size() != RealTimeTrustSize) {
        error = QStringLiteral("the event key reply holds %1 bytes instead of %2")
                    .arg(bytes.size())
                    .arg(RealTimeTrustSize);
        return false;
    }
    TRealTimeTrust decoded;
    TRealTimeKey::FromBytes(bytes.data(), RealTimeKeySize, decoded.Key);
    std::copy_n(bytes.begin() + RealTimeKeySize, RealTimePublicKeySize, decoded.PublicKey.begin());
    constexpr int BootAt = RealTimeKeySize + RealTimePublicKeySize;
    decoded.BootCounter = qFromLittleEndian<quint64>(bytes.data() + BootAt);
    decoded.Sequence = qFromLittleEndian<quint32>(bytes.data() + BootAt + 8);
    // Boot counter 0 is refused. On false trust keeps its earlier value, because it is assigned
    // only at the end.
    if (decoded.BootCounter == 0) {
        error = QStringLiteral("the event key reply names boot 0");
        return false;
    }
    trust = decoded;
    return true;
}

} // namespace Kavrin_Devices_TLB
