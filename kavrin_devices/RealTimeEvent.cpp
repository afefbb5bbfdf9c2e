#include "kavrin_devices/RealTimeEvent.h"

#include "kavrin_devices/wire/WireAuth.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace Kavrin_Devices_TLB {

namespace {

constexpr char Magic[4] = {'K', 'R', 'T', 'E'};
constexpr int Version = 1;
constexpr int VersionAt = 4, ReservedAt = 5, DeviceNoAt = 8, RunIdAt = 12, SequenceAt = 20, UserIdAt = 24,
              UserNameAt = 40, ClockAt = 80, VerifyModeAt = 86, ActionAt = 87, TagAt = 88;
static_assert(TagAt + RealTimeTagSize == RealTimeEventSize);
static_assert(UserNameAt - UserIdAt == 2 * RealTimeUserIdLength);
static_assert(ClockAt - UserNameAt == 2 * RealTimeUserNameLength);

QByteArray Tag(const QByteArray& datagram, const QString& passwordText)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256,
                                   TWireAuth::CanonicalPassword(passwordText).toUtf8());
    mac.addData(datagram.constData(), TagAt);
    return mac.result();
}

void PutText(QByteArray& bytes, int at, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + at + 2 * i);
}

// UTF-16LE, NUL-padded: the text ends at its first NUL and only NULs may follow it.
bool GetText(const QByteArray& bytes, int at, int length, QString& text)
{
    text.clear();
    bool ended = false;
    for (int i = 0; i < length; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(bytes.constData() + at + 2 * i);
        if (unit == 0) {
            ended = true;
        } else if (ended) {
            return false;
        } else {
            text.append(QChar(unit));
        }
    }
    return true;
}

} // namespace

QByteArray TRealTimeEventCodec::Encode(const TRealTimeEvent& event, const QString& passwordText)
{
    const auto refuse = [](const QString& what) {
        throw EComponentError(QStringLiteral("real-time event: %1").arg(what).toStdString());
    };
    if (event.DeviceNo < 0)
        refuse(QStringLiteral("device number %1 is negative").arg(event.DeviceNo));
    if (event.Sequence == 0)
        refuse(QStringLiteral("sequence numbers start at 1"));
    if (event.UserID.isEmpty() || event.UserID.size() > RealTimeUserIdLength ||
        event.UserID.contains(QChar(0)))
        refuse(QStringLiteral("user ID \"%1\" does not fit 1 to %2 characters")
                   .arg(event.UserID)
                   .arg(RealTimeUserIdLength));
    if (event.UserName.size() > RealTimeUserNameLength || event.UserName.contains(QChar(0)))
        refuse(QStringLiteral("user name \"%1\" does not fit %2 characters")
                   .arg(event.UserName)
                   .arg(RealTimeUserNameLength));
    const QDate date = event.Clock.date();
    const QTime time = event.Clock.time();
    if (!event.Clock.isValid() || date.year() < 2000 || date.year() > 2255)
        refuse(QStringLiteral("clock outside the years 2000 to 2255"));
    if (event.VerifyMode < 0 || event.VerifyMode > 255 || event.Action < 0 || event.Action > 255)
        refuse(QStringLiteral("verify mode %1 or action %2 outside 0..255")
                   .arg(event.VerifyMode)
                   .arg(event.Action));

    QByteArray bytes(RealTimeEventSize, '\0');
    std::copy(std::begin(Magic), std::end(Magic), bytes.begin());
    bytes[VersionAt] = char(Version);
    qToLittleEndian<qint32>(event.DeviceNo, bytes.data() + DeviceNoAt);
    qToLittleEndian<quint64>(event.RunId, bytes.data() + RunIdAt);
    qToLittleEndian<quint32>(event.Sequence, bytes.data() + SequenceAt);
    PutText(bytes, UserIdAt, event.UserID);
    PutText(bytes, UserNameAt, event.UserName);
    const int clock[6] = {date.year() - 2000, date.month(),  date.day(),
                          time.hour(),        time.minute(), time.second()};
    for (int i = 0; i < 6; ++i)
        bytes[ClockAt + i] = char(clock[i]);
    bytes[VerifyModeAt] = char(event.VerifyMode);
    bytes[ActionAt] = char(event.Action);
    bytes.replace(TagAt, RealTimeTagSize, Tag(bytes, passwordText));
    return bytes;
}

bool TRealTimeEventCodec::Decode(const QByteArray& datagram, TRealTimeEvent& event, QString& error)
{
    if (datagram.size() != RealTimeEventSize) {
        error = QStringLiteral("%1 bytes where a real-time event has %2")
                    .arg(datagram.size())
                    .arg(RealTimeEventSize);
        return false;
    }
    if (!datagram.startsWith(QByteArrayView(Magic, sizeof Magic))) {
        error = QStringLiteral("not a real-time event (wrong kind bytes)");
        return false;
    }
    const auto byte = [&](int at) { return int(static_cast<std::uint8_t>(datagram[at])); };
    if (byte(VersionAt) != Version) {
        error = QStringLiteral("real-time event version %1 is not known").arg(byte(VersionAt));
        return false;
    }
    if (byte(ReservedAt) != 0 || byte(ReservedAt + 1) != 0 || byte(ReservedAt + 2) != 0) {
        error = QStringLiteral("reserved bytes 5-7 are not 0");
        return false;
    }
    TRealTimeEvent decoded;
    decoded.DeviceNo = qFromLittleEndian<qint32>(datagram.constData() + DeviceNoAt);
    if (decoded.DeviceNo < 0) {
        error = QStringLiteral("device number %1 is negative").arg(decoded.DeviceNo);
        return false;
    }
    decoded.RunId = qFromLittleEndian<quint64>(datagram.constData() + RunIdAt);
    decoded.Sequence = qFromLittleEndian<quint32>(datagram.constData() + SequenceAt);
    if (decoded.Sequence == 0) {
        error = QStringLiteral("sequence number 0");
        return false;
    }
    if (!GetText(datagram, UserIdAt, RealTimeUserIdLength, decoded.UserID) || decoded.UserID.isEmpty()) {
        error = QStringLiteral("user ID field (bytes 24-39) holds no user ID");
        return false;
    }
    if (!GetText(datagram, UserNameAt, RealTimeUserNameLength, decoded.UserName)) {
        error = QStringLiteral("user name field (bytes 40-79) is not NUL-padded text");
        return false;
    }
    const QDate date(2000 + byte(ClockAt), byte(ClockAt + 1), byte(ClockAt + 2));
    const QTime time(byte(ClockAt + 3), byte(ClockAt + 4), byte(ClockAt + 5));
    if (!date.isValid() || !time.isValid()) {
        error = QStringLiteral("clock bytes %1 %2 %3 %4 %5 %6 form no date and time")
                    .arg(byte(ClockAt))
                    .arg(byte(ClockAt + 1))
                    .arg(byte(ClockAt + 2))
                    .arg(byte(ClockAt + 3))
                    .arg(byte(ClockAt + 4))
                    .arg(byte(ClockAt + 5));
        return false;
    }
    decoded.Clock = QDateTime(date, time, Qt::UTC);
    decoded.VerifyMode = byte(VerifyModeAt);
    decoded.Action = byte(ActionAt);
    event = decoded;
    return true;
}

bool TRealTimeEventCodec::TagValid(const QByteArray& datagram, const QString& passwordText)
{
    if (datagram.size() != RealTimeEventSize)
        return false;
    return TWireAuth::ProofsEqual(datagram.mid(TagAt), Tag(datagram, passwordText));
}

} // namespace Kavrin_Devices_TLB
