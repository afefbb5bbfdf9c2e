#pragma once
// One login to a terminal driven message by message from a chosen loopback source address
// (127.0.0.2 and so on reach a terminal on 127.0.0.1), for the attempt limit's tests and benchmark:
// a guesser who finishes its logins, and one who sends its share and closes at once.
// Blocking, with its own socket, so several may run on threads of their own.

#include <QHostAddress>
#include <QString>

struct TLoginProbeResult
{
    bool welcomed = false;     // the login succeeded
    bool proofArrived = false; // the terminal's proof came: one password guess tested
    bool proofChecked = false; // and it checked with our password
    QString end;               // how it ended when not welcomed
};

enum class TLoginProbeEnd
{
    Finish,      // go on to the end of the login
    CloseAtShare // send the share and close at once: an abandoned login
};

TLoginProbeResult ProbeLogin(const QHostAddress& source, quint16 port, const QString& password,
                             TLoginProbeEnd end = TLoginProbeEnd::Finish, int deviceNo = 1,
                             int timeoutMs = 15000);
