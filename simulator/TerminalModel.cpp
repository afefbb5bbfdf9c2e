#include "simulator/TerminalModel.h"

#include "kavrin_devices/RecordLayouts.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QDate>
#include <QFile>
#include <QSaveFile>
#include <QTime>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

using namespace Kavrin_Devices_TLB;

namespace {

// Request codes the terminal expects beside the table and text properties.
constexpr int AlarmCode = 65;
constexpr int MessageCode = 64;
constexpr int TimerOffCode = 66;
constexpr int WelcomeTitleCode = 60;
constexpr int StandbyTitleCode = 61;
constexpr int ModelCode = 62;
constexpr int FirmwareVersionCode = 63;
constexpr int CounterCode = 8;

// Management-log operation codes.
constexpr int OpRegisterUser = 1;
constexpr int OpRegisterSuper = 2;
constexpr int OpRegisterEnroll = 3;
constexpr int OpRegisterView = 4;
constexpr int OpDeleteFingerprint = 5;
constexpr int OpDeletePassword = 6;
constexpr int OpDeleteCard = 7;
constexpr int OpDeleteUser = 8;
constexpr int OpRemoveRecords = 9;
constexpr int OpSetSystem = 10;
constexpr int OpSetTime = 11;
constexpr int OpSetCommunication = 13;
constexpr int OpSetUserType = 15;

constexpr int EnrollKindPassword = 10;
constexpr int EnrollKindCard = 11;

// Operation codes of the one-credential user property.
enum CredentialOp
{
    ReadFp,
    WriteFp,
    ClearFp,
    ReadPwd,
    WritePwd,
    ClearPwd,
    ReadCard,
    WriteCard,
    ClearCard
};

const QString SoftwareAdminId = QStringLiteral("0");
const QString AllUsersId = QStringLiteral("0");
const char* const StateFormat = "orvelo-reader-sim-state";
constexpr int StateVersion = 1;

using ClockBytes = std::array<std::uint8_t, 6>;

TCallReply Fail()
{
    return {};
}

TCallReply Done()
{
    TCallReply reply;
    reply.ok = true;
    return reply;
}

TCallReply Reply(ByteArray bytes)
{
    TCallReply reply;
    reply.ok = true;
    reply.extraData = std::move(bytes);
    return reply;
}

bool ReadNumber(const ByteArray& bytes, std::size_t offset, qint32& value)
{
    if (bytes.size() < offset + 4) {
        return false;
    }
    value = qFromLittleEndian<qint32>(bytes.data() + offset);
    return true;
}

// A request code travels alone as a 4-byte number.
bool IsCode(const ByteArray& bytes, int code)
{
    qint32 value = 0;
    return bytes.size() == 4 && ReadNumber(bytes, 0, value) && value == code;
}

ByteArray Number(qint32 value)
{
    ByteArray bytes(4);
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

ByteArray TextBytes(const QString& text)
{
    ByteArray bytes(static_cast<std::size_t>(text.size()) * 2);
    for (int i = 0; i < text.size(); ++i) {
        qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + 2 * i);
    }
    return bytes;
}

// UTF-16LE text as the tools' TextToBytes makes it; the text ends at its first NUL. An odd length
// is not text.
bool BytesText(const ByteArray& bytes, QString& text)
{
    if (bytes.size() % 2 != 0) {
        return false;
    }
    text.clear();
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char16_t c = qFromLittleEndian<quint16>(bytes.data() + i);
        if (c == 0) {
            break;
        }
        text.append(QChar(c));
    }
    return true;
}

bool AllZero(const ByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool IsDigits(const QString& text, int maxLength)
{
    if (text.isEmpty() || text.size() > maxLength) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool ValidUserId(const QString& id)
{
    return !id.isEmpty() && id.size() <= TTerminalModel::MaxUserIdLength && id != AllUsersId &&
           !id.contains(QChar(0));
}

bool ValidPrivilege(int privilege)
{
    return privilege == 1 || privilege == 2 || privilege == 4 || privilege == 8 || privilege == 16;
}

bool IsManager(int privilege)
{
    return privilege == 2 || privilege == 4 || privilege == 8;
}

int RegistrationOperation(int privilege)
{
    switch (privilege) {
    case 2:
        return OpRegisterSuper;
    case 4:
        return OpRegisterEnroll;
    case 8:
        return OpRegisterView;
    default:
        return OpRegisterUser;
    }
}

bool ValidClockBytes(const std::uint8_t* at)
{
    return QDate(2000 + at[0], at[1], at[2]).isValid() && QTime(at[3], at[4], at[5]).isValid();
}

bool ClockBytesOf(const QDateTime& clock, ClockBytes& bytes)
{
    if (!clock.isValid()) {
        return false;
    }
    const QDate date = clock.date();
    const QTime time = clock.time();
    if (date.year() < 2000 || date.year() > 2255) {
        return false;
    }
    bytes = {static_cast<std::uint8_t>(date.year() - 2000), static_cast<std::uint8_t>(date.month()),
             static_cast<std::uint8_t>(date.day()),         static_cast<std::uint8_t>(time.hour()),
             static_cast<std::uint8_t>(time.minute()),      static_cast<std::uint8_t>(time.second())};
    return true;
}

QDateTime ClockOf(const std::uint8_t* at)
{
    return QDateTime(QDate(2000 + at[0], at[1], at[2]), QTime(at[3], at[4], at[5]), Qt::UTC);
}

// The host's local wall clock to the second, held as a reading without zone like the terminal's.
QDateTime HostWallClock()
{
    const QDateTime local = QDateTime::currentDateTime();
    const QTime time = local.time();
    return QDateTime(local.date(), QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
}

// Day of a terminal date packed so that packed values compare as the dates do.
quint32 PackedDay(const std::uint8_t* at)
{
    return (quint32(at[0]) << 16) | (quint32(at[1]) << 8) | at[2];
}

int EnrollMask(const TTerminalModel::TUser& user)
{
    int mask = 0;
    for (int finger = 0; finger < TTerminalModel::FingerprintCount; ++finger) {
        if (!user.fingers[finger].empty()) {
            mask |= 1 << finger;
        }
    }
    if (!user.password.isEmpty()) {
        mask |= 1 << EnrollKindPassword;
    }
    if (!user.card.isEmpty()) {
        mask |= 1 << EnrollKindCard;
    }
    return mask;
}

// The reply's user record: the caller's record with its own enrollment records, never shared with
// the request's.
IUserExt ReplyUser(const IUserExt& request)
{
    IUserExt user;
    user.Privilege = request.Privilege;
    user.UserID = request.UserID;
    user.UserName = request.UserName;
    user.ExtInfo = request.ExtInfo;
    for (const IEnrollExtPtr& enroll : request.Enrolls) {
        user.Enrolls.push_back(std::make_shared<IEnrollExt>(enroll ? *enroll : IEnrollExt()));
    }
    if (user.Enrolls.empty()) {
        user.Enrolls.push_back(std::make_shared<IEnrollExt>());
        user.Enrolls.front()->UserID = user.UserID;
    }
    return user;
}

TCallReply UserReply(IUserExt user)
{
    TCallReply reply;
    reply.ok = true;
    reply.user = std::move(user);
    return reply;
}

// Deterministic generator for Seed (splitmix64): same seed, same data on every platform.
class TSeedRandom
{
public:
    explicit TSeedRandom(quint64 seed) : m_state(seed) {}
    quint64 Next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1
    quint32 Below(quint32 bound) { return bound == 0 ? 0 : static_cast<quint32>(Next() % bound); }

private:
    quint64 m_state;
};

} // namespace

TTerminalModel::TTerminalModel(int deviceNo, int password)
{
    ResetSettings(m_state, false);
    m_state.parameters[DeviceIdParameter] = deviceNo;
    m_state.parameters[DevicePasswordParameter] = password;
    m_state.firmware = QStringLiteral("Ver 2.05 Build 130501");
    m_state.model = QStringLiteral("TQC5080");
    // A locally administered address (bit 1 of the first byte), so it can never be a real maker's.
    m_state.mac = {0x02,
                   0x4F,
                   0x52,
                   0x56,
                   static_cast<std::uint8_t>(deviceNo >> 8),
                   static_cast<std::uint8_t>(deviceNo)};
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
    const std::array<qint32, ParameterCount> old = state.parameters;
    state.parameters = defaults;
    if (keepCommunication) {
        for (int p : communication) {
            state.parameters[p] = old[p];
        }
    }
    state.alarms.assign(AlarmTableSize, 0);
    state.messages.assign(MessageTableSize, 0);
    state.timerOff.assign(TimerOffTableSize, 0);
    state.welcome = TextBytes(QStringLiteral("Welcome"));
    state.standby = TextBytes(QStringLiteral("TQC5080"));
    state.sounds.clear();
}

TCallReply TTerminalModel::Handle(const TCallRequest& request)
{
    std::lock_guard lock(m_mutex);
    try {
        switch (request.kind) {
        case TCallRequest::Kind::Get:
            return HandleGet(request);
        case TCallRequest::Kind::Set:
            return HandleSet(request);
        case TCallRequest::Kind::GetUser:
            return HandleGetUser(request);
        case TCallRequest::Kind::SetUser:
            return HandleSetUser(request);
        }
    } catch (const std::exception&) {
        // A request the terminal cannot take (a value its encoder refuses, no memory for a reply)
        // is refused as a whole; nothing before the throw has changed the stored data.
    }
    return Fail();
}

TCallReply TTerminalModel::HandleGet(const TCallRequest& request)
{
    const ByteArray& data = request.extraData;
    switch (request.property) {
    case 0:
        return IsCode(data, FirmwareVersionCode) ? Reply(TextBytes(m_state.firmware)) : Fail();
    case 2:
        return IsCode(data, AlarmCode) ? Reply(m_state.alarms) : Fail();
    case 5:
        return IsCode(data, WelcomeTitleCode) ? Reply(m_state.welcome) : Fail();
    case 6:
        return IsCode(data, StandbyTitleCode) ? Reply(m_state.standby) : Fail();
    case 8:
        return IsCode(data, CounterCode) ? Reply(Counters()) : Fail();
    case 10: {
        ClockBytes clock{};
        if (!ClockBytesOf(ClockNow(), clock)) {
            return Fail();
        }
        return Reply(ByteArray(clock.begin(), clock.end()));
    }
    case 12:
        return ReadLog(request, false);
    case 13:
        return ReadLog(request, true);
    case 14:
        return ListUsers(request);
    case 15:
        return IsCode(data, MessageCode) ? Reply(m_state.messages) : Fail();
    case 16:
        return Reply(Number(m_busy ? 1 : 0));
    case 21:
        return IsCode(data, TimerOffCode) ? Reply(m_state.timerOff) : Fail();
    case 22:
        return Reply(m_state.mac);
    case 25:
        return IsCode(data, ModelCode) ? Reply(TextBytes(m_state.model)) : Fail();
    case 26: {
        qint32 parameter = -1;
        if (data.size() != 4 || !ReadNumber(data, 0, parameter) || parameter < 0 ||
            parameter >= ParameterCount) {
            return Fail();
        }
        return Reply(Number(m_state.parameters[parameter]));
    }
    default:
        return Fail();
    }
}

TCallReply TTerminalModel::HandleSet(const TCallRequest& request)
{
    const ByteArray& property = request.extraProperty;
    const ByteArray& data = request.extraData;
    const auto setTable = [&](int code, ByteArray& table, int size) {
        if (!IsCode(property, code) || data.size() != static_cast<std::size_t>(size)) {
            return Fail();
        }
        table = data;
        AppendSLog(OpSetSystem, QString(), 0);
        return Done();
    };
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
    case 2:
        return setTable(AlarmCode, m_state.alarms, AlarmTableSize);
    case 5:
        return setTitle(WelcomeTitleCode, m_state.welcome);
    case 6:
        return setTitle(StandbyTitleCode, m_state.standby);
    case 7:
        return Reset();
    case 10:
        return SetClock(request);
    case 12:
    case 13: {
        // Only the whole log can be erased, and only with the all-zero range the clear sends.
        if (data.size() != 6 || !AllZero(data)) {
            return Fail();
        }
        if (request.property == 13) {
            m_state.glog.clear();
            m_state.glog.shrink_to_fit();
            m_state.glogNew = 0;
            AppendSLog(OpRemoveRecords, QString(), 0);
        } else {
            m_state.slog.clear();
            m_state.slogNew = 0;
        }
        return Done();
    }
    case 14:
        return DeleteUsers(request);
    case 15:
        return setTable(MessageCode, m_state.messages, MessageTableSize);
    case 16: {
        qint32 status = -1;
        if (data.size() != 4 || !ReadNumber(data, 0, status) || (status != 0 && status != 1)) {
            return Fail();
        }
        m_busy = status == 1;
        return Done();
    }
    case 21:
        return setTable(TimerOffCode, m_state.timerOff, TimerOffTableSize);
    case 26:
        return SetParameter(request);
    case 27:
        return UploadSoundPiece(request);
    default:
        return Fail();
    }
}

TCallReply TTerminalModel::SetClock(const TCallRequest& request)
{
    const ByteArray& data = request.extraData;
    if (AllZero(data)) {
        // No time value: the terminal takes the host's clock.
        m_state.clockOffset = 0;
    } else if (data.size() == 6 && ValidClockBytes(data.data())) {
        m_state.clockOffset = HostWallClock().secsTo(ClockOf(data.data()));
    } else {
        return Fail();
    }
    AppendSLog(OpSetTime, QString(), 0);
    return Done();
}

TCallReply TTerminalModel::SetParameter(const TCallRequest& request)
{
    const ByteArray& data = request.extraData;
    qint32 parameter = -1;
    qint32 value = 0;
    if (data.size() != 8 || !ReadNumber(data, 0, parameter) || !ReadNumber(data, 4, value) || parameter < 0 ||
        parameter >= ParameterCount) {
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
    const bool communication = parameter == 22 || parameter == 24 || (parameter >= 26 && parameter <= 31);
    AppendSLog(communication ? OpSetCommunication : OpSetSystem, QString(), 0);
    return Done();
}

TCallReply TTerminalModel::UploadSoundPiece(const TCallRequest& request)
{
    qint32 code = 0;
    qint32 offset = -1;
    const ByteArray& piece = request.extraData;
    if (request.extraProperty.size() != 8 || !ReadNumber(request.extraProperty, 0, code) ||
        !ReadNumber(request.extraProperty, 4, offset) || (code != 8 && code != 9) || offset < 0 ||
        piece.empty()) {
        return Fail();
    }
    ByteArray& sound = m_state.sounds[code];
    // A piece at offset 0 starts the upload over; any other piece must continue it exactly.
    const std::size_t start = offset == 0 ? 0 : sound.size();
    if (static_cast<std::size_t>(offset) != start ||
        start + piece.size() > static_cast<std::size_t>(MaxSoundSize)) {
        return Fail();
    }
    if (offset == 0) {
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
    m_state.users.clear();
    m_userIndex.clear();
    m_state.glog.clear();
    m_state.glog.shrink_to_fit();
    m_state.glogNew = 0;
    m_state.slog.clear();
    m_state.slogNew = 0;
    return Done();
}

ByteArray TTerminalModel::Counters() const
{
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
    const std::array<quint32, 9> counts = {static_cast<quint32>(m_state.users.size()),
                                           managers,
                                           fingerprints,
                                           cards,
                                           passwords,
                                           static_cast<quint32>(m_state.slog.size() - m_state.slogNew),
                                           static_cast<quint32>(m_state.glog.size() - m_state.glogNew),
                                           static_cast<quint32>(m_state.slog.size()),
                                           static_cast<quint32>(m_state.glog.size())};
    ByteArray bytes(CounterReplySize);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        qToLittleEndian<quint32>(counts[i], bytes.data() + 4 * i);
    }
    return bytes;
}

TCallReply TTerminalModel::ReadLog(const TCallRequest& request, bool glog)
{
    const ByteArray& selector = request.extraProperty;
    const ByteArray& range = request.extraData;
    if (selector.size() < 2 || selector[0] > 1 || selector[1] > 1 || range.size() != 6) {
        return Fail();
    }
    const bool newOnly = selector[0] == 1;
    const bool clearNew = selector[1] == 1;
    const quint32 from = PackedDay(range.data());
    const quint32 to = PackedDay(range.data() + 3);
    const auto inRange = [&](const std::uint8_t* clock) {
        const quint32 day = PackedDay(clock);
        return day >= from && day <= to;
    };

    ByteArray reply;
    if (glog) {
        const std::size_t first = newOnly ? m_state.glogNew : 0;
        std::size_t count = 0;
        for (std::size_t i = first; i < m_state.glog.size(); ++i) {
            count += inRange(m_state.glog[i].data() + 20) ? 1 : 0;
        }
        reply.resize(4 + count * GLogRecordSize);
        qToLittleEndian<quint32>(static_cast<quint32>(count), reply.data());
        std::uint8_t* at = reply.data() + 4;
        for (std::size_t i = first; i < m_state.glog.size(); ++i) {
            if (inRange(m_state.glog[i].data() + 20)) {
                std::memcpy(at, m_state.glog[i].data(), GLogRecordSize);
                at += GLogRecordSize;
            }
        }
        if (clearNew) {
            m_state.glogNew = m_state.glog.size();
        }
    } else {
        const std::size_t first = newOnly ? m_state.slogNew : 0;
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

TCallReply TTerminalModel::ListUsers(const TCallRequest& request)
{
    QString id;
    if (!BytesText(request.extraProperty, id) || id.isEmpty()) {
        return Fail();
    }
    std::vector<IUserExtPtr> users;
    const auto add = [&users](const TUser& user) {
        auto record = std::make_shared<IUserExt>();
        record->UserID = user.id;
        record->Privilege = user.privilege;
        record->UserName = user.name;
        auto enroll = std::make_shared<IEnrollExt>();
        enroll->UserID = user.id;
        enroll->EnrollType = EnrollMask(user);
        record->Enrolls.push_back(std::move(enroll));
        users.push_back(std::move(record));
    };
    if (id == AllUsersId) {
        users.reserve(m_state.users.size());
        for (const TUser& user : m_state.users) {
            add(user);
        }
    } else {
        const TUser* user = FindUser(id);
        if (!user) {
            return Fail();
        }
        add(*user);
    }
    return Reply(EncodeUsers(users));
}

TCallReply TTerminalModel::DeleteUsers(const TCallRequest& request)
{
    QString id;
    if (!BytesText(request.extraData, id) || id.isEmpty()) {
        return Fail();
    }
    if (id == AllUsersId) {
        m_state.users.clear();
        m_userIndex.clear();
        AppendSLog(OpDeleteUser, AllUsersId, 0);
        return Done();
    }
    if (!FindUser(id)) {
        return Fail();
    }
    std::erase_if(m_state.users, [&id](const TUser& user) { return user.id == id; });
    RebuildUserIndex();
    AppendSLog(OpDeleteUser, id, 0);
    return Done();
}

TCallReply TTerminalModel::HandleGetUser(const TCallRequest& request)
{
    const TUser* stored = FindUser(request.user.UserID);
    if (!stored) {
        return Fail();
    }
    IUserExt user = ReplyUser(request.user);
    IEnrollExt& enroll = *user.Enrolls.front();
    switch (request.property) {
    case 0:
        user.UserName = stored->name;
        return UserReply(std::move(user));
    case 2:
        user.ExtInfo = stored->extInfo;
        return UserReply(std::move(user));
    case 5:
        user.Privilege = stored->privilege;
        return UserReply(std::move(user));
    case 1: {
        user.Privilege = stored->privilege;
        user.UserName = stored->name;
        user.ExtInfo = stored->extInfo;
        enroll.UserID = stored->id;
        enroll.EnrollType = EnrollMask(*stored);
        enroll.Password = stored->password;
        enroll.CardID = stored->card;
        ByteArray fingerprints(static_cast<std::size_t>(FingerprintCount) * FingerprintSize, 0);
        for (int finger = 0; finger < FingerprintCount; ++finger) {
            const ByteArray& data = stored->fingers[finger];
            std::copy(data.begin(), data.end(), fingerprints.begin() + finger * FingerprintSize);
        }
        enroll.SetFingerprintData(fingerprints);
        return UserReply(std::move(user));
    }
    case 7: {
        qint32 op = -1;
        if (request.extraProperty.size() != 4 || !ReadNumber(request.extraProperty, 0, op)) {
            return Fail();
        }
        if (op == ReadFp) {
            const int finger = enroll.EnrollType;
            if (finger < 0 || finger >= FingerprintCount || stored->fingers[finger].empty()) {
                return Fail();
            }
            enroll.SetFingerprintData(stored->fingers[finger]);
        } else if (op == ReadPwd) {
            if (stored->password.isEmpty()) {
                return Fail();
            }
            enroll.Password = stored->password;
        } else if (op == ReadCard) {
            if (stored->card.isEmpty()) {
                return Fail();
            }
            enroll.CardID = stored->card;
        } else {
            return Fail();
        }
        return UserReply(std::move(user));
    }
    default:
        return Fail();
    }
}

TCallReply TTerminalModel::HandleSetUser(const TCallRequest& request)
{
    const IUserExt& given = request.user;
    const QString& id = given.UserID;
    if (!ValidUserId(id)) {
        return Fail();
    }
    TUser* stored = FindUser(id);
    const IEnrollExt* enroll =
        (!given.Enrolls.empty() && given.Enrolls.front()) ? given.Enrolls.front().get() : nullptr;

    switch (request.property) {
    case 0:
    case 2: {
        const bool name = request.property == 0;
        const QString& text = name ? given.UserName : given.ExtInfo;
        if (text.size() > (name ? MaxUserNameLength : MaxExtInfoLength) || text.contains(QChar(0))) {
            return Fail();
        }
        if (!stored) {
            stored = &AddUser(id, 1);
        }
        (name ? stored->name : stored->extInfo) = text;
        return Done();
    }
    case 5: {
        if (!ValidPrivilege(given.Privilege)) {
            return Fail();
        }
        if (!stored) {
            AddUser(id, given.Privilege);
        } else {
            stored->privilege = given.Privilege;
            AppendSLog(OpSetUserType, id, 0);
        }
        return Done();
    }
    case 1: {
        // Enrollment data replaces everything the terminal holds for the user; it is checked whole
        // before anything is stored.
        if (!enroll || !ValidPrivilege(given.Privilege) || given.UserName.size() > MaxUserNameLength ||
            given.UserName.contains(QChar(0)) || given.ExtInfo.size() > MaxExtInfoLength) {
            return Fail();
        }
        TUser user;
        user.id = id;
        user.name = given.UserName;
        user.extInfo = given.ExtInfo;
        user.privilege = given.Privilege;
        const ByteArray& data = enroll->FingerprintData();
        for (int finger = 0; finger < FingerprintCount; ++finger) {
            if (enroll->EnrollType & (1 << finger)) {
                const std::size_t end = static_cast<std::size_t>(finger + 1) * FingerprintSize;
                if (data.size() < end) {
                    return Fail();
                }
                user.fingers[finger].assign(data.begin() + (end - FingerprintSize), data.begin() + end);
            }
        }
        if ((!enroll->Password.isEmpty() && !IsDigits(enroll->Password, MaxPasswordLength)) ||
            (!enroll->CardID.isEmpty() && !IsDigits(enroll->CardID, MaxCardLength))) {
            return Fail();
        }
        user.password = enroll->Password;
        user.card = enroll->CardID;
        if (stored) {
            *stored = std::move(user);
            AppendSLog(RegistrationOperation(stored->privilege), id, 0);
        } else {
            TUser& added = AddUser(id, user.privilege);
            added = std::move(user);
        }
        return Done();
    }
    case 7: {
        qint32 op = -1;
        if (request.extraProperty.size() != 4 || !ReadNumber(request.extraProperty, 0, op) || !enroll) {
            return Fail();
        }
        switch (op) {
        case WriteFp: {
            const int finger = enroll->EnrollType;
            const ByteArray& data = enroll->FingerprintData();
            // The template comes last in an array sized for the finger it belongs to.
            if (finger < 0 || finger >= FingerprintCount ||
                data.size() != static_cast<std::size_t>(finger + 1) * FingerprintSize) {
                return Fail();
            }
            if (!stored) {
                stored = &AddUser(id, 1);
            }
            stored->fingers[finger].assign(data.end() - FingerprintSize, data.end());
            AppendSLog(RegistrationOperation(stored->privilege), id, finger);
            return Done();
        }
        case WritePwd:
        case WriteCard: {
            const bool password = op == WritePwd;
            const QString& value = password ? enroll->Password : enroll->CardID;
            if (!IsDigits(value, password ? MaxPasswordLength : MaxCardLength)) {
                return Fail();
            }
            if (!stored) {
                stored = &AddUser(id, 1);
            }
            (password ? stored->password : stored->card) = value;
            AppendSLog(RegistrationOperation(stored->privilege), id,
                       password ? EnrollKindPassword : EnrollKindCard);
            return Done();
        }
        case ClearFp: {
            const int finger = enroll->EnrollType;
            if (!stored || finger < 0 || finger >= FingerprintCount) {
                return Fail();
            }
            if (!stored->fingers[finger].empty()) {
                stored->fingers[finger].clear();
                AppendSLog(OpDeleteFingerprint, id, finger);
            }
            return Done();
        }
        case ClearPwd:
        case ClearCard: {
            if (!stored) {
                return Fail();
            }
            const bool password = op == ClearPwd;
            QString& value = password ? stored->password : stored->card;
            if (!value.isEmpty()) {
                value.clear();
                AppendSLog(password ? OpDeletePassword : OpDeleteCard, id,
                           password ? EnrollKindPassword : EnrollKindCard);
            }
            return Done();
        }
        default:
            return Fail();
        }
    }
    default:
        return Fail();
    }
}

TTerminalModel::TUser* TTerminalModel::FindUser(const QString& id)
{
    const auto it = m_userIndex.constFind(id);
    return it == m_userIndex.constEnd() ? nullptr : &m_state.users[*it];
}

TTerminalModel::TUser& TTerminalModel::AddUser(const QString& id, int privilege)
{
    TUser user;
    user.id = id;
    user.privilege = privilege;
    m_state.users.push_back(std::move(user));
    m_userIndex.insert(id, m_state.users.size() - 1);
    AppendSLog(RegistrationOperation(privilege), id, 0);
    return m_state.users.back();
}

void TTerminalModel::RebuildUserIndex()
{
    m_userIndex.clear();
    m_userIndex.reserve(static_cast<qsizetype>(m_state.users.size()));
    for (std::size_t i = 0; i < m_state.users.size(); ++i) {
        m_userIndex.insert(m_state.users[i].id, i);
    }
}

std::array<std::uint8_t, 6> TTerminalModel::ClockBytesNow() const
{
    ClockBytes clock{};
    if (!ClockBytesOf(ClockNow(), clock)) {
        clock = {0, 1, 1, 0, 0, 0};
    }
    return clock;
}

void TTerminalModel::AppendSLog(int operation, const QString& userId, int enrollKind)
{
    TSLogEntry entry;
    entry.deviceNo = m_state.parameters[DeviceIdParameter];
    entry.adminId = SoftwareAdminId;
    entry.userId = userId;
    entry.clock = ClockBytesNow();
    entry.action = static_cast<std::uint8_t>(operation);
    entry.verifyMode = static_cast<std::uint8_t>(enrollKind);
    m_state.slog.push_back(std::move(entry));
}

TTerminalModel::TGLogRecord TTerminalModel::EncodeGLogRecord(int deviceNo, const QString& userId,
                                                             const std::array<std::uint8_t, 6>& clock,
                                                             std::uint8_t verifyMode, std::uint8_t action)
{
    TGLogRecord record{};
    qToLittleEndian<qint32>(deviceNo, record.data());
    const int length = std::min<int>(static_cast<int>(userId.size()), MaxUserIdLength);
    for (int i = 0; i < length; ++i) {
        qToLittleEndian<quint16>(userId.at(i).unicode(), record.data() + 4 + 2 * i);
    }
    std::copy(clock.begin(), clock.end(), record.begin() + 20);
    record[26] = verifyMode;
    record[27] = action;
    return record;
}

void TTerminalModel::Seed(int users, int records, quint32 seed)
{
    static const char* const firstNames[] = {"Ahmet", "Ayşe",   "Mehmet",  "Fatma",  "Mustafa", "Emine",
                                             "Ali",   "Hatice", "Hüseyin", "Zeynep", "İbrahim", "Elif",
                                             "Hasan", "Özlem",  "Murat",   "Şule"};
    static const char* const lastNames[] = {"Yılmaz", "Kaya",   "Demir",  "Şahin", "Çelik", "Yıldız",
                                            "Aydın",  "Öztürk", "Arslan", "Doğan", "Kılıç", "Çetin"};
    // Bounded by what a terminal could hold: IDs of at most 8 digits, 10 million records.
    users = std::clamp(users, 0, 1000000);
    records = std::clamp(records, 0, 10000000);
    TSeedRandom random(seed);
    std::lock_guard lock(m_mutex);

    const QDate today = ClockNow().date();
    const QDate firstDay = std::max(today.addDays(-60), QDate(2000, 1, 1));
    // A clock set to the first days of 2000 leaves fewer days; there is always the clock's own.
    const int days = std::max(int(firstDay.daysTo(today)), 1);

    m_state.users.clear();
    m_state.users.reserve(static_cast<std::size_t>(users));
    m_state.slog.clear();
    m_state.slogNew = 0;
    const ClockBytes enrolled = {static_cast<std::uint8_t>(firstDay.year() - 2000),
                                 static_cast<std::uint8_t>(firstDay.month()),
                                 static_cast<std::uint8_t>(firstDay.day()),
                                 7,
                                 0,
                                 0};
    for (int i = 1; i <= users; ++i) {
        TUser user;
        user.id = QString::number(i);
        user.name = QString::fromUtf8(firstNames[random.Below(std::size(firstNames))]) + u' ' +
                    QString::fromUtf8(lastNames[random.Below(std::size(lastNames))]);
        user.privilege = i == 1 ? 2 : (random.Below(20) == 0 ? 4 : 1);
        const int fingers = static_cast<int>(random.Below(3)); // 0, 1 or 2 fingers
        for (int finger = 0; finger < fingers; ++finger) {
            ByteArray data(FingerprintSize);
            for (std::uint8_t& b : data) {
                b = static_cast<std::uint8_t>(random.Next());
            }
            user.fingers[finger] = std::move(data);
        }
        if (random.Below(4) == 0) {
            user.password = QString::number(1000 + random.Below(9000));
        }
        if (fingers == 0 || random.Below(3) == 0) {
            user.card = QString::number(10000000 + random.Below(90000000));
        }
        TSLogEntry entry;
        entry.deviceNo = m_state.parameters[DeviceIdParameter];
        entry.adminId = SoftwareAdminId;
        entry.userId = user.id;
        entry.clock = enrolled;
        entry.action = static_cast<std::uint8_t>(RegistrationOperation(user.privilege));
        entry.verifyMode = static_cast<std::uint8_t>(fingers > 0 ? 0 : EnrollKindCard);
        m_state.slog.push_back(std::move(entry));
        m_state.users.push_back(std::move(user));
    }
    RebuildUserIndex();

    // Punches at rising times over the 60 days before today: record i falls in the i-th equal share
    // of the period, at a random second inside it. Dates come from a table of the days, so a million
    // records need no date arithmetic each.
    std::vector<std::array<std::uint8_t, 3>> dayBytes(days);
    for (int d = 0; d < days; ++d) {
        const QDate date = firstDay.addDays(d);
        dayBytes[d] = {static_cast<std::uint8_t>(date.year() - 2000), static_cast<std::uint8_t>(date.month()),
                       static_cast<std::uint8_t>(date.day())};
    }
    const quint64 span = quint64(days) * 86400;
    const int punchUsers = users > 0 ? users : 100;
    // One prepared record per user (device number and ID); each punch copies it and adds its time.
    std::vector<TGLogRecord> prototypes(static_cast<std::size_t>(punchUsers));
    for (int user = 0; user < punchUsers; ++user) {
        prototypes[static_cast<std::size_t>(user)] =
            EncodeGLogRecord(m_state.parameters[DeviceIdParameter], QString::number(user + 1), {}, 0, 0);
    }
    m_state.glog.clear();
    m_state.glog.shrink_to_fit();
    m_state.glog.resize(static_cast<std::size_t>(records));
    for (int i = 0; i < records; ++i) {
        const quint64 begin = span * quint64(i) / quint64(records);
        const quint64 end = span * quint64(i + 1) / quint64(records);
        const quint64 second = begin + random.Below(static_cast<quint32>(std::max<quint64>(end - begin, 1)));
        const std::size_t day = static_cast<std::size_t>(second / 86400);
        const quint32 daySecond = static_cast<quint32>(second % 86400);
        TGLogRecord& record = m_state.glog[static_cast<std::size_t>(i)];
        record = prototypes[random.Below(static_cast<quint32>(punchUsers))];
        record[20] = dayBytes[day][0];
        record[21] = dayBytes[day][1];
        record[22] = dayBytes[day][2];
        record[23] = static_cast<std::uint8_t>(daySecond / 3600);
        record[24] = static_cast<std::uint8_t>(daySecond / 60 % 60);
        record[25] = static_cast<std::uint8_t>(daySecond % 60);
        record[26] = static_cast<std::uint8_t>(random.Below(3));
    }
    m_state.glogNew = 0;
}

bool TTerminalModel::AddPunch(const QString& userId, const QDateTime& clock, int verifyMode, int action)
{
    ClockBytes bytes{};
    if (!ValidUserId(userId) || !ClockBytesOf(clock, bytes) || verifyMode < 0 || verifyMode > 255 ||
        action < 0 || action > 255) {
        return false;
    }
    std::unique_lock lock(m_mutex);
    if (m_busy) {
        // A busy terminal takes no punch; the employee sees the refusal and punches again.
        return false;
    }
    m_state.glog.push_back(EncodeGLogRecord(m_state.parameters[DeviceIdParameter], userId, bytes,
                                            static_cast<std::uint8_t>(verifyMode),
                                            static_cast<std::uint8_t>(action)));
    const TGLogRecord stored = m_state.glog.back();
    const TPunchObserver observer = m_punchObserver;
    lock.unlock();
    if (observer)
        observer(stored);
    return true;
}

void TTerminalModel::SetPunchObserver(TPunchObserver observer)
{
    std::lock_guard lock(m_mutex);
    m_punchObserver = std::move(observer);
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
    m_state.clockOffset = HostWallClock().secsTo(QDateTime(clock.date(), clock.time(), Qt::UTC));
}

QDateTime TTerminalModel::Now() const
{
    std::lock_guard lock(m_mutex);
    return ClockNow();
}

QDateTime TTerminalModel::ClockNow() const
{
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
    ByteArray bytes(4 + m_state.glog.size() * GLogRecordSize);
    qToLittleEndian<quint32>(static_cast<quint32>(m_state.glog.size()), bytes.data());
    if (!m_state.glog.empty()) {
        std::memcpy(bytes.data() + 4, m_state.glog.data(), m_state.glog.size() * GLogRecordSize);
    }
    return bytes;
}

// ---- State file -------------------------------------------------------------------------------
// One CBOR map: the whole terminal, so that a restarted reader-sim is the same terminal.

namespace {

QByteArray ToQBytes(const ByteArray& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

ByteArray FromQBytes(const QByteArray& bytes)
{
    return ByteArray(bytes.begin(), bytes.end());
}

// Reads the fields of the state map, remembering the first problem with the name of its field.
class TStateReader
{
public:
    QString problem;

    bool Ok() const { return problem.isEmpty(); }
    void Problem(const QString& text)
    {
        if (problem.isEmpty()) {
            problem = text;
        }
    }
    qint64 Integer(const QCborMap& map, const char* key, qint64 min, qint64 max)
    {
        const QCborValue value = map.value(QLatin1String(key));
        if (!value.isInteger() || value.toInteger() < min || value.toInteger() > max) {
            Problem(QStringLiteral("field \"%1\" is missing or not a whole number from %2 to %3")
                        .arg(QLatin1String(key))
                        .arg(min)
                        .arg(max));
            return min;
        }
        return value.toInteger();
    }
    ByteArray Bytes(const QCborMap& map, const char* key, qsizetype size = -1)
    {
        const QCborValue value = map.value(QLatin1String(key));
        if (!value.isByteArray() || (size >= 0 && value.toByteArray().size() != size)) {
            Problem(size >= 0
                        ? QStringLiteral("field \"%1\" is missing or not %2 bytes")
                              .arg(QLatin1String(key))
                              .arg(size)
                        : QStringLiteral("field \"%1\" is missing or not bytes").arg(QLatin1String(key)));
            return ByteArray(static_cast<std::size_t>(std::max<qsizetype>(size, 0)), 0);
        }
        return FromQBytes(value.toByteArray());
    }
    QString Text(const QCborMap& map, const char* key, int maxLength)
    {
        const QCborValue value = map.value(QLatin1String(key));
        if (!value.isString() || value.toString().size() > maxLength || value.toString().contains(QChar(0))) {
            Problem(QStringLiteral("field \"%1\" is missing or not a text of at most %2 characters")
                        .arg(QLatin1String(key))
                        .arg(maxLength));
            return QString();
        }
        return value.toString();
    }
    QCborArray Array(const QCborMap& map, const char* key)
    {
        const QCborValue value = map.value(QLatin1String(key));
        if (!value.isArray()) {
            Problem(QStringLiteral("field \"%1\" is missing or not a list").arg(QLatin1String(key)));
        }
        return value.toArray();
    }
    QCborMap Map(const QCborValue& value, const QString& where)
    {
        if (!value.isMap()) {
            Problem(QStringLiteral("%1 is not a map").arg(where));
        }
        return value.toMap();
    }
};

} // namespace

bool TTerminalModel::SaveState(const QString& file, QString* error) const
{
    QCborMap map;
    QByteArray glog;
    {
        std::lock_guard lock(m_mutex);
        map.insert(QLatin1String("format"), QLatin1String(StateFormat));
        map.insert(QLatin1String("version"), StateVersion);
        map.insert(QLatin1String("clockOffset"), m_state.clockOffset);
        QCborArray parameters;
        for (qint32 value : m_state.parameters) {
            parameters.append(value);
        }
        map.insert(QLatin1String("parameters"), parameters);
        map.insert(QLatin1String("alarms"), ToQBytes(m_state.alarms));
        map.insert(QLatin1String("messages"), ToQBytes(m_state.messages));
        map.insert(QLatin1String("timerOff"), ToQBytes(m_state.timerOff));
        map.insert(QLatin1String("welcome"), ToQBytes(m_state.welcome));
        map.insert(QLatin1String("standby"), ToQBytes(m_state.standby));
        map.insert(QLatin1String("mac"), ToQBytes(m_state.mac));
        map.insert(QLatin1String("firmware"), m_state.firmware);
        map.insert(QLatin1String("model"), m_state.model);
        QCborArray sounds;
        for (const auto& [code, data] : m_state.sounds) {
            sounds.append(QCborMap{{QLatin1String("code"), code}, {QLatin1String("data"), ToQBytes(data)}});
        }
        map.insert(QLatin1String("sounds"), sounds);
        QCborArray users;
        for (const TUser& user : m_state.users) {
            QCborArray fingers;
            for (int finger = 0; finger < FingerprintCount; ++finger) {
                if (!user.fingers[finger].empty()) {
                    fingers.append(QCborMap{{QLatin1String("finger"), finger},
                                            {QLatin1String("template"), ToQBytes(user.fingers[finger])}});
                }
            }
            users.append(QCborMap{{QLatin1String("id"), user.id},
                                  {QLatin1String("name"), user.name},
                                  {QLatin1String("extInfo"), user.extInfo},
                                  {QLatin1String("privilege"), user.privilege},
                                  {QLatin1String("password"), user.password},
                                  {QLatin1String("card"), user.card},
                                  {QLatin1String("fingers"), fingers}});
        }
        map.insert(QLatin1String("users"), users);
        glog = QByteArray(reinterpret_cast<const char*>(m_state.glog.data()),
                          static_cast<qsizetype>(m_state.glog.size() * GLogRecordSize));
        map.insert(QLatin1String("glogNew"), static_cast<qint64>(m_state.glogNew));
        QCborArray slog;
        for (const TSLogEntry& entry : m_state.slog) {
            slog.append(QCborMap{
                {QLatin1String("deviceNo"), entry.deviceNo},
                {QLatin1String("adminId"), entry.adminId},
                {QLatin1String("userId"), entry.userId},
                {QLatin1String("clock"), ToQBytes(ByteArray(entry.clock.begin(), entry.clock.end()))},
                {QLatin1String("action"), entry.action},
                {QLatin1String("verifyMode"), entry.verifyMode}});
        }
        map.insert(QLatin1String("slog"), slog);
        map.insert(QLatin1String("slogNew"), static_cast<qint64>(m_state.slogNew));
    }

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error) {
            *error =
                QStringLiteral("Cannot write the terminal state file %1: %2").arg(file, out.errorString());
        }
        return false;
    }
    // Streamed rather than built as one value: QCborValue copies a large byte string several times,
    // which makes a million records take seconds instead of a moment.
    QCborStreamWriter writer(&out);
    writer.startMap(map.size() + 1);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        it.key().toCbor(writer);
        QCborValue(it.value()).toCbor(writer);
    }
    writer.append(QLatin1String("glog"));
    writer.appendByteString(glog.constData(), glog.size());
    writer.endMap();
    if (out.error() != QFileDevice::NoError || !out.commit()) {
        if (error) {
            *error =
                QStringLiteral("Cannot write the terminal state file %1: %2").arg(file, out.errorString());
        }
        return false;
    }
    return true;
}

bool TTerminalModel::LoadState(const QString& file, QString* error)
{
    const auto failed = [&](const QString& detail) {
        if (error) {
            *error = QStringLiteral("Terminal state file %1: %2").arg(file, detail);
        }
        return false;
    };
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return failed(QStringLiteral("cannot be opened: %1").arg(in.errorString()));
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        return failed(QStringLiteral("cannot be read: %1").arg(in.errorString()));
    }
    // The top-level map is read entry by entry so that the attendance records, by far the largest
    // entry, are taken as one byte string instead of going through QCborValue.
    QCborStreamReader reader(bytes);
    QCborMap map;
    QByteArray glogBytes;
    bool haveGlog = false;
    if (!reader.isMap() || !reader.enterContainer()) {
        return failed(QStringLiteral("is not a reader-sim state file"));
    }
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const QCborValue key = QCborValue::fromCbor(reader);
        if (key.toString() == QLatin1String("glog") && reader.isByteArray()) {
            auto chunk = reader.readByteArray();
            while (chunk.status == QCborStreamReader::Ok) {
                glogBytes += chunk.data;
                chunk = reader.readByteArray();
            }
            haveGlog = chunk.status == QCborStreamReader::EndOfString;
        } else {
            map.insert(key, QCborValue::fromCbor(reader));
        }
    }
    if (reader.lastError() == QCborError::NoError) {
        reader.leaveContainer();
    }
    if (reader.lastError() != QCborError::NoError) {
        return failed(QStringLiteral("is not valid CBOR (%1 at byte %2)")
                          .arg(reader.lastError().toString())
                          .arg(reader.currentOffset()));
    }
    if (map.value(QLatin1String("format")).toString() != QLatin1String(StateFormat)) {
        return failed(QStringLiteral("is not a reader-sim state file"));
    }
    TStateReader read;
    if (read.Integer(map, "version", StateVersion, StateVersion) != StateVersion) {
        return failed(read.problem);
    }

    // Everything is read into a new state first, so a bad file leaves the terminal as it was.
    TState state;
    state.clockOffset =
        read.Integer(map, "clockOffset", -(qint64(300) * 366 * 86400), qint64(300) * 366 * 86400);
    const QCborArray parameters = read.Array(map, "parameters");
    if (read.Ok() && parameters.size() != ParameterCount) {
        read.Problem(QStringLiteral("field \"parameters\" does not hold %1 values").arg(ParameterCount));
    }
    for (int i = 0; read.Ok() && i < ParameterCount; ++i) {
        const QCborValue value = parameters.at(i);
        if (!value.isInteger() || value.toInteger() < std::numeric_limits<qint32>::min() ||
            value.toInteger() > std::numeric_limits<qint32>::max()) {
            read.Problem(QStringLiteral("parameter %1 is not a 4-byte whole number").arg(i));
        }
        state.parameters[i] = static_cast<qint32>(value.toInteger());
    }
    state.alarms = read.Bytes(map, "alarms", AlarmTableSize);
    state.messages = read.Bytes(map, "messages", MessageTableSize);
    state.timerOff = read.Bytes(map, "timerOff", TimerOffTableSize);
    state.mac = read.Bytes(map, "mac", MacSize);
    state.welcome = read.Bytes(map, "welcome");
    state.standby = read.Bytes(map, "standby");
    for (const ByteArray* title : {&state.welcome, &state.standby}) {
        QString text;
        if (read.Ok() && (!BytesText(*title, text) || title->size() > 2u * MaxTitleLength)) {
            read.Problem(
                QStringLiteral("a title is not a UTF-16 text of at most %1 characters").arg(MaxTitleLength));
        }
    }
    state.firmware = read.Text(map, "firmware", 64);
    state.model = read.Text(map, "model", 64);

    const QCborArray sounds = read.Array(map, "sounds");
    for (qsizetype i = 0; read.Ok() && i < sounds.size(); ++i) {
        const QCborMap sound = read.Map(sounds.at(i), QStringLiteral("sound %1").arg(i + 1));
        const int code = static_cast<int>(read.Integer(sound, "code", 8, 9));
        ByteArray data = read.Bytes(sound, "data");
        if (read.Ok() && data.size() > static_cast<std::size_t>(MaxSoundSize)) {
            read.Problem(QStringLiteral("sound %1 is longer than %2 bytes").arg(code).arg(MaxSoundSize));
        }
        state.sounds[code] = std::move(data);
    }

    const QCborArray users = read.Array(map, "users");
    QHash<QString, std::size_t> ids;
    for (qsizetype i = 0; read.Ok() && i < users.size(); ++i) {
        const QString where = QStringLiteral("user %1").arg(i + 1);
        const QCborMap entry = read.Map(users.at(i), where);
        TUser user;
        user.id = read.Text(entry, "id", MaxUserIdLength);
        user.name = read.Text(entry, "name", MaxUserNameLength);
        user.extInfo = read.Text(entry, "extInfo", MaxExtInfoLength);
        user.privilege = static_cast<int>(read.Integer(entry, "privilege", 1, 16));
        user.password = read.Text(entry, "password", MaxPasswordLength);
        user.card = read.Text(entry, "card", MaxCardLength);
        if (read.Ok() && (!ValidUserId(user.id) || ids.contains(user.id) || !ValidPrivilege(user.privilege) ||
                          (!user.password.isEmpty() && !IsDigits(user.password, MaxPasswordLength)) ||
                          (!user.card.isEmpty() && !IsDigits(user.card, MaxCardLength)))) {
            read.Problem(
                QStringLiteral("%1 (ID \"%2\") has an invalid or repeated ID, privilege, password or card")
                    .arg(where, user.id));
        }
        const QCborArray fingers = read.Array(entry, "fingers");
        for (qsizetype f = 0; read.Ok() && f < fingers.size(); ++f) {
            const QCborMap finger =
                read.Map(fingers.at(f), QStringLiteral("%1, finger entry %2").arg(where).arg(f + 1));
            const int number = static_cast<int>(read.Integer(finger, "finger", 0, FingerprintCount - 1));
            user.fingers[number] = read.Bytes(finger, "template", FingerprintSize);
        }
        ids.insert(user.id, state.users.size());
        state.users.push_back(std::move(user));
    }

    if (read.Ok() && !haveGlog) {
        read.Problem(QStringLiteral("field \"glog\" is missing or not bytes"));
    }
    const QByteArray& glog = glogBytes;
    if (read.Ok() && glog.size() % GLogRecordSize != 0) {
        read.Problem(
            QStringLiteral("field \"glog\" is not a whole number of %1-byte records").arg(GLogRecordSize));
    }
    if (read.Ok()) {
        state.glog.resize(static_cast<std::size_t>(glog.size()) / GLogRecordSize);
        if (!glog.isEmpty()) {
            std::memcpy(state.glog.data(), glog.data(), glog.size());
        }
        for (std::size_t i = 0; i < state.glog.size(); ++i) {
            if (!ValidClockBytes(state.glog[i].data() + 20)) {
                read.Problem(QStringLiteral("attendance record %1 has an invalid clock").arg(i + 1));
                break;
            }
        }
    }
    state.glogNew =
        static_cast<std::size_t>(read.Integer(map, "glogNew", 0, static_cast<qint64>(state.glog.size())));

    const QCborArray slog = read.Array(map, "slog");
    for (qsizetype i = 0; read.Ok() && i < slog.size(); ++i) {
        const QString where = QStringLiteral("management record %1").arg(i + 1);
        const QCborMap entry = read.Map(slog.at(i), where);
        TSLogEntry record;
        record.deviceNo = static_cast<int>(read.Integer(entry, "deviceNo", std::numeric_limits<qint32>::min(),
                                                        std::numeric_limits<qint32>::max()));
        record.adminId = read.Text(entry, "adminId", MaxUserIdLength);
        record.userId = read.Text(entry, "userId", MaxUserIdLength);
        const ByteArray clock = read.Bytes(entry, "clock", 6);
        std::copy(clock.begin(), clock.end(), record.clock.begin());
        record.action = static_cast<std::uint8_t>(read.Integer(entry, "action", 0, 255));
        record.verifyMode = static_cast<std::uint8_t>(read.Integer(entry, "verifyMode", 0, 255));
        if (read.Ok() && !ValidClockBytes(record.clock.data())) {
            read.Problem(QStringLiteral("%1 has an invalid clock").arg(where));
        }
        state.slog.push_back(std::move(record));
    }
    state.slogNew =
        static_cast<std::size_t>(read.Integer(map, "slogNew", 0, static_cast<qint64>(state.slog.size())));

    if (read.Ok()) {
        const qint32 deviceNo = state.parameters[DeviceIdParameter];
        const qint32 password = state.parameters[DevicePasswordParameter];
        if (deviceNo < 1 || deviceNo > 255 || password < 0 || password > 999999) {
            read.Problem(QStringLiteral("Device ID %1 or Device Password is out of range").arg(deviceNo));
        }
    }
    if (!read.Ok()) {
        return failed(read.problem);
    }

    std::lock_guard lock(m_mutex);
    m_state = std::move(state);
    m_userIndex = std::move(ids);
    return true;
}
