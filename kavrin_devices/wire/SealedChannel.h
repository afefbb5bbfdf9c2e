#pragma once
// The sealed frames that follow the login: every payload in both directions travels as
// ChaCha20-Poly1305 (IETF) ciphertext and tag, under a key per direction derived from the login's
// session key, with a nonce from a 64-bit counter per direction and the frame's 4-byte length
// header as associated data. A changed, repeated, reordered, cut or reflected frame therefore
// fails to open, and the session must end: nothing of it may be used.
// The login inputs (session identifier parts, channel identifier, associated data) are fixed here
// too, so the component and reader-sim cannot drift apart.

#include "kavrin_devices/wire/CPace.h"

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <array>
#include <cstdint>

namespace Kavrin_Devices_TLB {

class TWireLogin
{
public:
    static constexpr int SidPartSize = 16;
    // SidPartSize bytes from libsodium's random source.
    static QByteArray NewSidPart();
    // CPace's password input: UTF-8 of the password's canonical decimal text.
    static QByteArray PasswordInput(const QString& passwordText);
    // CPace's channel identifier: lv_cat("kavrin-terminal", protocol version, device number), both
    // numbers as decimal ASCII.
    static QByteArray ChannelIdentifier(int version, int deviceNo);
    static QByteArray ProgramAd();  // "program"
    static QByteArray TerminalAd(); // "terminal"
};

class TSealedChannel
{
public:
    static constexpr int KeySize = 32;
    static constexpr int TagSize = 16;
    static constexpr int NonceSize = 12;

    enum class TSide
    {
        Program,
        Terminal
    };

    TSealedChannel() = default;
    ~TSealedChannel();
    TSealedChannel(const TSealedChannel&) = delete;
    TSealedChannel& operator=(const TSealedChannel&) = delete;

    // Derives both directions' keys from the session key; counters start at 0.
    void Start(const std::array<unsigned char, TCPace::IskSize>& isk, TSide side);
    bool IsOn() const { return m_on; }
    void Stop();

    // The body of the next outgoing frame (ciphertext and tag); its header is
    // TFrameBuffer::Header(body size). Empty when the send counter is spent.
    QByteArray Seal(const QByteArray& payload);
    // Opens an incoming frame body in place; plainSize is the payload's length at the body's
    // start. False when the frame fails its integrity check (the receive counter does not move).
    bool Open(unsigned char* body, std::size_t size, std::size_t& plainSize);
    bool Open(QByteArray& body);

    // Open for a frame body that is still arriving: each Arrived deciphers in place what has come
    // (all but the tag, which comes last) and Finish checks the tag once the whole body is in, with
    // Open's result. What Arrived deciphered is not known to be genuine until Finish is true: nothing
    // made of it may be used before, nor at all after a false Finish (the receive counter does not
    // move then). The channel must outlive the opening, and open no other frame meanwhile.
    class TOpening
    {
    public:
        TOpening(TSealedChannel& channel, unsigned char* body, std::size_t size);
        ~TOpening();
        TOpening(const TOpening&) = delete;
        TOpening& operator=(const TOpening&) = delete;

        // `received` bytes of the body are in; returns how many at its start are deciphered.
        std::size_t Arrived(std::size_t received);
        // The whole body is in; plainSize as Open gives it.
        bool Finish(std::size_t& plainSize);

    private:
        TSealedChannel& m_channel;
        unsigned char* m_body;
        std::size_t m_size;
        std::size_t m_deciphered = 0;
        bool m_usable = false;
        unsigned char m_nonce[NonceSize] = {};
        crypto_onetimeauth_poly1305_state m_mac{};
    };

    // The key of one direction, for tests of the key schedule.
    static std::array<unsigned char, KeySize>
    DirectionKey(const std::array<unsigned char, TCPace::IskSize>& isk, const char* label);

private:
    static void Nonce(std::uint64_t counter, unsigned char* nonce);

    std::array<unsigned char, KeySize> m_sendKey{};
    std::array<unsigned char, KeySize> m_receiveKey{};
    std::uint64_t m_sent = 0;
    std::uint64_t m_received = 0;
    bool m_on = false;
};

} // namespace Kavrin_Devices_TLB
