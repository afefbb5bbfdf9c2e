#include "kavrin_devices/wire/SealedChannel.h"

#include "kavrin_devices/wire/FrameBuffer.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Kavrin_Devices_TLB {

namespace {

// HKDF-Expand labels, one per direction, so a frame reflected back to its sender never opens.
constexpr const char* ProgramToTerminal = "kavrin-terminal frames program to terminal";
constexpr const char* TerminalToProgram = "kavrin-terminal frames terminal to program";

// Poly1305's input of the construction pads the associated data and the ciphertext each to a
// multiple of 16 bytes with zeros.
void PadTo16(crypto_onetimeauth_poly1305_state* mac, std::size_t length)
{
    static const unsigned char zeros[16] = {};
    crypto_onetimeauth_poly1305_update(mac, zeros, (16 - length % 16) % 16);
}

} // namespace

QByteArray TWireLogin::NewSidPart()
{
    EnsureSodium();
    QByteArray part(SidPartSize, Qt::Uninitialized);
    randombytes_buf(part.data(), std::size_t(part.size()));
    return part;
}

QByteArray TWireLogin::PasswordInput(const QString& passwordText)
{
    // A number is written in plain decimal ("007" and " 7 " both become "7", matching a terminal that
    // stores the number); any other text stays as given.
    bool ok = false;
    const qlonglong number = passwordText.trimmed().toLongLong(&ok);
    return (ok ? QString::number(number) : passwordText).toUtf8();
}

QByteArray TWireLogin::ChannelIdentifier(int version, int deviceNo)
{
    return TCPace::PrependLen(QByteArrayLiteral("kavrin-terminal")) +
           TCPace::PrependLen(QByteArray::number(version)) + TCPace::PrependLen(QByteArray::number(deviceNo));
}

QByteArray TWireLogin::ProgramAd()
{
    return QByteArrayLiteral("program");
}

QByteArray TWireLogin::TerminalAd()
{
    return QByteArrayLiteral("terminal");
}

TSealedChannel::~TSealedChannel()
{
    Stop();
}

std::array<unsigned char, TSealedChannel::KeySize>
TSealedChannel::DirectionKey(const std::array<unsigned char, TCPace::IskSize>& isk, const char* label)
{
    // HKDF-Expand (RFC 5869) with SHA-512, one block: HMAC(ISK, label || 0x01), first 32 bytes.
    EnsureSodium();
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, isk.data(), isk.size());
    crypto_auth_hmacsha512_update(&state, reinterpret_cast<const unsigned char*>(label), std::strlen(label));
    const unsigned char counter = 1;
    crypto_auth_hmacsha512_update(&state, &counter, 1);
    unsigned char block[crypto_auth_hmacsha512_BYTES];
    crypto_auth_hmacsha512_final(&state, block);
    std::array<unsigned char, KeySize> key;
    std::copy_n(block, KeySize, key.data());
    sodium_memzero(block, sizeof block);
    sodium_memzero(&state, sizeof state);
    return key;
}

void TSealedChannel::Start(const std::array<unsigned char, TCPace::IskSize>& isk, TSide side)
{
    const bool program = side == TSide::Program;
    m_sendKey = DirectionKey(isk, program ? ProgramToTerminal : TerminalToProgram);
    m_receiveKey = DirectionKey(isk, program ? TerminalToProgram : ProgramToTerminal);
    m_sent = 0;
    m_received = 0;
    m_on = true;
}

void TSealedChannel::Stop()
{
    sodium_memzero(m_sendKey.data(), m_sendKey.size());
    sodium_memzero(m_receiveKey.data(), m_receiveKey.size());
    m_on = false;
}

void TSealedChannel::Nonce(std::uint64_t counter, unsigned char* nonce)
{
    // Bytes 0-7: the counter, little-endian; bytes 8-11: zero.
    for (int i = 0; i < NonceSize; ++i)
        nonce[i] = i < 8 ? static_cast<unsigned char>(counter >> (8 * i)) : 0;
}

QByteArray TSealedChannel::Seal(const QByteArray& payload)
{
    // A counter is never used twice under one key; a session that used them all ends instead.
    if (!m_on || m_sent == std::numeric_limits<std::uint64_t>::max())
        return QByteArray();
    QByteArray body(payload.size() + TagSize, Qt::Uninitialized);
    const QByteArray header = TFrameBuffer::Header(std::uint32_t(body.size()));
    unsigned char nonce[NonceSize];
    Nonce(m_sent++, nonce);
    unsigned long long sealedSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(body.data()), &sealedSize,
                                              reinterpret_cast<const unsigned char*>(payload.constData()),
                                              std::size_t(payload.size()),
                                              reinterpret_cast<const unsigned char*>(header.constData()),
                                              std::size_t(header.size()), nullptr, nonce, m_sendKey.data());
    return body;
}

bool TSealedChannel::Open(unsigned char* body, std::size_t size, std::size_t& plainSize)
{
    plainSize = 0;
    if (!m_on || size < std::size_t(TagSize) || size > TFrameBuffer::MaxFrameSize ||
        m_received == std::numeric_limits<std::uint64_t>::max())
        return false;
    const QByteArray header = TFrameBuffer::Header(std::uint32_t(size));
    unsigned char nonce[NonceSize];
    Nonce(m_received, nonce);
    unsigned long long openedSize = 0;
    // In place: libsodium checks the tag before it writes any plaintext.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(body, &openedSize, nullptr, body, size,
                                                  reinterpret_cast<const unsigned char*>(header.constData()),
                                                  std::size_t(header.size()), nonce,
                                                  m_receiveKey.data()) != 0)
        return false;
    ++m_received;
    plainSize = std::size_t(openedSize);
    return true;
}

// The construction of crypto_aead_chacha20poly1305_ietf (RFC 8439, 2.8) in steps, from libsodium's
// ChaCha20 and Poly1305: the one-time key is the first 32 bytes of key stream block 0, the
// ciphertext is deciphered from block 1 on, and the tag is Poly1305 over the associated data, the
// ciphertext (each padded to 16 bytes) and their two lengths as 64-bit little-endian numbers.
TSealedChannel::TOpening::TOpening(TSealedChannel& channel, unsigned char* body, std::size_t size)
    : m_channel(channel), m_body(body), m_size(size)
{
    if (!channel.m_on || size < std::size_t(TagSize) || size > TFrameBuffer::MaxFrameSize ||
        channel.m_received == std::numeric_limits<std::uint64_t>::max())
        return;
    m_usable = true;
    Nonce(channel.m_received, m_nonce);
    unsigned char block0[64];
    crypto_stream_chacha20_ietf(block0, sizeof block0, m_nonce, channel.m_receiveKey.data());
    crypto_onetimeauth_poly1305_init(&m_mac, block0);
    sodium_memzero(block0, sizeof block0);
    const QByteArray header = TFrameBuffer::Header(std::uint32_t(size));
    crypto_onetimeauth_poly1305_update(&m_mac, reinterpret_cast<const unsigned char*>(header.constData()),
                                       std::size_t(header.size()));
    PadTo16(&m_mac, std::size_t(header.size()));
}

TSealedChannel::TOpening::~TOpening()
{
    sodium_memzero(&m_mac, sizeof m_mac);
}

std::size_t TSealedChannel::TOpening::Arrived(std::size_t received)
{
    constexpr std::size_t BlockSize = 64;
    if (!m_usable)
        return 0;
    const std::size_t cipherSize = m_size - TagSize;
    const std::size_t in = std::min(received, cipherSize);
    // Whole key stream blocks only, until the last piece of the ciphertext is in.
    const std::size_t upTo = in == cipherSize ? in : in - in % BlockSize;
    if (upTo <= m_deciphered)
        return m_deciphered;
    unsigned char* const from = m_body + m_deciphered;
    const std::size_t length = upTo - m_deciphered;
    // The tag covers the ciphertext, so it is taken before the bytes are deciphered where they lie.
    crypto_onetimeauth_poly1305_update(&m_mac, from, length);
    crypto_stream_chacha20_ietf_xor_ic(from, from, length, m_nonce,
                                       std::uint32_t(1 + m_deciphered / BlockSize),
                                       m_channel.m_receiveKey.data());
    m_deciphered = upTo;
    return m_deciphered;
}

bool TSealedChannel::TOpening::Finish(std::size_t& plainSize)
{
    plainSize = 0;
    if (!m_usable || Arrived(m_size) != m_size - TagSize)
        return false;
    m_usable = false;
    const std::size_t cipherSize = m_size - TagSize;
    PadTo16(&m_mac, cipherSize);
    unsigned char lengths[16];
    const std::uint64_t adSize = TFrameBuffer::HeaderSize;
    for (int i = 0; i < 8; ++i) {
        lengths[i] = static_cast<unsigned char>(adSize >> (8 * i));
        lengths[8 + i] = static_cast<unsigned char>(std::uint64_t(cipherSize) >> (8 * i));
    }
    crypto_onetimeauth_poly1305_update(&m_mac, lengths, sizeof lengths);
    unsigned char tag[TagSize];
    crypto_onetimeauth_poly1305_final(&m_mac, tag);
    if (crypto_verify_16(tag, m_body + cipherSize) != 0)
        return false;
    ++m_channel.m_received;
    plainSize = cipherSize;
    return true;
}

bool TSealedChannel::Open(QByteArray& body)
{
    std::size_t plainSize = 0;
    if (!Open(reinterpret_cast<unsigned char*>(body.data()), std::size_t(body.size()), plainSize))
        return false;
    body.truncate(qsizetype(plainSize));
    return true;
}

} // namespace Kavrin_Devices_TLB
