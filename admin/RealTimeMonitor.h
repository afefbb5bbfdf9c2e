#pragma once
// What the real-time monitor makes of one datagram: a row of the event list, or a rejection with
// its reason, and a notice when a terminal's sequence numbers show that events were lost. Shared
// by the monitor window and orvelo-aktar monitor; no widgets, no sockets.
//
// A datagram counts only when it decodes, comes from a configured reader (the sender's address
// and the event's device number) and carries the tag that reader's password gives. Within one run
// of a terminal, a sequence number not above the last one is a repeat or a replay and is refused.

#include "core/ortakTipler.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <map>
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

    explicit TRealTimeMonitor(std::vector<TReader> readers);

    TRealTimeOutcome Take(const QByteArray& datagram, const QHostAddress& sender);

    // "from 127.0.0.1:40000: 4B 52 …", the memo's line for a datagram.
    static QString HexLine(const QByteArray& datagram, const QHostAddress& sender, quint16 port);

private:
    struct TTrack
    {
        quint64 runId = 0;
        quint32 last = 0;
    };

    std::vector<TReader> m_readers;
    std::map<std::size_t, TTrack> m_tracks; // by reader index
    qint64 m_rows = 0;
};
