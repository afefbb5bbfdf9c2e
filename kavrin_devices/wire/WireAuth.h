#pragma once
// The device password as a key: its canonical text, and the HMAC-SHA256 tag keyed with it that the
// real-time event datagrams carry. (The login no longer uses it: see CPace.h and SealedChannel.h.)

#include <QByteArray>
#include <QString>

namespace Kavrin_Devices_TLB {

class TWireAuth
{
public:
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
