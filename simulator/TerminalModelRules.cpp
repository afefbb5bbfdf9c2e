// The checks and conversions the units of the simulated terminal share.
#include "simulator/TerminalModelRules.h"

#include "kavrin_devices/PropertyNumbers.h"
#include "simulator/TerminalUsers.h"

#include <QDate>
#include <QTime>
#include <QtEndian>

#include <algorithm>

using namespace Kavrin_Devices_TLB;

namespace TerminalModelRules {

// Two little-endian bytes per UTF-16 unit, with no terminator added: "A1" becomes 41 00 31 00.
ByteArray TextBytes(const QString& text)
{
    ByteArray bytes(static_cast<std::size_t>(text.size()) * 2);
    for (int i = 0; i < text.size(); ++i) {
        qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + 2 * i);
    }
    return bytes;
}

bool BytesText(const ByteArray& bytes, QString& text)
{
    // An odd length returns false before the clear, so the caller's text is left untouched.
    if (bytes.size() % 2 != 0) {
        return false;
    }
    text.clear();
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char16_t c = qFromLittleEndian<quint16>(bytes.data() + i);
        // Whatever follows the first zero unit is ignored, so zero padding after the text is
        // allowed.
        if (c == 0) {
            break;
        }
        text.append(QChar(c));
    }
    return true;
}

bool IsDigits(const QString& text, int maxLength)
{
    if (text.isEmpty() || text.size() > maxLength) {
        return false;
    }
    // Only ASCII 0..9 pass, so other Unicode digits are refused.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool ValidUserId(const QString& id)
{
    return !id.isEmpty() && id.size() <= TTerminalUsers::MaxUserIdLength && id != QLatin1String(AllUsersId) &&
           !id.contains(QChar(0));
}

bool ValidPrivilege(int privilege)
{
    return privilege == PrivilegeValue::General || privilege == PrivilegeValue::Super ||
           privilege == PrivilegeValue::Enroll || privilege == PrivilegeValue::View ||
           privilege == PrivilegeValue::Customer;
}

int RegistrationOperation(int privilege)
{
    switch (privilege) {
    case PrivilegeValue::Super:
        return OpRegisterSuper;
    case PrivilegeValue::Enroll:
        return OpRegisterEnroll;
    case PrivilegeValue::View:
        return OpRegisterView;
    // General and Customer, and any other value, record as an ordinary user registration.
    default:
        return OpRegisterUser;
    }
}

bool ValidClockBytes(const std::uint8_t* at)
{
    // The first byte is years after TerminalFirstYear; QDate and QTime reject values such as day
    // 30 in February or hour 24. Six bytes must be readable at `at`.
    return QDate(TerminalFirstYear + at[0], at[1], at[2]).isValid() && QTime(at[3], at[4], at[5]).isValid();
}

QDateTime HostWallClock()
{
    const QDateTime local = QDateTime::currentDateTime();
    const QTime time = local.time();
    // Milliseconds are dropped and the local reading is only labelled UTC, not converted: local
    // 14:05:09.750 becomes 14:05:09.
    return QDateTime(local.date(), QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
}

} // namespace TerminalModelRules
