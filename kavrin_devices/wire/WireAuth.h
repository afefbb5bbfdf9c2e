#pragma once
// Challenge–response login of the terminal protocol. The terminal sends a fresh random nonce; the
// client answers with HMAC-SHA256 keyed by the device password over the nonce and the device
// number, so the password itself never crosses the network and an overheard answer is worthless
// for the next session.

#include <QByteArray>
#include <QString>

namespace Kavrin_Devices_TLB {

class TWireAuth
{
public:
    // WireNonceSize bytes from the system's cryptographic random source.
    static QByteArray NewNonce();
    // HMAC-SHA256(key = UTF-8 of the password's decimal text, message = nonce followed by the
    // UTF-8 of the device number's decimal text).
    static QByteArray Proof(const QString& passwordText, const QByteArray& nonce, int deviceNo);
    // Compares in time that does not depend on where the proofs differ.
    static bool ProofsEqual(const QByteArray& a, const QByteArray& b);
    // The device password as the key text: a number is written in plain decimal ("007" and " 7 "
    // both become "7", matching a terminal that stores the number); any other text stays as given.
    static QString CanonicalPassword(const QString& passwordText);
};

} // namespace Kavrin_Devices_TLB
