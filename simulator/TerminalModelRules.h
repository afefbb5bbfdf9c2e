#pragma once
// What the simulated terminal holds its data to, shared by its units: the request handling of
// TTerminalModel (TerminalModel.cpp) and of its users, TTerminalUsers (TerminalUsers.cpp), the
// seeding (TerminalModelSeed.cpp) and the state file (TerminalState.cpp); defined in
// TerminalModelRules.cpp. The texts, digits, user IDs, privileges and clocks it accepts, the
// management-log codes a registration leaves and the replies of the request handlers. For
// reader-sim's own units only.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/TerminalLayouts.h"
#include "simulator/TerminalCall.h"

#include <QDateTime>
#include <QString>
#include <QtEndian>

#include <array>
#include <cstdint>

namespace TerminalModelRules {

// Management-log codes of the registrations.
constexpr int OpRegisterUser = 1;
constexpr int OpRegisterSuper = 2;
constexpr int OpRegisterEnroll = 3;
constexpr int OpRegisterView = 4;

// The administrator a change made through the protocol is recorded under.
inline const QString SoftwareAdminId = QStringLiteral("0");

// A terminal clock: year - 2000, month, day, hour, minute, second.
using ClockBytes = std::array<std::uint8_t, Kavrin_Devices_TLB::RecordClockSize>;

// UTF-16LE bytes of a text, as the tools' TextToBytes makes them.
Kavrin_Devices_TLB::ByteArray TextBytes(const QString& text);
// UTF-16LE text as the tools' TextToBytes makes it; the text ends at its first NUL. An odd length
// is not text.
bool BytesText(const Kavrin_Devices_TLB::ByteArray& bytes, QString& text);
// One to maxLength decimal digits.
bool IsDigits(const QString& text, int maxLength);
// A user ID a record can carry: not empty, not the all-users ID (AllUsersId), at most 8
// characters, no NUL.
bool ValidUserId(const QString& id);
// One of the five privilege values.
bool ValidPrivilege(int privilege);
// The management-log code of registering a user of this privilege.
int RegistrationOperation(int privilege);
// Six clock bytes that form a date and a time.
bool ValidClockBytes(const std::uint8_t* at);
// The host's local wall clock to the second, held as a reading without zone like the terminal's.
QDateTime HostWallClock();

// The replies of the request handlers.
inline TCallReply Fail()
{
    return {};
}

inline TCallReply Done()
{
    TCallReply reply;
    reply.ok = true;
    return reply;
}

inline TCallReply Reply(Kavrin_Devices_TLB::ByteArray bytes)
{
    TCallReply reply;
    reply.ok = true;
    reply.extraData = std::move(bytes);
    return reply;
}

inline bool ReadNumber(const Kavrin_Devices_TLB::ByteArray& bytes, std::size_t offset, qint32& value)
{
    if (bytes.size() < offset + Kavrin_Devices_TLB::NumberSize) {
        return false;
    }
    value = qFromLittleEndian<qint32>(bytes.data() + offset);
    return true;
}

} // namespace TerminalModelRules
