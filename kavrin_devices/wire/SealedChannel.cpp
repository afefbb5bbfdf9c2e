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

bool TSealedChannel::Open(QByteArray& body)
{
    std::size_t plainSize = 0;
    if (!Open(reinterpret_cast<unsigned char*>(body.data()), std::size_t(body.size()), plainSize))
        return false;
    body.truncate(qsizetype(plainSize));
    return true;
}

} // namespace Kavrin_Devices_TLB
