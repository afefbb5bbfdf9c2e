#pragma once
// What the real-time monitor makes of one datagram: a row of the event list, or a rejection with
// its reason, and a notice when a terminal's sequence numbers show that events were lost. Shared
// by the monitor window and orvelo-aktar monitor; no widgets, no sockets of its own.
//
// When listening starts the monitor opens a session to every configured reader and reads its
// real-time event key, the public half of its signing key, its boot counter and the last sequence
// number it used. A datagram then counts only when it comes from a configured reader (the sender's
// address and the event's device number), opens with that reader's event key, carries that
// terminal's signature, and is above the last (boot, sequence) taken from it: an event of an
// earlier boot, or one not above the last, is a repeat or a replay and is refused, and never counted
// as missed. A later boot is believed only once the terminal has confirmed it over a session of its
// own. A reader whose keys could not be read is asked again when a datagram claiming to be from it
// arrives; every ask is a login, which hands whoever answers at the reader's address one password
// guess, so a reader is asked at most once every RetryIntervalMs, and once every ProofRetryMs after
// the terminal there failed to prove the password. Until then its datagrams are refused with the
// reason.

#include "core/ortakTipler.h"
#include "kavrin_devices/RealTimeEvent.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <vector>

struct TRealTimeRow
{
    // "SN", "Device No.", "User ID", "Name", "Operation", "Action", "Datetime"
    QStringList columns;
};

struct TRealTimeOutcome
{
    bool accepted = false;
    TRealTimeRow row;  // when accepted
    QString rejection; // when not: why
    QString notice;    // events missed before this one, or a terminal that started again
};

class TRealTimeMonitor
{
public:
    static const QStringList ColumnTitles;
    // Each attempt may wait for a connection that never comes; a flood claiming to be from an
    // unreachable reader must not turn into a flood of attempts.
    static constexpr int RetryIntervalMs = 2000;
    static constexpr int ProofRetryMs = 60000;

    explicit TRealTimeMonitor(std::vector<TReader> readers);

    // Reads every reader's event key, boot counter and last sequence number over a session of its
    // own. Returns one line for every reader that could not be asked, saying why.
    QStringList Start();

    TRealTimeOutcome Take(const QByteArray& datagram, const QHostAddress& sender);

    // The reader's event key, public signing key, boot counter and last sequence number, over a
    // session of its own (property 40). False with the reason in why when the reader could not be
    // asked or refused; proofFailed then says whether the terminal at its address failed to prove
    // the password.
    static bool ReadTrust(const TReader& reader, Kavrin_Devices_TLB::TRealTimeTrust& trust, QString& why,
                          bool* proofFailed = nullptr);

    // "from 127.0.0.1:40000: 4B 52 …", the memo's line for a datagram.
    static QString HexLine(const QByteArray& datagram, const QHostAddress& sender, quint16 port);

private:
    struct TTrack
    {
        bool trusted = false; // the keys and the starting point were read
        Kavrin_Devices_TLB::TRealTimeKey key;
        Kavrin_Devices_TLB::TRealTimePublicKey publicKey{};
        quint64 boot = 0;
        quint32 last = 0;
        quint64 confirmedBoot = 0; // the latest boot the terminal itself has named
        QElapsedTimer lastAttempt; // invalid until the first attempt
        int retryMs = RetryIntervalMs;
        QString why; // why the last attempt failed
    };

    bool Due(const TTrack& track) const;
    // One ask of the reader's trust (rate-limited by the caller); false with track.why set.
    bool Ask(std::size_t reader, Kavrin_Devices_TLB::TRealTimeTrust& trust);
    bool ReadKeys(std::size_t reader);
    QString ReaderText(std::size_t reader) const;
    void Check(std::size_t reader, const Kavrin_Devices_TLB::TRealTimeEvent& event,
               TRealTimeOutcome& outcome);

    std::vector<TReader> m_readers;
    std::vector<TTrack> m_tracks; // one per reader
    qint64 m_rows = 0;
};

// A flood of rejected datagrams must not become a flood of lines (on standard error, in the
// window's memo): a slow reader of them would hold the monitor up while its queue fills. At most
// LinesPerSecond rejections are shown in every second that has any, each datagram's hex cut to
// its first HexBytes; a second with more ends with one line saying how many were not shown.
class TRejectionSummary
{
public:
    static constexpr int LinesPerSecond = 10;
    static constexpr qsizetype HexBytes = 64;

    TRejectionSummary() { m_clock.start(); }

    // The line to show for a rejected datagram, or none when this second has had its lines.
    QStringList Rejected(const QString& reason, const QByteArray& datagram, const QHostAddress& sender,
                         quint16 port);
    // The closing line of a second that is over, when it left rejections unshown.
    QStringList EndSecondIfOver();
    // The same for the second still open (when the monitor stops).
    QStringList EndSecond();

private:
    QElapsedTimer m_clock;
    qint64 m_secondStart = 0;
    int m_shown = -1; // -1: no second is open
    qint64 m_notShown = 0;
};
