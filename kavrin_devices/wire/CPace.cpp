/*
 * Runs CPace on libsodium's ristretto255 and SHA-512 primitives. A generator point is hashed from
 * the length-prefixed password, channel identifier and session id. The constructor picks or takes
 * a secret scalar and multiplies the generator by it to form the public share. Finish multiplies
 * the peer's share by the scalar to get K, then hashes K, the session id and both shares with
 * their associated data, in initiator-then-responder order, into ISK, and derives a MAC key from
 * ISK. OwnTag and PeerTagValid work only after a successful Finish, tracked by m_finished.
 */
#include "kavrin_devices/wire/CPace.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace Kavrin_Devices_TLB {

namespace {

// Both ends must use these exact bytes; any difference changes the generator, ISK and MAC key, so
// the tags would not match.
const QByteArray Dsi = QByteArrayLiteral("CPaceRistretto255");
const QByteArray DsiIsk = QByteArrayLiteral("CPaceRistretto255_ISK");
const QByteArray MacLabel = QByteArrayLiteral("CPaceMac");
// The hash input block of SHA-512; the generator string pads the password's block up to it.
constexpr qsizetype HashBlockSize = 128;

const unsigned char* SodiumBytes(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

QByteArray FromArray(const unsigned char* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Wipes a temporary that held secret material before it is released.
void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

} // namespace

// If sodium_init fails, the exception leaves the once_flag unset, so the next call tries again.
void EnsureSodium()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
    });
}

// LEB128 length prefix, seven bits per byte with the lowest first and the high bit set while more
// follow. For example, 300 gives 0xAC 0x02. The do-while makes an empty input still get one 0x00
// byte.
QByteArray TCPace::PrependLen(const QByteArray& bytes)
{
    QByteArray out;
    std::size_t length = std::size_t(bytes.size());
    do {
        unsigned char byte = length & 0x7f;
        length >>= 7;
        if (length > 0)
            byte |= 0x80;
        out.append(char(byte));
    } while (length > 0);
    out.append(bytes);
    return out;
}

QByteArray TCPace::GeneratorString(const QByteArray& prs, const QByteArray& ci, const QByteArray& sid)
{
    const QByteArray lenPrs = PrependLen(prs);
    const QByteArray lenDsi = PrependLen(Dsi);
    // Pads the password's part up to one SHA-512 block. An 8-byte password gives lenPrs 9; the
    // 17-byte Dsi gives lenDsi 18, so zpad = 128 − 9 − 18 − 1 = 100, where the 1 is zpad's own
    // length byte. A long password clamps zpad to 0.
    const qsizetype zpad = std::max<qsizetype>(0, HashBlockSize - lenPrs.size() - lenDsi.size() - 1);
    return lenDsi + lenPrs + PrependLen(QByteArray(zpad, '\0')) + PrependLen(ci) + PrependLen(sid);
}

bool TCPace::Generator(const QByteArray& prs, const QByteArray& ci, const QByteArray& sid,
                       std::array<unsigned char, PointSize>& generator)
{
    EnsureSodium();
    QByteArray text = GeneratorString(prs, ci, sid);
    unsigned char hash[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(hash, SodiumBytes(text), std::size_t(text.size()));
    // The hashed text contains the password, so it is zeroed as soon as the hash exists.
    Wipe(text);
    const bool ok = crypto_core_ristretto255_from_hash(generator.data(), hash) == 0;
    sodium_memzero(hash, sizeof hash);
    return ok;
}

TCPace::TCPace(TRole role, const QByteArray& prs, const QByteArray& ci, const QByteArray& sid,
               const QByteArray& ownAd)
    : m_role(role), m_sid(sid), m_ownAd(ownAd)
{
    EnsureSodium();
    crypto_core_ristretto255_scalar_random(m_scalar.data());
    Start(prs, ci);
}

TCPace::TCPace(TRole role, const QByteArray& prs, const QByteArray& ci, const QByteArray& sid,
               const QByteArray& ownAd, const QByteArray& scalar)
    : m_role(role), m_sid(sid), m_ownAd(ownAd)
{
    EnsureSodium();
    if (scalar.size() != ScalarSize)
        throw std::invalid_argument("a CPace scalar has 32 bytes");
    // The exact 32 bytes are used as given, so a fixed scalar reproduces the same share for the
    // same inputs.
    std::copy_n(SodiumBytes(scalar), ScalarSize, m_scalar.data());
    Start(prs, ci);
}

TCPace::~TCPace()
{
    sodium_memzero(m_scalar.data(), m_scalar.size());
    sodium_memzero(m_k.data(), m_k.size());
    sodium_memzero(m_isk.data(), m_isk.size());
    sodium_memzero(m_macKey.data(), m_macKey.size());
    sodium_memzero(m_generator.data(), m_generator.size());
}

void TCPace::Start(const QByteArray& prs, const QByteArray& ci)
{
    // The exception keeps an object without a usable share from ever being constructed.
    if (!Generator(prs, ci, m_sid, m_generator) ||
        crypto_scalarmult_ristretto255(m_share.data(), m_scalar.data(), m_generator.data()) != 0)
        throw std::runtime_error("CPace: no public share for this generator");
}

QByteArray TCPace::Generator() const
{
    return FromArray(m_generator.data(), m_generator.size());
}

QByteArray TCPace::Share() const
{
    return FromArray(m_share.data(), m_share.size());
}

bool TCPace::Finish(const QByteArray& peerShare, const QByteArray& peerAd)
{
    // Cleared first, so a failed call leaves OwnTag empty and PeerTagValid false even after an
    // earlier success.
    m_finished = false;
    if (peerShare.size() != PointSize)
        return false;
    // Refuses a share that does not decode and a product that is the identity (an all-zero or
    // small-order share would otherwise fix K without the password).
    if (crypto_scalarmult_ristretto255(m_k.data(), m_scalar.data(), SodiumBytes(peerShare)) != 0)
        return false;
    m_peerShare = peerShare;
    m_peerAd = peerAd;

    const bool initiator = m_role == TRole::Initiator;
    const QByteArray ownShare = Share();
    // Both ends hash the initiator's share and data first, whichever role this side holds, so
    // their transcripts match.
    const QByteArray& ya = initiator ? ownShare : m_peerShare;
    const QByteArray& adA = initiator ? m_ownAd : m_peerAd;
    const QByteArray& yb = initiator ? m_peerShare : ownShare;
    const QByteArray& adB = initiator ? m_peerAd : m_ownAd;

    // ISK = SHA-512(lv(DsiIsk) ‖ lv(sid) ‖ lv(K) ‖ lv(ya) ‖ lv(adA) ‖ lv(yb) ‖ lv(adB)). The
    // prefix carries K, so it is wiped once hashed.
    QByteArray prefix =
        PrependLen(DsiIsk) + PrependLen(m_sid) + PrependLen(FromArray(m_k.data(), m_k.size()));
    const QByteArray transcript = PrependLen(ya) + PrependLen(adA) + PrependLen(yb) + PrependLen(adB);
    crypto_hash_sha512_state hash;
    crypto_hash_sha512_init(&hash);
    crypto_hash_sha512_update(&hash, SodiumBytes(prefix), std::size_t(prefix.size()));
    crypto_hash_sha512_update(&hash, SodiumBytes(transcript), std::size_t(transcript.size()));
    crypto_hash_sha512_final(&hash, m_isk.data());
    Wipe(prefix);

    // MAC key = SHA-512(MacLabel ‖ sid ‖ ISK), without length prefixes, filling all 64 bytes of
    // m_macKey.
    crypto_hash_sha512_init(&hash);
    crypto_hash_sha512_update(&hash, SodiumBytes(MacLabel), std::size_t(MacLabel.size()));
    crypto_hash_sha512_update(&hash, SodiumBytes(m_sid), std::size_t(m_sid.size()));
    crypto_hash_sha512_update(&hash, m_isk.data(), m_isk.size());
    crypto_hash_sha512_final(&hash, m_macKey.data());
    sodium_memzero(&hash, sizeof hash);
    m_finished = true;
    return true;
}

QByteArray TCPace::Tag(const QByteArray& share, const QByteArray& ad) const
{
    // HMAC-SHA-512 under the MAC key over lv(share) ‖ lv(ad). Each side tags its own share, and
    // checks the peer's tag by recomputing it over the peer's values.
    const QByteArray message = PrependLen(share) + PrependLen(ad);
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, m_macKey.data(), m_macKey.size());
    crypto_auth_hmacsha512_update(&state, SodiumBytes(message), std::size_t(message.size()));
    QByteArray tag(TagSize, Qt::Uninitialized);
    crypto_auth_hmacsha512_final(&state, reinterpret_cast<unsigned char*>(tag.data()));
    sodium_memzero(&state, sizeof state);
    return tag;
}

QByteArray TCPace::OwnTag() const
{
    return m_finished ? Tag(Share(), m_ownAd) : QByteArray();
}

bool TCPace::PeerTagValid(const QByteArray& tag) const
{
    if (!m_finished || tag.size() != TagSize)
        return false;
    const QByteArray expected = Tag(m_peerShare, m_peerAd);
    // sodium_memcmp takes the same time wherever the bytes differ.
    return sodium_memcmp(expected.constData(), tag.constData(), TagSize) == 0;
}

QByteArray TCPace::SharedSecretForTest() const
{
    return FromArray(m_k.data(), m_k.size());
}

} // namespace Kavrin_Devices_TLB
