#pragma once
// The real-time event datagram a terminal sends for every punch it stores while its "User Real Time
// Log" parameter is on (layout in docs/terminal-protocol.md, "Real-time events"). One encoder and one
// decoder, shared by reader-sim, the monitor window and orvelo-aktar, so no side can disagree about
// an offset.
//
// The datagram carries an HMAC-SHA256 tag keyed with the device password as the login is: a
// datagram forged or altered by anyone who does not know the password fails the tag and is never
// taken for a punch.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace Kavrin_Devices_TLB {

constexpr int RealTimeEventSize = 120;
constexpr int RealTimeTagSize = 32;
constexpr int RealTimeUserIdLength = 8;    // characters
constexpr int RealTimeUserNameLength = 20; // characters

struct TRealTimeEvent
{
    int DeviceNo = 0;
    // Chosen at random each time the terminal starts: sequence numbers count within one run, so a
    // restart is told apart from a replayed datagram.
    quint64 RunId = 0;
    quint32 Sequence = 0; // 1, 2, 3, … within one run
    QString UserID;
    QString UserName; // empty when the terminal knows no name
    QDateTime Clock;  // the terminal's wall-clock reading, held as Qt::UTC like the log records
    int VerifyMode = 0;
    int Action = 0;
};

class TRealTimeEventCodec
{
public:
    // The whole datagram, tag included. Raises EComponentError for a value that does not fit its
    // field (an empty or too long user ID, a name over 20 characters, a clock outside 2000..2255,
    // a code outside 0..255, a device number below 0, sequence 0) instead of cutting it.
    static QByteArray Encode(const TRealTimeEvent& event, const QString& passwordText);

    // Reads the fields without judging the tag (the tag needs the password of the reader the
    // datagram claims to come from, which the device number selects). False with the reason in
    // error for a datagram of the wrong size, kind or version, or with a field out of range.
    static bool Decode(const QByteArray& datagram, TRealTimeEvent& event, QString& error);

    // True when the datagram's tag is the one the password gives; compared in constant time.
    static bool TagValid(const QByteArray& datagram, const QString& passwordText);
};

} // namespace Kavrin_Devices_TLB
