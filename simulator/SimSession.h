#pragma once
// One client connection of reader-sim: the login (hello, challenge, share, confirm, auth), then one
// sealed reply per sealed call request, with the faults of the command line injected where asked.
// A session that breaks the protocol or sends a frame that fails its integrity check is dropped;
// the server and the other sessions go on.

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include "kavrin_devices/wire/CPace.h"
#include "kavrin_devices/wire/FrameBuffer.h"
#include "kavrin_devices/wire/SealedChannel.h"
#include "kavrin_devices/wire/WireMessages.h"

#include <memory>

class QTcpSocket;
class TSimTerminal;

class TSimSession : public QObject
{
    Q_OBJECT
public:
    // Takes over the socket and works on the terminal the server shares among its sessions; the
    // session deletes itself when the connection ends.
    TSimSession(QTcpSocket* socket, TSimTerminal& terminal, QObject* parent);
    ~TSimSession() override;

    // Before the login only small frames are taken, so a stranger cannot make us hold much memory.
    static constexpr std::uint32_t LoginFrameLimit = 4096;
    static constexpr int LoginTimeoutMs = 30000;

private:
    enum class TState
    {
        AwaitHello,
        AwaitShare,
        AwaitConfirm, // our proof is held back by the attempt limit
        AwaitAuth,
        Ready,
        Stalled,
        Closing
    };

    void OnReadyRead();
    void OnDisconnected();
    void HandleFrame(const QByteArray& payload);
    void HandleHello(const QString& op, const QCborMap& map);
    void HandleShare(const QString& op, const QCborMap& map);
    void HandleAuth(const QString& op, const QCborMap& map);
    void SendConfirm();
    void HandleCall(const QString& op, const QCborMap& map);
    void Send(const QByteArray& payload);
    void Write(const QByteArray& bytes); // at once, or one byte at a time when asked to trickle
    void TrickleOneByte();
    void Drop(const QString& reason);
    void Finish();   // closes after what is queued has been sent
    void EndLogin(); // the attempt limit's login of this session is over

    QTcpSocket* m_socket;
    TSimTerminal& m_terminal;
    QString m_peer;
    QString m_address;         // the source address the attempt limit counts by
    bool m_loginBegun = false; // counted as a login in progress of m_address
    Kavrin_Devices_TLB::TFrameBuffer m_frames{LoginFrameLimit};
    TState m_state = TState::AwaitHello;
    std::unique_ptr<Kavrin_Devices_TLB::TCPace> m_pace;
    Kavrin_Devices_TLB::TSealedChannel m_channel;
    QTimer m_loginTimer;
    int m_calls = 0;
    QTimer m_trickleTimer;
    QByteArray m_trickle;             // what is still to go out, a byte per tick
    bool m_closeAfterTrickle = false; // Finish() came while bytes were still trickling
};
