#pragma once
// The simulated terminal's data: users and their credentials, the attendance log (GLog), the
// management log (SLog), the clock, the system parameters and the small settings tables. The
// protocol server hands every request of a client to Handle(); Handle answers it as a terminal
// would. What the terminal does where a request leaves room is written down in
// docs/terminal-protocol.md, section "Simulated terminal behaviour".

#include "Kavrin_Devices_TLB.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

struct TCallRequest
{
    enum class Kind
    {
        Get,
        Set,
        GetUser,
        SetUser
    } kind = Kind::Get;
    int property = 0;
    Kavrin_Devices_TLB::ByteArray extraProperty, extraData;
    Kavrin_Devices_TLB::IDevice device;
    Kavrin_Devices_TLB::IUserExt user;
};

struct TCallReply
{
    bool ok = false;
    std::optional<Kavrin_Devices_TLB::ByteArray> extraData;
    std::optional<Kavrin_Devices_TLB::IUserExt> user;
};

class TTerminalModel
{
public:
    static constexpr int ParameterCount = 32;
    static constexpr int AlarmTableSize = 24 * 8;
    static constexpr int MessageTableSize = 10 * 84;
    static constexpr int TimerOffTableSize = 2 * 12 * 4;
    static constexpr int MaxSoundSize = 4 + 76800;

    explicit TTerminalModel(int deviceNo = 1, int password = 0);
    ~TTerminalModel();

    // Answers one request; never throws: requests the terminal cannot take get ok = false.
    TCallReply Handle(const TCallRequest& request);

    // Replaces users and logs with made-up but deterministic data: users "1".."users", and
    // `records` punches spread over the 60 days before today, all of them new.
    void Seed(int users, int records, quint32 seed = 1);

    // A punch at the terminal. Refused (false) while the terminal is marked busy, for a user ID that
    // does not fit a record (empty or longer than 8 characters) and for a clock outside 2000..2255.
    bool AddPunch(const QString& userId, const QDateTime& clock, int verifyMode = 0, int action = 0);

    bool Busy() const;
    void SetBusy(bool busy);
    int DeviceNo() const;
    int Password() const;
    int GLogCount() const;        // new records (counter offset 24)
    int HistoryGLogCount() const; // all records (counter offset 32)
    int SLogCount() const;
    int HistorySLogCount() const;
    int UserCount() const;

    // The terminal's clock: the host clock moved by the offset the last clock setting left.
    QDateTime Now() const;
    // Sound data uploaded under a sound code, as far as it has arrived.
    Kavrin_Devices_TLB::ByteArray Sound(int code) const;

    bool LoadState(const QString& file, QString* error);
    bool SaveState(const QString& file, QString* error) const;

    // Every stored attendance record, encoded as the attendance-log reply would carry it.
    Kavrin_Devices_TLB::ByteArray EncodedGLog() const;

    struct TUser
    {
        QString id;
        QString name;
        QString extInfo;
        int privilege = 1;
        std::array<Kavrin_Devices_TLB::ByteArray, 10> fingers; // empty = finger not enrolled
        QString password;                                      // empty = none
        QString card;                                          // empty = none
    };
    struct TSLogEntry
    {
        int deviceNo = 0;
        QString adminId;
        QString userId;
        std::array<std::uint8_t, 6> clock{};
        std::uint8_t action = 0;
        std::uint8_t verifyMode = 0;
    };
    struct TState
    {
        int deviceNo = 1;
        int password = 0;
        qint64 clockOffset = 0; // seconds added to the host clock
        std::array<qint32, ParameterCount> parameters{};
        Kavrin_Devices_TLB::ByteArray alarms, messages, timerOff, welcome, standby, mac;
        QString firmware, model;
        std::map<int, Kavrin_Devices_TLB::ByteArray> sounds;
        std::vector<TUser> users;
        // Attendance records kept as their 32-byte reply form: a million of them stay compact and
        // a reply is a copy.
        std::vector<std::array<std::uint8_t, 32>> glog;
        std::size_t glogNew = 0; // index of the first new record
        std::vector<TSLogEntry> slog;
        std::size_t slogNew = 0;
    };

private:
    mutable std::mutex m_mutex;
    TState m_state;
    bool m_busy = false;
};
