#pragma once
// Users with enrollment data for the user window's tests: made up deterministically, stored on a
// terminal through the link, and read back whole.

#include "device/ByteHelpers.h"
#include "device/TerminalCodes.h"
#include "device/TerminalLink.h"
#include "kavrin_devices/PropertyNumbers.h"

#include <QString>

#include <initializer_list>

// A template whose bytes depend on the user and the finger, so a template at the wrong place shows.
inline ByteArray TestTemplate(int seed)
{
    ByteArray bytes = NewByteArray(FingerprintSize);
    for (int i = 0; i < FingerprintSize; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((seed * 31 + i * 7) % 251 + 1);
    return bytes;
}

// A user record with the given fingers (templates from TestTemplate), password and card.
inline Kavrin_Devices_TLB::IUserExtPtr TestUser(const QString& id, const QString& name, int privilege,
                                                std::initializer_list<int> fingers,
                                                const QString& password = {}, const QString& card = {})
{
    using namespace Kavrin_Devices_TLB;
    IUserExtPtr user = CoUserExt::Create();
    user->UserID = id;
    user->UserName = name;
    user->ExtInfo = QStringLiteral("Kat 2 · %1").arg(id);
    user->Privilege = privilege;
    IEnrollExt& enroll = *user->Enrolls.front();
    enroll.UserID = id;
    ByteArray data = NewByteArray(FingerprintCount * FingerprintSize);
    int mask = 0;
    for (int finger : fingers) {
        mask |= 1 << finger;
        CopyBytes(TestTemplate(id.toInt() * 10 + finger), 0, data, finger * FingerprintSize, FingerprintSize);
    }
    if (!password.isEmpty())
        mask |= 1 << EnrolledKind::Password;
    if (!card.isEmpty())
        mask |= 1 << EnrolledKind::Card;
    enroll.EnrollType = mask;
    enroll.Password = password;
    enroll.CardID = card;
    enroll.SetFingerprintData(data);
    return user;
}

inline bool StoreUser(const TTerminalLink& link, const Kavrin_Devices_TLB::IUserExtPtr& user)
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = NewByteArray(6);
    return link.Connection->SetUserProperty(Kavrin_Devices_TLB::UserProperty::EnrollData, extraProperty,
                                            *user, extraData);
}

// The user as the terminal holds it now, or nullptr when it holds none by that ID.
inline Kavrin_Devices_TLB::IUserExtPtr FetchUser(const TTerminalLink& link, const QString& id)
{
    Kavrin_Devices_TLB::IUserExtPtr user = Kavrin_Devices_TLB::CoUserExt::Create();
    user->UserID = id;
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = NewByteArray(6);
    return link.Connection->GetUserProperty(Kavrin_Devices_TLB::UserProperty::EnrollData, extraProperty,
                                            *user, extraData)
               ? user
               : nullptr;
}
