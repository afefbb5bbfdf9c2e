// The simulated terminal's answers to requests, and the small state readers beside them; its
// user requests go to TTerminalUsers (TerminalUsers.cpp), its seeding is in TerminalModelSeed.cpp,
// its state file in TerminalState.cpp.
#include "simulator/TerminalModel.h"

#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/RecordLayouts.h"
#include "simulator/TerminalModelRules.h"
#include "simulator/TerminalState.h"

#include <QDate>
#include <QTime>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>

using namespace Kavrin_Devices_TLB;
using namespace TerminalModelRules;

namespace {

// Management-log operation codes.
constexpr int OpRemoveRecords = 9;
constexpr int OpSetSystem = 10;
constexpr int OpSetTime = 11;
constexpr int OpSetCommunication = 13;

// A request code travels alone as a 4-byte number.
bool IsCode(const ByteArray& bytes, int code)
{
    // A request code matches only as exactly NumberSize bytes holding that value, so longer data
    // fails even when it begins with the code.
    qint32 value = 0;
    return bytes.size() == NumberSize && ReadNumber(bytes, 0, value) && value == code;
}

ByteArray Number(qint32 value)
{
    // Written little-endian in NumberSize bytes.
    ByteArray bytes(NumberSize);
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

bool AllZero(const ByteArray& bytes)
{
    // An empty array also counts as all zero.
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool IsManager(int privilege)
{
    // Counters counts only these three privileges as managers.
    return privilege == PrivilegeValue::Super || privilege == PrivilegeValue::Enroll ||
           privilege == PrivilegeValue::View;
}

bool ClockBytesOf(const QDateTime& clock, ClockBytes& bytes)
{
    if (!clock.isValid()) {
        return false;
    }
    const QDate date = clock.date();
    const QTime time = clock.time();
    // The year travels as one byte counted from TerminalFirstYear, so a clock outside the
    // terminal's years is refused and not wrapped.
    if (date.year() < TerminalFirstYear || date.year() > TerminalLastYear) {
        return false;
    }
    // Example: 3:02:00 on the 7th of March in TerminalFirstYear plus 5 becomes {5, 3, 7, 3, 2, 0}.
    bytes = {static_cast<std::uint8_t>(date.year() - TerminalFirstYear),
             static_cast<std::uint8_t>(date.month()),
             static_cast<std::uint8_t>(date.day()),
             static_cast<std::uint8_t>(time.hour()),
             static_cast<std::uint8_t>(time.minute()),
             static_cast<std::uint8_t>(time.second())};
    return true;
}

QDateTime ClockOf(const std::uint8_t* at)
{
    // Reads the six bytes in the order ClockBytesOf writes them, as UTC; SetClock checks them with
    // ValidClockBytes before calling it.
    return QDateTime(QDate(TerminalFirstYear + at[0], at[1], at[2]), QTime(at[3], at[4], at[5]), Qt::UTC);
}

// Day of a terminal date packed so that packed values compare as the dates do.
quint32 PackedDay(const std::uint8_t* at)
{
    // Year offset, month and day take one byte each, most significant first: {5, 3, 7} packs to
    // 0x050307, which is 328455.
    return (quint32(at[0]) << 16) | (quint32(at[1]) << 8) | at[2];
}

} // namespace

TTerminalModel::TTerminalModel(int deviceNo, int password)
    : m_users(m_state.users, [this](int operation, const QString& userId, int enrollKind) {
          AppendSLog(operation, userId, enrollKind);
      })
{
    // Defaults come first with no communication values kept, and the given device number and
    // password then override them.
    ResetSettings(m_state, false);
    m_state.parameters[DeviceIdParameter] = deviceNo;
    m_state.parameters[DevicePasswordParameter] = password;
    m_state.firmware = QStringLiteral("Ver 2.05 Build 130501");
    m_state.model = QStringLiteral("TQC5080");
    // Each model starts with fresh random keys; LoadState replaces the whole state, these keys
    // included.
    m_state.eventKey = TRealTimeKey::Random();
    m_state.eventSigner = TRealTimeSigningKey::Random();
    // A locally administered address (bit 1 of the first byte), so it can never be a real maker's.
    m_state.mac = {0x02,
                   0x4F,
                   0x52,
                   0x56,
                   static_cast<std::uint8_t>(deviceNo >> 8),
                   static_cast<std::uint8_t>(deviceNo)};
    // The serial is OS followed by the device number padded to eight digits: device 7 gives
    // OS00000007.
    m_state.serial = QStringLiteral("OS%1").arg(deviceNo, 8, 10, QChar('0'));
}

TTerminalModel::~TTerminalModel() = default;

void TTerminalModel::ResetSettings(TState& state, bool keepCommunication)
{
    // Communication settings survive an initialisation: the terminal stays reachable at the address,
    // number and password the program knows it by.
    static constexpr std::array<int, 9> communication = {21, 22, 24, 25, 26, 27, 28, 29, 30};
    static constexpr std::array<qint32, ParameterCount> defaults = {
        10,         // Admin Count
        0,          // Language Format
        8,          // ID Length
        5,          // Volume Size
        0,          // Auto Off Time
        0,          // Auto Power On
        0,          // Verify Mode
        1,          // Auto Learning
        30,         // Auto Return Time
        60,         // Standby Time
        0,          // Enable Alarm In Standby
        0,          // Card ID Type
        0,          // Auto Restart
        0,          // Enable Shutdown
        0,          // Enable Relay Alarm
        0,          // Fire Alarm
        3,          // One To One Security Level
        3,          // One To N Security Level
        100,        // SLog Warning Count
        1000,       // GLog Warning Count
        0,          // Reverify Time
        1,          // Device ID
        115200,     // Baudrate
        0,          // User Real Time Log
        5055,       // UDP Port
        0,          // Device Password
        0x0100007F, // IP Address 127.0.0.1
        0x000000FF, // Sub Net Address 255.0.0.0
        0,          // Default Gate 0.0.0.0
        0x0100007F, // Server IP Address 127.0.0.1
        5055,       // Server UDP Port
        0,          // RS485 Use
    };
    // The old values are copied first because the defaults overwrite every parameter before the
    // kept ones are put back.
    const std::array<qint32, ParameterCount> old = state.parameters;
    state.parameters = defaults;
    if (keepCommunication) {
        for (int p : communication) {
            state.parameters[p] = old[p];
        }
    }
    // Tables are refilled with zeros at their fixed sizes, which the table writes of HandleSet
    // require exactly.
    state.alarms.assign(AlarmTableSize, 0);
    state.messages.assign(MessageTableSize, 0);
    state.timerOff.assign(TimerOffTableSize, 0);
    state.welcome = TextBytes(QStringLiteral("Welcome"));
    state.standby = TextBytes(QStringLiteral("TQC5080"));
    // Uploaded sounds are dropped as well.
    state.sounds.clear();
}

TCallReply TTerminalModel::Handle(const TCallRequest& request)
{
    // One lock covers the whole request, so a reply never mixes two requests' states, and AddPunch
    // and the state readers wait for it.
    std::lock_guard lock(m_mutex);
    try {
        switch (request.kind) {
        case TCallRequest::Kind::Get:
            return HandleGet(request);
        case TCallRequest::Kind::Set:
            return HandleSet(request);
        case TCallRequest::Kind::GetUser:
            return m_users.HandleGetUser(request);
        case TCallRequest::Kind::SetUser:
            return m_users.HandleSetUser(request);
        }
    } catch (const std::exception&) {
        // A request the terminal cannot take (a value its encoder refuses, no memory for a reply)
        // is refused as a whole; nothing before the throw has changed the stored data.
    }
    // Also reached when the request kind matches none of the cases.
    return Fail();
}

TCallReply TTerminalModel::HandleGet(const TCallRequest& request)
{
    // Most reads accept only their property's request code in extraData; the clock, logs, users,
    // status, MAC address, serial number, parameter and event key reads take their own inputs or
    // none.
    const ByteArray& data = request.extraData;
    switch (request.property) {
    case DeviceProperty::FirmwareVersion:
        return IsCode(data, RequestCode::FirmwareVersion) ? Reply(TextBytes(m_state.firmware)) : Fail();
    case DeviceProperty::AlarmTable:
        return IsCode(data, RequestCode::AlarmTable) ? Reply(m_state.alarms) : Fail();
    case DeviceProperty::WelcomeTitle:
        return IsCode(data, RequestCode::WelcomeTitle) ? Reply(m_state.welcome) : Fail();
    case DeviceProperty::StandbyTitle:
        return IsCode(data, RequestCode::StandbyTitle) ? Reply(m_state.standby) : Fail();
    case DeviceProperty::Counters:
        return IsCode(data, RequestCode::Counters) ? Reply(Counters()) : Fail();
    case DeviceProperty::Clock: {
        ClockBytes clock{};
        // A clock offset that carries the terminal outside its years makes the read fail.
        if (!ClockBytesOf(ClockNow(), clock)) {
            return Fail();
        }
        return Reply(ByteArray(clock.begin(), clock.end()));
    }
    case DeviceProperty::SLog:
        return ReadLog(request, false);
    case DeviceProperty::GLog:
        return ReadLog(request, true);
    case DeviceProperty::Users:
        return m_users.ListUsers(request);
    case DeviceProperty::MessageTable:
        return IsCode(data, RequestCode::MessageTable) ? Reply(m_state.messages) : Fail();
    case DeviceProperty::Status:
        return Reply(Number(m_busy ? StatusBusyValue : StatusIdleValue));
    case DeviceProperty::TimerOffTable:
        return IsCode(data, RequestCode::TimerOffTable) ? Reply(m_state.timerOff) : Fail();
    case DeviceProperty::MacAddress:
        return Reply(m_state.mac);
    case DeviceProperty::SerialNumber:
        return Reply(TextBytes(m_state.serial));
    case DeviceProperty::Model:
        return IsCode(data, RequestCode::Model) ? Reply(TextBytes(m_state.model)) : Fail();
    case DeviceProperty::Parameter: {
        // The parameter number must lie in 0 to ParameterCount - 1, since it indexes the stored
        // array directly.
        qint32 parameter = -1;
        if (data.size() != NumberSize || !ReadNumber(data, 0, parameter) || parameter < 0 ||
            parameter >= ParameterCount) {
            return Fail();
        }
        return Reply(Number(m_state.parameters[parameter]));
    }
    case DeviceProperty::RealTimeEventKey:
        // Carries the current boot counter and the last sequence handed out by NextRealTimeEvent,
        // which is 0 right after Boot.
        return Reply(TRealTimeEventCodec::EncodeTrust(
            {m_state.eventKey, m_state.eventSigner.PublicKey(), m_state.bootCounter, m_eventSequence}));
    default:
        return Fail();
    }
}

TCallReply TTerminalModel::HandleSet(const TCallRequest& request)
{
    const ByteArray& property = request.extraProperty;
    const ByteArray& data = request.extraData;
    // A table write needs its request code and exactly the table's size; on success it replaces
    // the table whole and logs a system change.
    const auto setTable = [&](int code, ByteArray& table, int size) {
        if (!IsCode(property, code) || data.size() != static_cast<std::size_t>(size)) {
            return Fail();
        }
        table = data;
        AppendSLog(OpSetSystem, QString(), 0);
        return Done();
    };
    // Titles are decoded to text first so their length is checked in characters, then stored
    // re-encoded.
    const auto setTitle = [&](int code, ByteArray& title) {
        QString text;
        if (!IsCode(property, code) || !BytesText(data, text) || text.size() > MaxTitleLength) {
            return Fail();
        }
        title = TextBytes(text);
        AppendSLog(OpSetSystem, QString(), 0);
        return Done();
    };
    switch (request.property) {
    case DeviceProperty::AlarmTable:
        return setTable(RequestCode::AlarmTable, m_state.alarms, AlarmTableSize);
    case DeviceProperty::WelcomeTitle:
        return setTitle(RequestCode::WelcomeTitle, m_state.welcome);
    case DeviceProperty::StandbyTitle:
        return setTitle(RequestCode::StandbyTitle, m_state.standby);
    case DeviceProperty::Reset:
        return Reset();
    case DeviceProperty::Clock:
        return SetClock(request);
    case DeviceProperty::SLog:
    case DeviceProperty::GLog: {
        // Only the whole log can be erased, and only with the all-zero range the clear sends.
        if (data.size() != LogDateRangeSize || !AllZero(data)) {
            return Fail();
        }
        // Clearing the general log is itself logged in the management log; clearing the management
        // log adds no entry, so it stays empty.
        if (request.property == DeviceProperty::GLog) {
            m_state.glog.clear();
            // Gives back the memory a large general log held.
            m_state.glog.shrink_to_fit();
            m_state.glogNew = 0;
            AppendSLog(OpRemoveRecords, QString(), 0);
        } else {
            m_state.slog.clear();
            m_state.slogNew = 0;
        }
        return Done();
    }
    case DeviceProperty::Users:
        return m_users.DeleteUsers(request);
    case DeviceProperty::MessageTable:
        return setTable(RequestCode::MessageTable, m_state.messages, MessageTableSize);
    case DeviceProperty::Status: {
        qint32 status = -1;
        // Only the two status values are taken; anything else leaves the busy flag as it was.
        if (data.size() != NumberSize || !ReadNumber(data, 0, status) ||
            (status != StatusIdleValue && status != StatusBusyValue)) {
            return Fail();
        }
        m_busy = status == StatusBusyValue;
        return Done();
    }
    case DeviceProperty::TimerOffTable:
        return setTable(RequestCode::TimerOffTable, m_state.timerOff, TimerOffTableSize);
    case DeviceProperty::Parameter:
        return SetParameter(request);
    case DeviceProperty::SoundUpload:
        return UploadSoundPiece(request);
    default:
        return Fail();
    }
}

TCallReply TTerminalModel::SetClock(const TCallRequest& request)
{
    const ByteArray& data = request.extraData;
    // An empty extraData is all zero too, so it also resets the offset.
    if (AllZero(data)) {
        // No time value: the terminal takes the host's clock.
        m_state.clockOffset = 0;
    } else if (data.size() == ClockReplySize && ValidClockBytes(data.data())) {
        // The offset is kept in seconds from the host clock, so the terminal clock keeps running:
        // set one hour ahead, it stays one hour ahead.
        m_state.clockOffset = HostWallClock().secsTo(ClockOf(data.data()));
    } else {
        return Fail();
    }
    // Both ways of setting the clock leave one management-log entry.
    AppendSLog(OpSetTime, QString(), 0);
    return Done();
}

TCallReply TTerminalModel::SetParameter(const TCallRequest& request)
{
    const ByteArray& data = request.extraData;
    qint32 parameter = -1;
    qint32 value = 0;
    // The data is the parameter number followed by its value, each NumberSize bytes.
    if (data.size() != 2 * NumberSize || !ReadNumber(data, 0, parameter) ||
        !ReadNumber(data, NumberSize, value) || parameter < 0 || parameter >= ParameterCount) {
        return Fail();
    }
    // The program addresses the terminal by these two; values it could not send back are refused.
    if (parameter == DeviceIdParameter && (value < 1 || value > 255)) {
        return Fail();
    }
    if (parameter == DevicePasswordParameter && (value < 0 || value > 999999)) {
        return Fail();
    }
    m_state.parameters[parameter] = value;
    // Parameters in this set are logged as a communication change, all others as a system change.
    const bool communication = parameter == 22 || parameter == 24 || (parameter >= 26 && parameter <= 31);
    AppendSLog(communication ? OpSetCommunication : OpSetSystem, QString(), 0);
    return Done();
}

TCallReply TTerminalModel::UploadSoundPiece(const TCallRequest& request)
{
    qint32 code = 0;
    qint32 offset = -1;
    const ByteArray& piece = request.extraData;
    // The property carries the sound code and the byte offset of this piece; only the two user
    // sounds are taken, and an empty piece is refused.
    if (request.extraProperty.size() != SoundPieceHeaderSize || !ReadNumber(request.extraProperty, 0, code) ||
        !ReadNumber(request.extraProperty, NumberSize, offset) ||
        (code != UserSound1Code && code != UserSound2Code) || offset < 0 || piece.empty()) {
        return Fail();
    }
    // A code seen for the first time starts with an empty sound.
    ByteArray& sound = m_state.sounds[code];
    // A piece at offset 0 starts the upload over; any other piece must continue it exactly.
    const std::size_t start = offset == 0 ? 0 : sound.size();
    // Example: with 100 bytes stored, a piece at offset 100 is appended, one at 50 fails and one
    // at 0 starts over; a piece that would pass MaxSoundSize fails and keeps the stored bytes.
    if (static_cast<std::size_t>(offset) != start ||
        start + piece.size() > static_cast<std::size_t>(MaxSoundSize)) {
        return Fail();
    }
    if (offset == 0) {
        // Cleared only after every check has passed, so a refused first piece keeps the earlier
        // sound.
        sound.clear();
    }
    sound.insert(sound.end(), piece.begin(), piece.end());
    return Done();
}

TCallReply TTerminalModel::Reset()
{
    // "Device Init" brings the terminal back to its delivery state: no users, empty logs, default
    // settings. The clock and the communication settings stay as they are.
    ResetSettings(m_state, true);
    // Users are cleared through the user store, not in m_state directly.
    m_users.Clear();
    m_state.glog.clear();
    m_state.glog.shrink_to_fit();
    m_state.glogNew = 0;
    m_state.slog.clear();
    m_state.slogNew = 0;
    return Done();
}

ByteArray TTerminalModel::Counters() const
{
    // Each user counts once as a user, and once more for each non-empty finger template, card and
    // password.
    quint32 managers = 0;
    quint32 fingerprints = 0;
    quint32 cards = 0;
    quint32 passwords = 0;
    for (const TUser& user : m_state.users) {
        managers += IsManager(user.privilege) ? 1 : 0;
        for (const ByteArray& finger : user.fingers) {
            fingerprints += finger.empty() ? 0 : 1;
        }
        cards += user.card.isEmpty() ? 0 : 1;
        passwords += user.password.isEmpty() ? 0 : 1;
    }
    const std::pair<CounterField, quint32> counts[] = {
        {CounterField::Users, static_cast<quint32>(m_state.users.size())},
        {CounterField::Managers, managers},
        {CounterField::Fingerprints, fingerprints},
        {CounterField::Cards, cards},
        {CounterField::Passwords, passwords},
        {CounterField::NewSLog, static_cast<quint32>(m_state.slog.size() - m_state.slogNew)},
        {CounterField::NewGLog, static_cast<quint32>(m_state.glog.size() - m_state.glogNew)},
        {CounterField::HistorySLog, static_cast<quint32>(m_state.slog.size())},
        {CounterField::HistoryGLog, static_cast<quint32>(m_state.glog.size())}};
    static_assert(std::size(counts) == CounterCount);
    ByteArray bytes(CounterReplySize);
    for (const auto& [field, count] : counts) {
        // Each count is written little-endian at its own field's offset in a reply of
        // CounterReplySize bytes.
        qToLittleEndian<quint32>(count, bytes.data() + CounterOffset(field));
    }
    return bytes;
}

TCallReply TTerminalModel::ReadLog(const TCallRequest& request, bool glog)
{
    const ByteArray& selector = request.extraProperty;
    const ByteArray& range = request.extraData;
    // The selector's first two bytes are flags, each 0 or 1; the range is two dates, and for the
    // general log a starting record number may follow them.
    if (selector.size() < LogSelectorSize || selector[0] > 1 || selector[1] > 1 ||
        (range.size() != LogDateRangeSize && (!glog || range.size() != LogRangeFromNumberSize))) {
        return Fail();
    }
    // A record number of 0 sets no lower bound on numbers.
    const quint32 fromNumber = range.size() == LogRangeFromNumberSize
                                   ? qFromLittleEndian<quint32>(range.data() + LogDateRangeSize)
                                   : 0;
    const bool newOnly = selector[0] == 1;
    const bool clearNew = selector[1] == 1;
    // Days are compared packed, so the range includes both end days and ignores the time of day.
    const quint32 from = PackedDay(range.data());
    const quint32 to = PackedDay(range.data() + TerminalDateSize);
    const auto inRange = [&](const std::uint8_t* clock) {
        const quint32 day = PackedDay(clock);
        return day >= from && day <= to;
    };
    const auto wanted = [&](const TGLogRecord& record) {
        return inRange(record.data() + GLogFields::ClockAt) &&
               (fromNumber == 0 ||
                qFromLittleEndian<quint32>(record.data() + GLogFields::RecordNoAt) >= fromNumber);
    };

    ByteArray reply;
    if (glog) {
        // Reading new records only starts at the read mark.
        std::size_t first = newOnly ? m_state.glogNew : 0;
        if (fromNumber > 0) {
            // Numbers rise in stored order: the records before the first one asked for are
            // passed over without a look, however many the terminal holds.
            const auto numbered = std::partition_point(
                m_state.glog.begin() + std::ptrdiff_t(first), m_state.glog.end(),
                [&](const TGLogRecord& record) {
                    return qFromLittleEndian<quint32>(record.data() + GLogFields::RecordNoAt) < fromNumber;
                });
            first = std::size_t(numbered - m_state.glog.begin());
        }
        // A first pass counts, so the reply is sized once; the second pass copies the same records
        // after the count.
        std::size_t count = 0;
        for (std::size_t i = first; i < m_state.glog.size(); ++i) {
            count += wanted(m_state.glog[i]) ? 1 : 0;
        }
        reply.resize(RecordCountSize + count * GLogRecordSize);
        qToLittleEndian<quint32>(static_cast<quint32>(count), reply.data());
        std::uint8_t* at = reply.data() + RecordCountSize;
        for (std::size_t i = first; i < m_state.glog.size(); ++i) {
            if (wanted(m_state.glog[i])) {
                std::memcpy(at, m_state.glog[i].data(), GLogRecordSize);
                at += GLogRecordSize;
            }
        }
        // The read mark moves past every stored record, including those the range left out.
        if (clearNew) {
            m_state.glogNew = m_state.glog.size();
        }
    } else {
        const std::size_t first = newOnly ? m_state.slogNew : 0;
        // Management entries are turned into records and encoded by EncodeSLogRecords, not copied
        // raw.
        std::vector<IRecordExt> records;
        for (std::size_t i = first; i < m_state.slog.size(); ++i) {
            const TSLogEntry& entry = m_state.slog[i];
            if (inRange(entry.clock.data())) {
                IRecordExt record;
                record.DeviceNo = entry.deviceNo;
                record.AdminID = entry.adminId;
                record.UserID = entry.userId;
                record.Clock = ClockOf(entry.clock.data());
                record.Action = entry.action;
                record.VerifyMode = entry.verifyMode;
                records.push_back(std::move(record));
            }
        }
        reply = EncodeSLogRecords(records);
        if (clearNew) {
            m_state.slogNew = m_state.slog.size();
        }
    }
    return Reply(std::move(reply));
}

std::array<std::uint8_t, RecordClockSize> TTerminalModel::ClockBytesNow() const
{
    ClockBytes clock{};
    if (!ClockBytesOf(ClockNow(), clock)) {
        // A clock outside the terminal's years is logged as midnight on the first day of its first
        // year.
        clock = {0, 1, 1, 0, 0, 0};
    }
    return clock;
}

void TTerminalModel::AppendSLog(int operation, const QString& userId, int enrollKind)
{
    TSLogEntry entry;
    // Each entry carries the current device number and the software admin id; enrollKind is stored
    // as the verify mode.
    entry.deviceNo = m_state.parameters[DeviceIdParameter];
    entry.adminId = SoftwareAdminId;
    entry.userId = userId;
    entry.clock = ClockBytesNow();
    entry.action = static_cast<std::uint8_t>(operation);
    entry.verifyMode = static_cast<std::uint8_t>(enrollKind);
    m_state.slog.push_back(std::move(entry));
}

TTerminalModel::TGLogRecord
TTerminalModel::EncodeGLogRecord(int deviceNo, const QString& userId,
                                 const std::array<std::uint8_t, RecordClockSize>& clock,
                                 std::uint8_t verifyMode, std::uint8_t action, quint32 recordNo)
{
    // Zero-filled first, so a short user id leaves the rest of its field zero.
    TGLogRecord record{};
    qToLittleEndian<quint32>(recordNo, record.data() + GLogFields::RecordNoAt);
    qToLittleEndian<qint32>(deviceNo, record.data() + GLogFields::DeviceNoAt);
    // The user id is cut to MaxUserIdLength UTF-16 units, each stored as two little-endian bytes.
    const int length = std::min<int>(static_cast<int>(userId.size()), MaxUserIdLength);
    for (int i = 0; i < length; ++i) {
        qToLittleEndian<quint16>(userId.at(i).unicode(), record.data() + GLogFields::UserIdAt + 2 * i);
    }
    std::copy(clock.begin(), clock.end(), record.begin() + GLogFields::ClockAt);
    record[GLogFields::VerifyModeAt] = verifyMode;
    record[GLogFields::ActionAt] = action;
    return record;
}

bool TTerminalModel::AddPunch(const QString& userId, const QDateTime& clock, int verifyMode, int action)
{
    ClockBytes bytes{};
    // Input is checked before the lock is taken; a refusal leaves the log and the record counter
    // untouched.
    if (!ValidUserId(userId) || !ClockBytesOf(clock, bytes) || verifyMode < 0 || verifyMode > 255 ||
        action < 0 || action > 255) {
        return false;
    }
    std::unique_lock lock(m_mutex);
    if (m_busy) {
        // A busy terminal takes no punch; the employee sees the refusal and punches again.
        return false;
    }
    // Record numbers come from nextRecordNo and rise with each punch, which the number search of
    // ReadLog relies on.
    m_state.glog.push_back(EncodeGLogRecord(m_state.parameters[DeviceIdParameter], userId, bytes,
                                            static_cast<std::uint8_t>(verifyMode),
                                            static_cast<std::uint8_t>(action), m_state.nextRecordNo++));
    // The record and the observer are copied while locked, and the observer runs after unlocking,
    // so it sees a stable record and runs without the model's lock held.
    const TGLogRecord stored = m_state.glog.back();
    const TPunchObserver observer = m_punchObserver;
    lock.unlock();
    if (observer)
        observer(stored);
    return true;
}

void TTerminalModel::NumberRecords(TState& state)
{
    for (TGLogRecord& record : state.glog) {
        // Records still numbered 0 get the next numbers in stored order; numbered ones keep
        // theirs.
        if (qFromLittleEndian<quint32>(record.data() + GLogFields::RecordNoAt) == 0)
            qToLittleEndian<quint32>(state.nextRecordNo++, record.data() + GLogFields::RecordNoAt);
    }
}

void TTerminalModel::SetPunchObserver(TPunchObserver observer)
{
    std::lock_guard lock(m_mutex);
    m_punchObserver = std::move(observer);
}

quint64 TTerminalModel::Boot()
{
    std::lock_guard lock(m_mutex);
    // Each boot restarts the event sequence under a raised boot counter, so its counter and
    // sequence pairs differ from those of the previous boot.
    m_eventSequence = 0;
    return ++m_state.bootCounter;
}

bool TTerminalModel::NextRealTimeEvent(TRealTimeStamp& stamp)
{
    std::lock_guard lock(m_mutex);
    // Before the first Boot there is no boot to number events in; after the last sequence number
    // the next one would repeat a nonce.
    if (m_state.bootCounter == 0 || m_eventSequence == std::numeric_limits<quint32>::max())
        return false;
    stamp.keys.Key = m_state.eventKey;
    stamp.keys.Signer = m_state.eventSigner;
    stamp.bootCounter = m_state.bootCounter;
    // Sequences start at 1 after each Boot, as the counter is raised before use.
    stamp.sequence = ++m_eventSequence;
    return true;
}

bool TTerminalModel::Busy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

void TTerminalModel::SetBusy(bool busy)
{
    std::lock_guard lock(m_mutex);
    m_busy = busy;
}

int TTerminalModel::DeviceNo() const
{
    std::lock_guard lock(m_mutex);
    return m_state.parameters[DeviceIdParameter];
}

int TTerminalModel::Password() const
{
    std::lock_guard lock(m_mutex);
    return m_state.parameters[DevicePasswordParameter];
}

int TTerminalModel::GLogCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_state.glog.size() - m_state.glogNew);
}

int TTerminalModel::HistoryGLogCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_state.glog.size());
}

int TTerminalModel::SLogCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_state.slog.size() - m_state.slogNew);
}

int TTerminalModel::HistorySLogCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_state.slog.size());
}

int TTerminalModel::UserCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_state.users.size());
}

void TTerminalModel::SetClock(const QDateTime& clock)
{
    std::lock_guard lock(m_mutex);
    // The date and time are taken as UTC whatever the time zone of clock, and kept as an offset in
    // seconds from the host clock.
    m_state.clockOffset = HostWallClock().secsTo(QDateTime(clock.date(), clock.time(), Qt::UTC));
}

QDateTime TTerminalModel::Now() const
{
    std::lock_guard lock(m_mutex);
    return ClockNow();
}

QDateTime TTerminalModel::ClockNow() const
{
    // Takes no lock: callers inside the model already hold it, and Now is the locked way in.
    return HostWallClock().addSecs(m_state.clockOffset);
}

ByteArray TTerminalModel::Sound(int code) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_state.sounds.find(code);
    return it == m_state.sounds.end() ? ByteArray() : it->second;
}

ByteArray TTerminalModel::EncodedGLog() const
{
    std::lock_guard lock(m_mutex);
    // The whole general log with read marks ignored: a record count followed by every record in
    // stored order.
    ByteArray bytes(RecordCountSize + m_state.glog.size() * GLogRecordSize);
    qToLittleEndian<quint32>(static_cast<quint32>(m_state.glog.size()), bytes.data());
    if (!m_state.glog.empty()) {
        std::memcpy(bytes.data() + RecordCountSize, m_state.glog.data(),
                    m_state.glog.size() * GLogRecordSize);
    }
    return bytes;
}

bool TTerminalModel::SaveState(const QString& file, QString* error) const
{
    TerminalState::TSnapshot snapshot;
    {
        std::lock_guard lock(m_mutex);
        // Only the copy is made under the lock; the file is written after it is released.
        snapshot = TerminalState::Snapshot(m_state);
    }
    return TerminalState::Write(snapshot, file, error);
}

bool TTerminalModel::LoadState(const QString& file, QString* error)
{
    // The file is read into a separate state, so a failed read leaves the model unchanged, and
    // only the swap is locked.
    TState state;
    QHash<QString, std::size_t> ids;
    if (!TerminalState::Read(file, state, ids, error)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_state = std::move(state);
    // The user index read with the state replaces the user store's, keeping the two in step.
    m_users.AdoptUserIndex(std::move(ids));
    return true;
}
