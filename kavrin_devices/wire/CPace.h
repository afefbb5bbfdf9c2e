#pragma once
// The login's key exchange: CPace over ristretto255 with SHA-512 (the CFRG's balanced PAKE), with
// the key confirmation its authors suggest. Both ends hold the same small secret (the device
// password); a run gives both an intermediate session key ISK and tags that prove to each side that
// the other holds the same password. An observer learns nothing to test guesses with offline, and
// an active attacker gets one guess per run.
// Built from libsodium's primitives only; the secrets live in this object and are wiped with it.

#include <QByteArray>

#include <array>
#include <cstddef>

namespace Kavrin_Devices_TLB {

class TCPace
{
public:
    static constexpr int PointSize = 32;
    static constexpr int ScalarSize = 32;
    static constexpr int IskSize = 64;
    static constexpr int TagSize = 64;

    // The program starts the exchange (initiator A), the terminal answers (responder B).
    enum class TRole
    {
        Initiator,
        Responder
    };

    // prependLen(x) and lvCat: lengths in LEB128 before each piece.
    static QByteArray PrependLen(const QByteArray& bytes);
    static QByteArray GeneratorString(const QByteArray& prs, const QByteArray& ci, const QByteArray& sid);
    // The password-derived generator; false only when libsodium cannot map the hash (never for
    // SHA-512 output).
    static bool Generator(const QByteArray& prs, const QByteArray& ci, const QByteArray& sid,
                          std::array<unsigned char, PointSize>& generator);

    // A fresh secret scalar from the system's random source.
    TCPace(TRole role, const QByteArray& prs, const QByteArray& ci, const QByteArray& sid,
           const QByteArray& ownAd);
    // With a given scalar: only for reproducing published known answers.
    TCPace(TRole role, const QByteArray& prs, const QByteArray& ci, const QByteArray& sid,
           const QByteArray& ownAd, const QByteArray& scalar);
    ~TCPace();
    TCPace(const TCPace&) = delete;
    TCPace& operator=(const TCPace&) = delete;

    QByteArray Generator() const;
    QByteArray Share() const;

    // Takes the other side's share and its associated data; false (and the session must end) for a
    // share that does not decode or gives the identity.
    bool Finish(const QByteArray& peerShare, const QByteArray& peerAd);
    bool Finished() const { return m_finished; }

    QByteArray OwnTag() const;
    // Constant time; false before Finish.
    bool PeerTagValid(const QByteArray& tag) const;

    // 64 bytes; only valid after Finish. The caller derives its keys from it and wipes its copies.
    const std::array<unsigned char, IskSize>& Isk() const { return m_isk; }
    // Only for known-answer tests: K never leaves this object otherwise.
    QByteArray SharedSecretForTest() const;

private:
    void Start(const QByteArray& prs, const QByteArray& ci);
    QByteArray Tag(const QByteArray& share, const QByteArray& ad) const;

    TRole m_role;
    QByteArray m_sid;
    QByteArray m_ownAd;
    QByteArray m_peerShare;
    QByteArray m_peerAd;
    std::array<unsigned char, PointSize> m_generator{};
    std::array<unsigned char, ScalarSize> m_scalar{};
    std::array<unsigned char, PointSize> m_share{};
    std::array<unsigned char, PointSize> m_k{};
    std::array<unsigned char, IskSize> m_isk{};
    std::array<unsigned char, 64> m_macKey{};
    bool m_finished = false;
};

// Makes sure libsodium is initialised before its first use; safe from any thread.
void EnsureSodium();

} // namespace Kavrin_Devices_TLB
