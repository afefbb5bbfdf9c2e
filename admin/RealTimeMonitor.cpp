/*
 * Judges real-time datagrams one at a time. Take decodes a datagram, looks for a configured reader
 * with the event's device number and the sender's address, and checks the tag against that
 * reader's Sifre. It then compares the sequence number with the last one accepted from that reader
 * in the same run. The state kept between calls is m_tracks, keyed by reader index, and the row
 * counter m_rows. Because of this, a datagram that arrives after a later one from the same run is
 * refused as a replay.
 */
#include "admin/RealTimeMonitor.h"

#include "device/CommonUnt.h"
#include "kavrin_devices/RealTimeEvent.h"

using Kavrin_Devices_TLB::TRealTimeEvent;
using Kavrin_Devices_TLB::TRealTimeEventCodec;

// The column order here must match the order in which Take fills TRealTimeRow::columns.
const QStringList TRealTimeMonitor::ColumnTitles = {
    QStringLiteral("SN"),       QStringLiteral("Device No."), QStringLiteral("User ID"),
    QStringLiteral("Name"),     QStringLiteral("Operation"),  QStringLiteral("Action"),
    QStringLiteral("Datetime"),
};

namespace {

bool SameAddress(const QString& readerIp, const QHostAddress& sender)
{
    // Surrounding spaces in the settings text are ignored. An empty or unparsable address gives a
    // null QHostAddress, which never matches any sender.
    const QHostAddress configured(readerIp.trimmed());
    if (configured.isNull())
        return false;
    // A socket bound to every address reports IPv4 senders as IPv4-mapped IPv6 addresses.
    return configured.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4);
}

QString SenderText(const QHostAddress& sender)
{
    bool isV4 = false;
    // For an IPv4-mapped IPv6 sender this gives the plain dotted IPv4 form, so messages name the
    // address the way the settings file writes it.
    const quint32 v4 = sender.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : sender.toString();
}

} // namespace

TRealTimeMonitor::TRealTimeMonitor(std::vector<TReader> readers) : m_readers(std::move(readers)) {}

TRealTimeOutcome TRealTimeMonitor::Take(const QByteArray& datagram, const QHostAddress& sender)
{
    TRealTimeOutcome outcome;
    TRealTimeEvent event;
    QString error;
    if (!TRealTimeEventCodec::Decode(datagram, event, error)) {
        outcome.rejection = error;
        return outcome;
    }
    bool configured = false;
    std::size_t reader = 0;
    // Several readers may share an address and device number. The first one whose Sifre validates
    // the tag is taken, and reader holds its index plus one, so 0 means no tag matched.
    for (std::size_t i = 0; i < m_readers.size(); ++i) {
        if (m_readers[i].CihazNo != event.DeviceNo || !SameAddress(m_readers[i].Ip, sender))
            continue;
        configured = true;
        if (TRealTimeEventCodec::TagValid(datagram, QString::number(m_readers[i].Sifre))) {
            reader = i + 1;
            break;
        }
    }
    // Nothing configured had this address and device number, so the tag is never checked.
    if (!configured) {
        outcome.rejection = QStringLiteral("no configured reader has address %1 and device number %2")
                                .arg(SenderText(sender))
                                .arg(event.DeviceNo);
        return outcome;
    }
    // A reader matched but no tag did. This is reported apart from an unknown sender.
    if (reader == 0) {
        outcome.rejection = QStringLiteral("the authentication tag does not match the password of reader %1 "
                                           "device %2 (forged or altered)")
                                .arg(SenderText(sender))
                                .arg(event.DeviceNo);
        return outcome;
    }
    const TReader& source = m_readers[reader - 1];
    // Sequence checks run only within one run id. A different run id means the terminal began
    // counting again.
    auto found = m_tracks.find(reader - 1);
    if (found != m_tracks.end() && found->second.runId == event.RunId) {
        TTrack& track = found->second;
        // For example, with last at 5, a second 5 or a 3 is refused and last stays 5.
        if (event.Sequence <= track.last) {
            outcome.rejection =
                QStringLiteral("sequence number %1 of reader %2 device %3 is not above the last one "
                               "(%4): a repeated or replayed event")
                    .arg(event.Sequence)
                    .arg(source.Ip)
                    .arg(event.DeviceNo)
                    .arg(track.last);
            return outcome;
        }
        // With last at 5 and sequence 9, the notice reports 3 events missed, sequence 6 to 8. The
        // event is still accepted.
        if (event.Sequence > track.last + 1) {
            outcome.notice = QStringLiteral("%1 event(s) from reader %2 device %3 missed (sequence %4 to %5)")
                                 .arg(event.Sequence - track.last - 1)
                                 .arg(source.Ip)
                                 .arg(event.DeviceNo)
                                 .arg(track.last + 1)
                                 .arg(event.Sequence - 1);
        }
        track.last = event.Sequence;
    } else {
        // A run id that differs from the stored one means the reader's counter restarted.
        if (found != m_tracks.end()) {
            outcome.notice = QStringLiteral("reader %1 device %2 started again; its events are counted anew")
                                 .arg(source.Ip)
                                 .arg(event.DeviceNo);
        }
        // A fresh run that starts at sequence 4 reports 3 events missed, 1 to 3. This is joined to
        // any restart notice with a semicolon.
        if (event.Sequence > 1) {
            const QString missed =
                QStringLiteral("%1 event(s) from reader %2 device %3 missed (sequence 1 to %4)")
                    .arg(event.Sequence - 1)
                    .arg(source.Ip)
                    .arg(event.DeviceNo)
                    .arg(event.Sequence - 1);
            outcome.notice =
                outcome.notice.isEmpty() ? missed : outcome.notice + QStringLiteral("; ") + missed;
        }
        // The reader's track is replaced, so it holds the new run id with this sequence as its
        // last.
        m_tracks[reader - 1] = TTrack{event.RunId, event.Sequence};
    }
    outcome.accepted = true;
    // m_rows goes up only when an event is accepted, so SN numbers accepted rows from 1 with no
    // gaps for refused ones.
    outcome.row.columns = {QString::number(++m_rows),
                           QString::number(event.DeviceNo),
                           event.UserID,
                           event.UserName,
                           VerifyModeText(event.VerifyMode),
                           QString::number(event.Action),
                           event.Clock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
    return outcome;
}

QString TRealTimeMonitor::HexLine(const QByteArray& datagram, const QHostAddress& sender, quint16 port)
{
    // The bytes are written as upper-case hex pairs separated by spaces. Latin-1 is enough because
    // hex output is plain ASCII.
    return QStringLiteral("from %1:%2: %3")
        .arg(SenderText(sender))
        .arg(port)
        .arg(QString::fromLatin1(datagram.toHex(' ').toUpper()));
}
