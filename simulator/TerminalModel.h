#pragma once
// The simulated terminal's data: users and their credentials, the attendance log (GLog), the
// management log (SLog), the clock, the system parameters and the small settings tables. The
// protocol server hands every request of a client to Handle(); Handle answers it as a terminal
// would. What the terminal does where a request leaves room is written down in
// docs/terminal-protocol.md, section "Simulated terminal behaviour". The class is written in units
// by concern: request handling (TerminalModel.cpp), seeding (TerminalModelSeed.cpp) and the state
// file (TerminalState.cpp, which reads and writes it on its own); the user requests it hands to the
// users part it holds, TTerminalUsers (TerminalUsers.h).
//
// All members may be called from any thread; one lock guards the data.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/RealTimeEvent.h"
#include "kavrin_devices/RecordLayouts.h"
#include "kavrin_devices/TerminalLayouts.h"
#include "simulator/TerminalCall.h"
#include "simulator/TerminalUsers.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class TTerminalModel
{
public:
    static constexpr int ParameterCount = Kavrin_Devices_TLB::SystemParameterCount;
    static constexpr int DeviceIdParameter = 21;
    static constexpr int DevicePasswordParameter = 25;
    static constexpr int AlarmTableSize = Kavrin_Devices_TLB::AlarmTableLayout::Size;
    static constexpr int MessageTableSize = Kavrin_Devices_TLB::MessageTableLayout::Size;
    static constexpr int TimerOffTableSize = Kavrin_Devices_TLB::TimerOffTableLayout::Size;
    static constexpr int FingerprintSize = TTerminalUsers::FingerprintSize;
    static constexpr int FingerprintCount = TTerminalUsers::FingerprintCount;
    static constexpr int GLogRecordSize = Kavrin_Devices_TLB::GLogRecordSize;
    static constexpr int CounterReplySize = Kavrin_Devices_TLB::CounterReplySize;
    static constexpr int MacSize = Kavrin_Devices_TLB::MacSize;
    static constexpr int MaxSoundSize = // size field + the largest sound data
        Kavrin_Devices_TLB::NumberSize + Kavrin_Devices_TLB::MaxSoundDataSize;
    static constexpr int MaxTitleLength = Kavrin_Devices_TLB::TitleTextLength;
    static constexpr int MaxSerialLength = Kavrin_Devices_TLB::SerialTextLength;
    static constexpr int MaxUserIdLength = TTerminalUsers::MaxUserIdLength;
    static constexpr int MaxUserNameLength = TTerminalUsers::MaxUserNameLength;
    static constexpr int MaxExtInfoLength = TTerminalUsers::MaxExtInfoLength;
    static constexpr int MaxPasswordLength = TTerminalUsers::MaxPasswordLength;
    static constexpr int MaxCardLength = TTerminalUsers::MaxCardLength;

    explicit TTerminalModel(int deviceNo = 1, int password = 0);
    ~TTerminalModel();
    TTerminalModel(const TTerminalModel&) = delete;
    TTerminalModel& operator=(const TTerminalModel&) = delete;

    // Answers one request; never throws: requests the terminal cannot take get ok = false.
    TCallReply Handle(const TCallRequest& request);

    // Replaces users and logs with made-up but deterministic data: users "1".."users", and
    // `records` punches spread over the 60 days before the terminal's clock (Now()) in rising time,
    // all of them new; none falls before 2000-01-01, the first day a record can carry.
    // The same seed on the same day gives the same data.
    void Seed(int users, int records, quint32 seed = 1);

    // A punch at the terminal, stored with the wall-clock reading of `clock` (date and time fields
    // as they stand, whatever its time zone setting). Refused (false) while the terminal is marked busy, for
    // a user ID that does not fit a record (empty, "0", longer than 8 characters), for a clock outside
    // 2000..2255 and for codes outside 0..255.
    bool AddPunch(const QString& userId, const QDateTime& clock, int verifyMode = 0, int action = 0);

    // Sets the terminal's clock to the wall-clock reading `clock` (as reader-sim --clock does);
    // it runs on from there with the host's clock.
    void SetClock(const QDateTime& clock);
    // A terminal of its own on the network: reader-sim gives every terminal it starts afresh a MAC
    // address no other one has, since programs tell terminals apart by it.
    void SetMacAddress(const Kavrin_Devices_TLB::ByteArray& mac) { m_state.mac = mac; }
    // Its maker's serial number likewise (at most SerialTextLength characters).
    void SetSerialNumber(const QString& serial) { m_state.serial = serial; }

    bool Busy() const;
    void SetBusy(bool busy); // for the server, e.g. when a busy client vanishes
    int DeviceNo() const;
    int Password() const;
    int GLogCount() const;        // new records (CounterField::NewGLog)
    int HistoryGLogCount() const; // all records (CounterField::HistoryGLog)
    int SLogCount() const;        // new management records (CounterField::NewSLog)
    int HistorySLogCount() const; // all management records (CounterField::HistorySLog)
    int UserCount() const;

    // The terminal's clock as a wall-clock reading (marked Qt::UTC, like the decoded records):
    // the host's local wall clock moved by the offset the last clock setting left.
    QDateTime Now() const;
    // Sound data uploaded under a sound code, as far as it has arrived.
    Kavrin_Devices_TLB::ByteArray Sound(int code) const;
    // Every stored attendance record, as an attendance-log reply would carry them.
    Kavrin_Devices_TLB::ByteArray EncodedGLog() const;

    bool LoadState(const QString& file, QString* error);
    bool SaveState(const QString& file, QString* error) const;

    using TUser = TTerminalUsers::TUser;
    struct TSLogEntry
    {
        int deviceNo = 0;
        QString adminId;
        QString userId;
        std::array<std::uint8_t, Kavrin_Devices_TLB::RecordClockSize> clock{};
        std::uint8_t action = 0;
        std::uint8_t verifyMode = 0;
    };
    using TGLogRecord = std::array<std::uint8_t, GLogRecordSize>;
    struct TState
    {
        qint64 clockOffset = 0; // seconds added to the host's wall clock
        // Device ID (21) and Device Password (25) live here only, so they can never disagree with
        // DeviceNo() and Password().
        std::array<qint32, ParameterCount> parameters{};
        Kavrin_Devices_TLB::ByteArray alarms, messages, timerOff, welcome, standby, mac;
        QString firmware, model;
        std::map<int, Kavrin_Devices_TLB::ByteArray> sounds;
        std::vector<TUser> users; // in enrollment order, which is the order of the user list
        // Attendance records kept in their 32-byte reply form: a million of them stay compact and a
        // reply is a copy.
        std::vector<TGLogRecord> glog;
        std::size_t glogNew = 0; // index of the first new record
        // The number the next stored attendance record gets: never goes back, not at an erase nor
        // at a Device Init, so a record number names one record of this terminal for good.
        quint32 nextRecordNo = 1;
        QString serial;
        std::vector<TSLogEntry> slog;
        std::size_t slogNew = 0;
        // Made at random when the terminal is first made and kept for good (a Device Init keeps it,
        // as it keeps the communication settings): it seals the real-time events.
        Kavrin_Devices_TLB::TRealTimeKey eventKey;
        // Signs every real-time event; it never leaves the terminal (property 40 gives its public
        // half), so only the terminal can make an event the monitor takes.
        Kavrin_Devices_TLB::TRealTimeSigningKey eventSigner;
        quint64 bootCounter = 0; // grows by one at every start (Boot), never goes back
    };

    // A new start of the terminal: the boot counter grows by one and the real-time events count from
    // 1 again. reader-sim calls it once, after loading its state file, and saves the state file
    // before it sends any event, so no (boot, sequence) pair is ever used twice with the key.
    quint64 Boot();
    // Keys, boot counter and sequence number for the next real-time event of this boot; false once
    // the boot's sequence numbers are spent (the terminal then sends no more events until it starts
    // again).
    struct TRealTimeStamp
    {
        Kavrin_Devices_TLB::TRealTimeSealKeys keys;
        quint64 bootCounter = 0;
        quint32 sequence = 0;
    };
    bool NextRealTimeEvent(TRealTimeStamp& stamp);

    // Told of every punch stored, on the thread that stored it, after the lock is released:
    // reader-sim's real-time events start here.
    using TPunchObserver = std::function<void(const TGLogRecord& record)>;
    void SetPunchObserver(TPunchObserver observer);

    // The 32-byte attendance record; identical to what EncodeGLogRecords makes of the same record.
    static TGLogRecord
    EncodeGLogRecord(int deviceNo, const QString& userId,
                     const std::array<std::uint8_t, Kavrin_Devices_TLB::RecordClockSize>& clock,
                     std::uint8_t verifyMode, std::uint8_t action, quint32 recordNo = 0);
    // Gives the state's records that carry no number the next numbers, in stored order (a state
    // kept before records were numbered).
    static void NumberRecords(TState& state);

private:
    TCallReply HandleGet(const TCallRequest& request);
    TCallReply HandleSet(const TCallRequest& request);
    TCallReply ReadLog(const TCallRequest& request, bool glog);
    TCallReply SetClock(const TCallRequest& request);
    TCallReply SetParameter(const TCallRequest& request);
    TCallReply UploadSoundPiece(const TCallRequest& request);
    TCallReply Reset();
    Kavrin_Devices_TLB::ByteArray Counters() const;

    void AppendSLog(int operation, const QString& userId, int enrollKind);
    std::array<std::uint8_t, Kavrin_Devices_TLB::RecordClockSize> ClockBytesNow() const;
    QDateTime ClockNow() const; // Now() for callers that hold the lock
    static void ResetSettings(TState& state, bool keepCommunication);

    mutable std::mutex m_mutex;
    TState m_state;
    TTerminalUsers m_users; // over m_state.users, so it comes after it
    bool m_busy = false;
    quint32 m_eventSequence = 0; // the last real-time event's sequence number in this boot
    TPunchObserver m_punchObserver;
};
