/*
 * Computes and checks the password-keyed HMAC-SHA256 tag: Proof hashes a nonce and the device
 * number under the password's UTF-8 bytes, ProofsEqual compares two tags, and CanonicalPassword
 * normalises numeric password text.
 */
#include "kavrin_devices/wire/WireAuth.h"

#include <QMessageAuthenticationCode>

#include <cstdint>

namespace Kavrin_Devices_TLB {

QByteArray TWireAuth::Proof(const QString& passwordText, const QByteArray& nonce, int deviceNo)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, passwordText.toUtf8());
    mac.addData(nonce);
    mac.addData(QByteArray::number(deviceNo));
    return mac.result();
}

bool TWireAuth::ProofsEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // XORs from every position are ORed together, so the loop always runs the full length rather
    // than stopping at the first mismatch.
    std::uint8_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= std::uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

QString TWireAuth::CanonicalPassword(const QString& passwordText)
{
    bool ok = false;
    // For example, " 007 " parses to 7 and becomes "7"; non-numeric text is returned untrimmed.
    const qlonglong number = passwordText.trimmed().toLongLong(&ok);
    return ok ? QString::number(number) : passwordText;
}

} // namespace Kavrin_Devices_TLB
