#pragma once
// The component's side of the terminal protocol: one TCP session with one terminal, driven
// synchronously on the calling thread (the program calls the component from its window thread and
// waits), so no event loop is needed. Every wait is bounded: connecting by the connect timeout;
// every frame sent or received by the reply timeout counted from the last piece that moved, and as a
// whole by the reply timeout plus its size at 64 KiB/s, so a large log download may take as long as
// it keeps flowing at a sane rate but a trickling peer is cut off. A stop (SIGINT, SIGTERM or the
// window's, see core/StopSignals.h) ends any wait at once with EComponentError (Open: 0). One client
// belongs to one thread at a time; clients on different threads share nothing but the defaults.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/wire/FrameBuffer.h"
#include "kavrin_devices/wire/SealedChannel.h"
#include "kavrin_devices/wire/WireMessages.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace Kavrin_Devices_TLB {

class TWireClient final : public ITq5080DeviceConnection
{
public:
    TWireClient();
    ~TWireClient() override;
    TWireClient(const TWireClient&) = delete;
    TWireClient& operator=(const TWireClient&) = delete;

    // 1 when the terminal has accepted the session; 0 when it cannot be reached, does not answer,
    // speaks something else or refuses the password. Never raises.
    int Open(IDevice& device) override;
    // Why the last Open returned 0, naming the terminal; empty after a successful one.
    QString LastOpenError() const override;
    EFailureKind LastOpenFailureKind() const override { return m_openFailureKind; }
    bool LastOpenProofFailed() const override { return m_proofFailed; }
    void Close() override;
    bool SetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                         ByteArray& extraData) override;
    bool GetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                         ByteArray& extraData) override;
    bool SetProperty(int property, ByteArray& extraProperty, IDevice& device, ByteArray& extraData) override;
    bool GetProperty(int property, ByteArray& extraProperty, IDevice& device, ByteArray& extraData) override;
    bool GetPropertyInPlace(int property, ByteArray& extraProperty, IDevice& device,
                            const ByteArray& extraData, TReplyBytes& reply, IReplyArrival* arrival) override;

    bool IsOpen() const;

    // After the terminal at a reader's address fails to prove the password, the component logs in
    // to that reader (address, port, device number and password) again only after a back-off:
    // every login hands whoever answers there one password guess, so a host posing as the terminal
    // must not get them at the pace of the program's retries. The first failure holds it back
    // FirstProofBackoffMs, every further one twice as long, at most MaxProofBackoffMs; a successful
    // login to the reader ends it. A changed password is another reader to this rule.
    static constexpr int FirstProofBackoffMs = 10000;
    static constexpr int MaxProofBackoffMs = 300000;

    static constexpr int DefaultConnectTimeoutMs = 3000;
    static constexpr int DefaultReplyTimeoutMs = 10000;
    // Taken by every client at Open; values below 1 restore the defaults.
    static void SetDefaultTimeouts(int connectMs, int replyMs);
    static int ConnectTimeoutMs();
    static int ReplyTimeoutMs();

    // The host clock that a clock synchronisation sends to the terminal; nullptr restores the
    // system clock. Only this function is asked for "now".
    static void SetClockSource(std::function<QDateTime()> now);
    static QDateTime Now();
    // This client's own clock in place of the source above; empty: the source above.
    void UseClock(std::function<QDateTime()> now) { m_clock = std::move(now); }

    // The 6 bytes a clock synchronisation sends: year - 2000, month, day, hour, minute, second.
    static ByteArray ClockBytes(const QDateTime& clock);

private:
    // With `inPlace`, a Get's reply bytes go there (in their receive buffer) instead of `extraData`,
    // and `arrival` is told of them as they arrive.
    bool Call(TCallKind kind, int property, ByteArray& extraProperty, IDevice* device, IUserExt* user,
              ByteArray& extraData, TReplyBytes* inPlace = nullptr, IReplyArrival* arrival = nullptr);
    // The steps of Call: the call as it goes out (the next sequence number, the host's time for a
    // clock set without one, no password), and its reply read, opened and checked against it.
    TWireCall MakeCall(TCallKind kind, int property, const ByteArray& extraProperty, const IDevice* device,
                       const IUserExt* user, const ByteArray& extraData);
    // With `inPlace`, reply extra data that can be taken where it lies is put there instead of into
    // the reply; `arrival` is told of it while the frame is still arriving (opened as it comes).
    TWireReply ReceiveReply(std::uint64_t seq, const QString& what,
                            std::optional<TReplyBytes>* inPlace = nullptr, IReplyArrival* arrival = nullptr);
    // The login; an empty text when the terminal proved itself and accepted ours, else the reason.
    QString Handshake(const IDevice& device);
    void Send(const QByteArray& payload, const QString& what);
    // One frame's payload; `arrived`, when given, is told of each piece as it comes (the payload's
    // storage, its size, and how many bytes of it are in).
    using TArrived = std::function<void(std::uint8_t* payload, std::size_t size, std::size_t in)>;
    TReplyBytes Receive(const QString& what, std::uint32_t maxFrameSize = TFrameBuffer::MaxFrameSize,
                        const TArrived& arrived = {});
    QByteArray ReceiveLoginMessage(const QString& what);
    [[noreturn]] void Fail(const QString& message, EFailureKind kind = EFailureKind::Other);

    std::unique_ptr<QTcpSocket> m_socket;
    QString m_peer; // "address:port" for messages
    std::uint64_t m_seq = 0;
    TSealedChannel m_channel;
    QString m_openFailure;
    EFailureKind m_openFailureKind = EFailureKind::Other;
    bool m_proofFailed = false;
    int m_replyTimeoutMs = DefaultReplyTimeoutMs;
    std::function<QDateTime()> m_clock;
};

} // namespace Kavrin_Devices_TLB
