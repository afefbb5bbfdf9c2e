/*
 * Accepts or refuses real-time event datagrams from the configured readers. Start opens a session
 * with each reader to learn its keys, boot counter and last sequence. Take matches a datagram to
 * readers by device number and sender address and opens it with each candidate's keys. Check then
 * refuses events from an earlier boot, or with a sequence not above the last one, and believes a
 * later boot only once the terminal has named it in a session of its own. Each TTrack in m_tracks
 * shares its index with m_readers. TRejectionSummary caps rejection lines at LinesPerSecond a
 * second and reports the rest as a count.
 */
#include "admin_core/RealTimeMonitor.h"

#include "admin_core/WindowTexts.h"
#include "device/ByteHelpers.h"
#include "device/ReaderLink.h"
#include "kavrin_devices/PeerText.h"
#include "kavrin_devices/PropertyNumbers.h"

#include <sodium.h>

#include <algorithm>
#include <exception>

using namespace Kavrin_Devices_TLB;

// The order of the cells that Check puts in each accepted row.
const QStringList TRealTimeMonitor::ColumnTitles = {
    QStringLiteral("SN"),       QStringLiteral("Device No."), QStringLiteral("User ID"),
    QStringLiteral("Name"),     QStringLiteral("Operation"),  QStringLiteral("Action"),
    QStringLiteral("Datetime"),
};

namespace {

// A configured text that parses to no address never matches.
bool SameAddress(const QString& readerIp, const QHostAddress& sender)
{
    const QHostAddress configured(readerIp.trimmed());
    if (configured.isNull())
        return false;
    // A socket bound to every address reports IPv4 senders as IPv4-mapped IPv6 addresses.
    return configured.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4);
}

QString SenderText(const QHostAddress& sender)
{
    bool isV4 = false;
    const quint32 v4 = sender.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : sender.toString();
}

} // namespace

// One track per reader, at the same index.
TRealTimeMonitor::TRealTimeMonitor(std::vector<TReader> readers)
    : m_readers(std::move(readers)), m_tracks(m_readers.size())
{}

QString TRealTimeMonitor::ReaderText(std::size_t reader) const
{
    return QStringLiteral("reader %1 device %2").arg(m_readers[reader].Ip).arg(m_readers[reader].CihazNo);
}

// Each call opens its own session. Exceptions become the reason text, and proofFailed is set only
// when the open failed on its proof.
bool TRealTimeMonitor::ReadTrust(const TReader& reader, TRealTimeTrust& trust, QString& why,
                                 bool* proofFailed)
{
    ByteArray reply(2, 0);
    bool read = false;
    if (proofFailed)
        *proofFailed = false;
    try {
        TReaderLink terminal(reader);
        ByteArray extraProperty(2, 0);
        if (!terminal.Open()) {
            why = QStringLiteral("the connection did not open: ") + terminal.LastOpenError();
            if (proofFailed)
                *proofFailed = terminal.LastOpenProofFailed();
        } else if (!terminal.Link().Connection->GetProperty(DeviceProperty::RealTimeEventKey, extraProperty,
                                                            *terminal.Link().Device, reply))
            why = QStringLiteral("the terminal refused to give its event key");
        else
            read = TRealTimeEventCodec::DecodeTrust(reply, trust, why);
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    // This runs after the try block, so the reply holding key material is wiped on every path,
    // failure included.
    sodium_memzero(reply.data(), reply.size());
    return read;
}

// Due when the reader has never been asked, or when its retry interval has passed since the last
// attempt began.
bool TRealTimeMonitor::Due(const TTrack& track) const
{
    return !track.lastAttempt.isValid() || track.lastAttempt.hasExpired(track.retryMs);
}

bool TRealTimeMonitor::Ask(std::size_t reader, TRealTimeTrust& trust)
{
    TTrack& track = m_tracks[reader];
    // The timer starts before the attempt, so a slow attempt does not lengthen the wait before the
    // next one.
    track.lastAttempt.start();
    bool proofFailed = false;
    if (!ReadTrust(m_readers[reader], trust, track.why, &proofFailed)) {
        track.retryMs = proofFailed ? ProofRetryMs : RetryIntervalMs;
        if (proofFailed)
            track.why += QStringLiteral("; asked again not before %1 s").arg(ProofRetryMs / 1000);
        return false;
    }
    track.retryMs = RetryIntervalMs;
    track.why.clear();
    // The maximum keeps a reply naming an older boot from lowering the confirmed boot.
    track.confirmedBoot = std::max(track.confirmedBoot, trust.BootCounter);
    return true;
}

// Adopts the terminal's current boot and sequence, so events up to that sequence are then refused
// as repeats.
bool TRealTimeMonitor::ReadKeys(std::size_t reader)
{
    TRealTimeTrust trust;
    if (!Ask(reader, trust))
        return false;
    TTrack& track = m_tracks[reader];
    track.trusted = true;
    track.key = trust.Key;
    track.publicKey = trust.PublicKey;
    track.boot = trust.BootCounter;
    track.last = trust.Sequence;
    return true;
}

QStringList TRealTimeMonitor::Start()
{
    QStringList lines;
    for (std::size_t i = 0; i < m_readers.size(); ++i) {
        // Each track is reset, so a restart forgets all earlier keys and counters.
        m_tracks[i] = TTrack{};
        if (!ReadKeys(i))
            lines << QStringLiteral("the event key of %1 (port %2) could not be read: %3; its events are "
                                    "refused until it can be")
                         .arg(ReaderText(i))
                         .arg(m_readers[i].Port)
                         .arg(m_tracks[i].why);
    }
    return lines;
}

TRealTimeOutcome TRealTimeMonitor::Take(const QByteArray& datagram, const QHostAddress& sender)
{
    TRealTimeOutcome outcome;
    TRealTimeHeader header;
    if (!TRealTimeEventCodec::DecodeHeader(datagram, header, outcome.rejection))
        return outcome;

    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < m_readers.size(); ++i) {
        if (m_readers[i].CihazNo == header.DeviceNo && SameAddress(m_readers[i].Ip, sender))
            candidates.push_back(i);
    }
    if (candidates.empty()) {
        outcome.rejection = QStringLiteral("no configured reader has address %1 and device number %2")
                                .arg(SenderText(sender))
                                .arg(header.DeviceNo);
        return outcome;
    }

    // Readers that share an address and a device number are told apart by their keys.
    const auto tryOpen = [&](std::size_t reader) {
        TRealTimeEvent event;
        QString error;
        switch (TRealTimeEventCodec::Open(datagram, m_tracks[reader].key, m_tracks[reader].publicKey, event,
                                          error)) {
        case TRealTimeEventCodec::TOpened::Yes:
            Check(reader, event, outcome);
            return true;
        case TRealTimeEventCodec::TOpened::Malformed:
            outcome.rejection = QStringLiteral("%1 of %2").arg(error, ReaderText(reader));
            return true;
        case TRealTimeEventCodec::TOpened::IntegrityFailed:
            break;
        }
        return false;
    };
    // Trusted candidates are tried first, without opening any session.
    for (std::size_t reader : candidates) {
        if (m_tracks[reader].trusted && tryOpen(reader))
            return outcome;
    }
    // Holds the last candidate still untrusted; m_readers.size() means there is none.
    std::size_t unread = m_readers.size();
    for (std::size_t reader : candidates) {
        TTrack& track = m_tracks[reader];
        if (track.trusted)
            continue;
        // An untrusted reader is asked again only when it is due, so a stream of datagrams does
        // not open a session for each one.
        if (Due(track) && ReadKeys(reader) && tryOpen(reader))
            return outcome;
        if (!track.trusted)
            unread = reader;
    }
    // The datagram may belong to the reader whose key is missing, so the refusal names that reader
    // rather than an integrity failure.
    if (unread < m_readers.size()) {
        outcome.rejection =
            QStringLiteral("the event key of %1 has not been read (%2); its events are refused "
                           "until it can be")
                .arg(ReaderText(unread), m_tracks[unread].why);
        return outcome;
    }
    // Every candidate was tried and none opened the datagram; only the first one is named.
    outcome.rejection =
        QStringLiteral("%1 with the keys of %2 (forged, altered, or not sealed and signed by that terminal)")
            .arg(QStringLiteral("the datagram failed its integrity check"), ReaderText(candidates.front()));
    return outcome;
}

void TRealTimeMonitor::Check(std::size_t reader, const TRealTimeEvent& event, TRealTimeOutcome& outcome)
{
    TTrack& track = m_tracks[reader];
    // For example, with a current boot of 3, an event from boot 2 is refused.
    if (event.BootCounter < track.boot) {
        outcome.rejection = QStringLiteral("boot %1 of %2 is before its current boot %3: an event of an "
                                           "earlier start, replayed")
                                .arg(event.BootCounter)
                                .arg(ReaderText(reader))
                                .arg(track.boot);
        return;
    }
    if (event.BootCounter == track.boot) {
        // With a last sequence of 10: 10 is refused, 11 passes silently, and 14 passes with a
        // notice that 3 were missed (11 to 13).
        if (event.Sequence <= track.last) {
            outcome.rejection =
                QStringLiteral("sequence number %1 of boot %2 of %3 is not above the last one (%4): a "
                               "repeated or replayed event, or one sent before listening started")
                    .arg(event.Sequence)
                    .arg(event.BootCounter)
                    .arg(ReaderText(reader))
                    .arg(track.last);
            return;
        }
        if (event.Sequence > track.last + 1)
            outcome.notice = QStringLiteral("%1 event(s) from %2 missed (sequence %3 to %4)")
                                 .arg(event.Sequence - track.last - 1)
                                 .arg(ReaderText(reader))
                                 .arg(track.last + 1)
                                 .arg(event.Sequence - 1);
    } else {
        // Only the terminal can name its boot: a later one is believed once it has said so over a
        // session of its own.
        if (event.BootCounter > track.confirmedBoot && Due(track)) {
            TRealTimeTrust trust;
            // Only the confirmed boot this may raise matters here, so the result of Ask is not
            // used.
            Ask(reader, trust);
        }
        if (event.BootCounter > track.confirmedBoot) {
            // An empty reason means the terminal answered but named an earlier boot.
            outcome.rejection =
                track.why.isEmpty()
                    ? QStringLiteral(
                          "boot %1 of %2 is not believed: the terminal names boot %3 as its latest "
                          "(events signed with its keys elsewhere, such as by a copy of it)")
                          .arg(event.BootCounter)
                          .arg(ReaderText(reader))
                          .arg(track.confirmedBoot)
                    : QStringLiteral("boot %1 of %2 is not believed until the terminal confirms it: %3")
                          .arg(event.BootCounter)
                          .arg(ReaderText(reader))
                          .arg(track.why);
            return;
        }
        outcome.notice = QStringLiteral("%1 started again (boot %2); its events are counted anew")
                             .arg(ReaderText(reader))
                             .arg(event.BootCounter);
        // The new boot counts from 1, so sequence 4 reports 3 missed (1 to 3).
        if (event.Sequence > 1)
            outcome.notice += QStringLiteral("; %1 event(s) from %2 missed (sequence 1 to %3)")
                                  .arg(event.Sequence - 1)
                                  .arg(ReaderText(reader))
                                  .arg(event.Sequence - 1);
    }
    // The counters move only for accepted events.
    track.boot = event.BootCounter;
    track.last = event.Sequence;
    outcome.accepted = true;
    // The row number counts accepted events only, starting at 1.
    outcome.row.columns = {QString::number(++m_rows),
                           QString::number(event.DeviceNo),
                           PeerText(event.UserID),
                           PeerText(event.UserName),
                           VerifyModeText(event.VerifyMode),
                           QString::number(event.Action),
                           event.Clock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
}

QString TRealTimeMonitor::HexLine(const QByteArray& datagram, const QHostAddress& sender, quint16 port)
{
    return QStringLiteral("from %1:%2: %3")
        .arg(SenderText(sender))
        .arg(port)
        .arg(QString::fromLatin1(datagram.toHex(' ').toUpper()));
}

// m_shown at -1 means no second is open; the first rejection after that starts one. Lines closing
// the previous second come first.
QStringList TRejectionSummary::Rejected(const QString& reason, const QByteArray& datagram,
                                        const QHostAddress& sender, quint16 port)
{
    QStringList lines = EndSecondIfOver();
    if (m_shown < 0) {
        m_secondStart = m_clock.elapsed();
        m_shown = 0;
    }
    // Past the limit, a rejection is only counted.
    if (m_shown >= LinesPerSecond) {
        ++m_notShown;
        return lines;
    }
    ++m_shown;
    // Only the first HexBytes bytes are shown in hex, followed by how many were left out.
    QString line = QStringLiteral("rejected (%1) %2")
                       .arg(reason, TRealTimeMonitor::HexLine(datagram.left(HexBytes), sender, port));
    if (datagram.size() > HexBytes)
        line += QStringLiteral(" ... (%1 more bytes)").arg(datagram.size() - HexBytes);
    lines << line;
    return lines;
}

QStringList TRejectionSummary::EndSecondIfOver()
{
    // A second closes once 1000 ms have passed since its first rejection, checked only when this
    // is called.
    if (m_shown >= 0 && m_clock.elapsed() - m_secondStart >= 1000)
        return EndSecond();
    return {};
}

QStringList TRejectionSummary::EndSecond()
{
    QStringList lines;
    // A summary line appears only when something was held back.
    if (m_notShown > 0) {
        lines << QStringLiteral(
                     "%1 more datagram(s) rejected in that second, not shown (at most %2 are shown a "
                     "second)")
                     .arg(m_notShown)
                     .arg(LinesPerSecond);
    }
    m_shown = -1;
    m_notShown = 0;
    return lines;
}
