#pragma once
// The command line of reader-sim: where to listen, the terminal's identity and seed data, the
// state and trace files, and the faults to inject.

#include <QDateTime>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>

struct TSimOptions
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 5500;
    int password = 0;
    int deviceNo = 1;
    int users = 0;
    int records = 0;
    QString stateFile;
    QString traceFile;
    QDateTime clock; // --clock: the terminal's clock at start (a wall-clock reading); invalid: the host's

    // Faults. Call numbers count the call requests of one session from 1; 0 means off.
    QSet<int> refusedProperties;     // device properties that answer ok = false
    QSet<int> refusedUserProperties; // user properties that answer ok = false
    bool refuseBusy = false;         // property 16 with value 1 answers ok = false
    bool refuseErase = false;        // a set of property 12 or 13 (erasing a log) answers ok = false
    int dropAfter = 0;               // close without answering the K-th call (not carried out)
    int dropMidReply = 0;            // carry out the K-th call, send half its reply, close
    int stallAfter = 0;              // never answer the K-th call (not carried out) nor anything after
    int malformedAfter = 0;          // answer the K-th call (not carried out) with a broken frame
    int punchAfter = 0;              // after answering the K-th call, one new punch arrives
    QString punchUser = QStringLiteral("1");
    bool stallHello = false; // take the connection but never answer its hello
    // --trickle-after K MS: from the reply to the K-th call on (K = 0: from the challenge on), every
    // frame goes out one byte every trickleMs milliseconds. trickleMs 0 means off.
    int trickleAfter = 0;
    int trickleMs = 0;
    bool impostor = false; // pose as the terminal without knowing its password, and go on regardless

    // Real-time events: --realtime switches them on at start, to this IPv4 address and port.
    bool realtime = false;
    QHostAddress realtimeAddress;
    quint16 realtimePort = 0;
    double punchEveryMs = 0; // --punch-every: a punch every so many milliseconds; 0 off

    // Fills options from arguments (program name first); false with the reason in error.
    static bool Parse(const QStringList& arguments, TSimOptions& options, QString& error);
    static QString Usage();
};
