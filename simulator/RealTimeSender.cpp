#include "simulator/RealTimeSender.h"

#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/RealTimeEvent.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QtEndian>

#include <cmath>
#include <cstdio>

using namespace Kavrin_Devices_TLB;

namespace {

ByteArray Num(qint32 value)
{
    ByteArray bytes(4);
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

// A stall of the event loop is made up at once, but never by more than this many punches.
constexpr qint64 MaxCatchUp = 10000;

} // namespace

TRealTimeSender::TRealTimeSender(TTerminalModel& model, const TSimOptions& options, QObject* parent)
    : QObject(parent), m_model(model), m_options(options)
{
    m_punchTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_punchTimer, &QTimer::timeout, this, &TRealTimeSender::PunchesDue);
}

TRealTimeSender::~TRealTimeSender()
{
    m_model.SetPunchObserver(nullptr);
}

void TRealTimeSender::Start()
{
    if (m_options.realtime) {
        // Parameter 29 holds the address parts in reading order in its bytes: 127.0.0.1 is 7F 00 00 01.
        SetParameter(ServerAddressParameter, qint32(qbswap(m_options.realtimeAddress.toIPv4Address())));
        SetParameter(ServerPortParameter, m_options.realtimePort);
        SetParameter(RealTimeLogParameter, 1);
    }
    m_model.SetPunchObserver([this](const TTerminalModel::TGLogRecord& record) { Send(record); });
    if (m_options.punchEveryMs > 0) {
        m_since.start();
        m_punchTimer.start(std::max(1, int(m_options.punchEveryMs)));
    }
}

void TRealTimeSender::PunchesDue()
{
    const qint64 due = qint64(std::floor(double(m_since.elapsed()) / m_options.punchEveryMs));
    if (due - m_punches > MaxCatchUp)
        m_punches = due - MaxCatchUp;
    for (; m_punches < due; ++m_punches) {
        const QString user =
            m_options.users > 0 ? QString::number(m_punches % m_options.users + 1) : m_options.punchUser;
        // A busy terminal refuses it; the next one comes on time all the same.
        m_model.AddPunch(user, m_model.Now(), m_punches % 2 == 0 ? 1 : 2);
    }
}

void TRealTimeSender::Send(const TTerminalModel::TGLogRecord& record)
{
    if (Parameter(RealTimeLogParameter) != 1)
        return;
    ByteArray reply(RecordCountSize + record.size());
    qToLittleEndian<qint32>(1, reply.data());
    std::copy(record.begin(), record.end(), reply.begin() + RecordCountSize);
    const IRecordExt punch = DecodeGLogRecords(reply).front();

    TTerminalModel::TRealTimeStamp stamp;
    if (!m_model.NextRealTimeEvent(stamp)) {
        // A sequence number used twice would let a receiver take a replay; the terminal falls silent
        // instead.
        const QString spent = QStringLiteral("the sequence numbers of this boot are spent");
        if (m_lastError != spent)
            std::fprintf(stderr, "reader-sim: real-time events stop: %s\n", qPrintable(spent));
        m_lastError = spent;
        return;
    }
    TRealTimeEvent event;
    event.DeviceNo = punch.DeviceNo;
    event.BootCounter = stamp.bootCounter;
    event.Sequence = stamp.sequence;
    event.UserID = punch.UserID;
    event.UserName = UserName(punch.UserID);
    event.Clock = punch.Clock;
    event.VerifyMode = punch.VerifyMode;
    event.Action = punch.Action;
    const QByteArray datagram = TRealTimeEventCodec::Encode(event, stamp.keys);

    const QHostAddress address(qbswap(quint32(Parameter(ServerAddressParameter))));
    const qint32 port = Parameter(ServerPortParameter);
    QString error;
    if (port < 1 || port > 65535)
        error = QStringLiteral("server UDP port %1 is not a port").arg(port);
    else if (m_socket.writeDatagram(datagram, address, quint16(port)) != datagram.size())
        error = m_socket.errorString();
    // One line per kind of failure, not one per event: a flood must not bury the terminal in text.
    if (!error.isEmpty() && error != m_lastError)
        std::fprintf(stderr, "reader-sim: real-time event %u to %s:%d not sent: %s\n", event.Sequence,
                     qPrintable(address.toString()), port, qPrintable(error));
    m_lastError = error;
}

qint32 TRealTimeSender::Parameter(int number)
{
    TCallRequest request;
    request.kind = TCallRequest::Kind::Get;
    request.property = DeviceProperty::Parameter;
    request.extraData = Num(number);
    const TCallReply reply = m_model.Handle(request);
    return reply.ok && reply.extraData && reply.extraData->size() == 4
               ? qFromLittleEndian<qint32>(reply.extraData->data())
               : 0;
}

QString TRealTimeSender::UserName(const QString& userId)
{
    TCallRequest request;
    request.kind = TCallRequest::Kind::GetUser;
    request.property = UserProperty::Name;
    request.user.UserID = userId;
    const TCallReply reply = m_model.Handle(request);
    // A name longer than the datagram's field is left out rather than cut.
    return reply.ok && reply.user && reply.user->UserName.size() <= RealTimeUserNameLength
               ? reply.user->UserName
               : QString();
}

void TRealTimeSender::SetParameter(int number, qint32 value)
{
    TCallRequest request;
    request.kind = TCallRequest::Kind::Set;
    request.property = DeviceProperty::Parameter;
    request.extraData.resize(8);
    qToLittleEndian<qint32>(number, request.extraData.data());
    qToLittleEndian<qint32>(value, request.extraData.data() + 4);
    m_model.Handle(request);
}
