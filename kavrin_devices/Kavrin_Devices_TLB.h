#pragma once
// Declarations of the device access component: the objects the program creates, the connection
// and tools interfaces, and their server wrappers. The component talks to the terminals over the
// TCP protocol described in docs/terminal-protocol.md.
//
// Conventions kept from the component's type library:
//  * byte arrays are zero-based arrays of unsigned bytes (ByteArray), passed by reference where a
//    call may replace them;
//  * a failed component call (broken connection, timeout, malformed reply, bad argument) raises
//    EComponentError; a terminal that refuses a request makes the call return false;
//  * Open returns an integer above 0 when the connection is open, 0 otherwise.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace Kavrin_Devices_TLB {

using ByteArray = std::vector<std::uint8_t>;

// What kind of failure ended a call or an Open (a component addition): callers word it for their
// own readers instead of reading the text, which stays for logs and the command line.
enum class EFailureKind
{
    Other,
    NotAnAddress,   // the reader's IP address or port cannot be one
    Unreachable,    // no connection: the terminal is off, unplugged, or not at this address and port
    NoAnswer,       // connected, but the terminal stayed silent for the reply time
    ConnectionLost, // the connection closed or failed in the middle of an exchange
    Protocol,       // what answered does not speak the terminal's protocol
    ProofFailed,    // the login failed: another password or device number (or not our terminal)
    Stopped         // a stop signal ended the wait
};

// Raised by every component call that fails outright (as opposed to a refusal by the terminal).
class EComponentError : public std::runtime_error
{
public:
    explicit EComponentError(const std::string& what, EFailureKind kind = EFailureKind::Other)
        : std::runtime_error(what), m_kind(kind)
    {}
    explicit EComponentError(const char* what, EFailureKind kind = EFailureKind::Other)
        : std::runtime_error(what), m_kind(kind)
    {}
    EFailureKind Kind() const { return m_kind; }

private:
    EFailureKind m_kind;
};

// Raised by a server wrapper that cannot get its server object.
inline constexpr const char* DefaultInterfaceNullMessage =
    "DefaultInterface is NULL. Component is not connected to Server. You must call 'Connect' or "
    "'ConnectTo' before this operation";

// Device object: where and how to reach one terminal.
struct IDevice
{
    int DeviceNo = 1;
    QString Model;
    int CommunicationType = 1; // 2 means USB
    QString Password;          // numeric password as decimal text
    int IpPort = 5500;
    QString IpAddress;
    int ConnectionOption = 0;
};
using IDevicePtr = std::shared_ptr<IDevice>;

// One enrollment record of a user: fingerprints, password, card.
class IEnrollExt
{
public:
    QString UserID;
    int EnrollType = 0; // written with the finger number; read as the bit mask IsEnrolled tests
    QString Password;
    QString CardID;

    const ByteArray& FingerprintData() const { return m_fingerprintData; }
    void SetFingerprintData(const ByteArray& data) { m_fingerprintData = data; }

private:
    ByteArray m_fingerprintData;
};
using IEnrollExtPtr = std::shared_ptr<IEnrollExt>;

struct IUserExt
{
    int Privilege = 0;
    QString UserID;
    QString UserName;
    QString ExtInfo;
    std::vector<IEnrollExtPtr> Enrolls;
};
using IUserExtPtr = std::shared_ptr<IUserExt>;

// One attendance (GLog) or management (SLog) log record; read only for the program.
struct IRecordExt
{
    int DeviceNo = 0;
    QString UserID;
    QDateTime Clock; // the terminal's wall-clock reading, held as Qt::UTC (see RecordLayouts.h)
    int VerifyMode = 0;
    int Action = 0;
    QString AdminID;
    // GLog only: the number the terminal gave the record when it stored it, never given twice by
    // that terminal (an erase does not start the numbering again); 0 when it gave none.
    quint32 RecordNo = 0;
};

// Creation by "class identifier".
struct CoDevice
{
    static IDevicePtr Create();
};
struct CoUserExt
{
    // A new user record already holds one enrollment record in Enrolls.
    static IUserExtPtr Create();
};

class IEnrollFile
{
public:
    virtual ~IEnrollFile() = default;
    virtual bool SaveAll(const QString& fileName, const std::vector<IUserExtPtr>& records) = 0;
    virtual bool SaveOne(const QString& fileName, const IUserExtPtr& record) = 0;
    // Replaces records with what the file holds; on false records are left as they were.
    virtual bool OpenAll(const QString& fileName, std::vector<IUserExtPtr>& records) = 0;
    // Fills the given record; on false it is left as it was.
    virtual bool OpenOne(const QString& fileName, const IUserExtPtr& record) = 0;
};
using IEnrollFilePtr = std::shared_ptr<IEnrollFile>;

struct CoTq5080EnrollFile
{
    static IEnrollFilePtr Create();
};

// Gives back a reply's storage, allocated with the alignment it keeps.
struct TReplyStorageRelease
{
    std::align_val_t alignment{alignof(std::max_align_t)};
    void operator()(std::uint8_t* storage) const { ::operator delete[](storage, alignment); }
};

// A reply's bytes in the very buffer they were received into (a component addition): a full
// attendance log is neither zero-filled before it arrives nor copied after. Moves only.
class TReplyBytes
{
public:
    TReplyBytes() = default;
    // Storage of `size` bytes whose contents are undefined until written; all of it is the bytes.
    explicit TReplyBytes(std::size_t size);
    // A copy of `bytes`.
    static TReplyBytes CopyOf(const ByteArray& bytes);
    std::uint8_t* Storage() { return m_storage.get(); }
    // The bytes become [offset, offset + size) of the storage; they must lie within it.
    void Narrow(std::size_t offset, std::size_t size);
    const std::uint8_t* data() const { return m_storage.get() + m_offset; }
    std::size_t size() const { return m_size; }
    ByteArray ToByteArray() const { return ByteArray(data(), data() + m_size); }

private:
    std::unique_ptr<std::uint8_t[], TReplyStorageRelease> m_storage;
    std::size_t m_capacity = 0;
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
};

// Told of a large reply's extra data while it is still arriving (a component addition), on the
// calling thread: the first `arrived` of its `size` bytes are in, at `data`, where the reply will hold
// them. They are not yet known to be genuine: whatever is made of them must be thrown away unless the
// call then returns true with a reply that starts at `data` and is `size` bytes long. It may be told
// nothing, or only a part, and the reply must then be read as it comes back. It never raises: the
// reply is still being received.
class IReplyArrival
{
public:
    virtual ~IReplyArrival() = default;
    virtual void Arrived(const std::uint8_t* data, std::size_t arrived, std::size_t size) noexcept = 0;
};

class ITq5080DeviceConnection
{
public:
    virtual ~ITq5080DeviceConnection() = default;
    virtual int Open(IDevice& device) = 0;
    // Why the last Open returned 0 (a component addition: Open itself only says 0).
    virtual QString LastOpenError() const { return QString(); }
    virtual EFailureKind LastOpenFailureKind() const { return EFailureKind::Other; }
    // True when the last Open returned 0 because the terminal at the reader's address did not prove
    // that it knows the password (now, or at an attempt whose back-off has not run out).
    virtual bool LastOpenProofFailed() const { return false; }
    virtual void Close() = 0;
    virtual bool SetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                 ByteArray& extraData) = 0;
    virtual bool GetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                 ByteArray& extraData) = 0;
    virtual bool SetProperty(int property, ByteArray& extraProperty, IDevice& device,
                             ByteArray& extraData) = 0;
    virtual bool GetProperty(int property, ByteArray& extraProperty, IDevice& device,
                             ByteArray& extraData) = 0;
    // GetProperty for a large reply (a component addition): `reply` gets what `extraData` would
    // hold after GetProperty, in the buffer it was received into, and `arrival` (when given) is told
    // of it while it arrives. This default copies it and tells `arrival` nothing.
    virtual bool GetPropertyInPlace(int property, ByteArray& extraProperty, IDevice& device,
                                    const ByteArray& extraData, TReplyBytes& reply, IReplyArrival* arrival);
};

class ITq5080Tools
{
public:
    virtual ~ITq5080Tools() = default;
    virtual int IsEnrolled(int value, int kind) = 0;
    virtual ByteArray SubBytes(const ByteArray& bytes, int start) = 0;
    virtual std::vector<IRecordExt> BytesToSLogRecords(const ByteArray& bytes) = 0;
    virtual std::vector<IUserExtPtr> BytesToUsers(const ByteArray& bytes) = 0;
    virtual std::vector<IRecordExt> BytesToGLogRecords(const ByteArray& bytes) = 0;
    virtual ByteArray TextToBytes(const QString& text) = 0;
    virtual QString BytesToText(const ByteArray& bytes) = 0;
    virtual QString BytesToChars(const ByteArray& bytes, int start, int count) = 0;
    virtual QString BytesToNumberText(const ByteArray& bytes, int start, int kind) = 0;
    virtual ByteArray NumberTextToBytes(const QString& text, int kind) = 0;
    virtual QString NumberToAddressText(std::int64_t value) = 0;
};

// Server wrappers, owned by the main window. Each fetches its server object on first use; when none
// can be had every call raises EComponentError with the "DefaultInterface is NULL…" text.
class TTq5080DeviceConnection : public QObject, public ITq5080DeviceConnection
{
    Q_OBJECT
public:
    explicit TTq5080DeviceConnection(QObject* owner = nullptr);
    ~TTq5080DeviceConnection() override;

    int Open(IDevice& device) override;
    QString LastOpenError() const override;
    EFailureKind LastOpenFailureKind() const override;
    bool LastOpenProofFailed() const override;
    void Close() override;
    bool SetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                         ByteArray& extraData) override;
    bool GetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                         ByteArray& extraData) override;
    bool SetProperty(int property, ByteArray& extraProperty, IDevice& device, ByteArray& extraData) override;
    bool GetProperty(int property, ByteArray& extraProperty, IDevice& device, ByteArray& extraData) override;
    bool GetPropertyInPlace(int property, ByteArray& extraProperty, IDevice& device,
                            const ByteArray& extraData, TReplyBytes& reply, IReplyArrival* arrival) override;

    // True while a session with the terminal is open. A call that fails outright ends the session,
    // so false after an error means the connection itself is gone, not just that one request.
    bool IsOpen() const;

    // Bounds of every connection opened from now on: connecting, and the wait for each part of a
    // reply (a long download may last as long as bytes keep coming). Values below 1 restore the
    // defaults of 3000 and 10000 ms.
    static void SetDefaultTimeouts(int connectMs, int replyMs);
    // The host clock that a clock synchronisation (set property 10 without a time) sends to the
    // terminal; an empty function restores the system clock.
    static void SetClockSource(std::function<QDateTime()> now);
    // This connection's own host clock, in place of the one above; for work on threads of its own,
    // which must not share a function that another thread may replace meanwhile.
    void UseClock(std::function<QDateTime()> now);
    // Test hook: while false no wrapper can get a server object (one it already holds stays).
    static void SetServerAvailableForTesting(bool available);

private:
    ITq5080DeviceConnection& server();
    std::unique_ptr<ITq5080DeviceConnection> m_server;
    std::function<QDateTime()> m_clock;
};

class TTq5080Tools : public QObject, public ITq5080Tools
{
    Q_OBJECT
public:
    explicit TTq5080Tools(QObject* owner = nullptr);
    ~TTq5080Tools() override;

    int IsEnrolled(int value, int kind) override;
    ByteArray SubBytes(const ByteArray& bytes, int start) override;
    std::vector<IRecordExt> BytesToSLogRecords(const ByteArray& bytes) override;
    std::vector<IUserExtPtr> BytesToUsers(const ByteArray& bytes) override;
    std::vector<IRecordExt> BytesToGLogRecords(const ByteArray& bytes) override;
    ByteArray TextToBytes(const QString& text) override;
    QString BytesToText(const ByteArray& bytes) override;
    QString BytesToChars(const ByteArray& bytes, int start, int count) override;
    QString BytesToNumberText(const ByteArray& bytes, int start, int kind) override;
    ByteArray NumberTextToBytes(const QString& text, int kind) override;
    QString NumberToAddressText(std::int64_t value) override;

    // Test hook: while false no wrapper can get a server object (one it already holds stays).
    static void SetServerAvailableForTesting(bool available);

private:
    ITq5080Tools& server();
    std::unique_ptr<ITq5080Tools> m_server;
};

} // namespace Kavrin_Devices_TLB
