// The terminal's state file: the whole terminal in one CBOR map, so that a restarted reader-sim is
// the same terminal.
#include "simulator/TerminalModel.h"

#include "simulator/TerminalModelRules.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QFile>
#include <QSaveFile>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Kavrin_Devices_TLB;
using namespace TerminalModelRules;

namespace {

// Written into each file and compared on load. A file whose "format" text differs is refused
// before any other field is looked at.
const char* const StateFormat = "orvelo-reader-sim-state";
// Version 2 added the real-time event key and the boot counter; a version 1 file is still read and
// its terminal gets a new key, as it would have at its first start.
constexpr int StateVersion = 2;
// Lowest version LoadState accepts. A version 1 file gets a random event key and keeps the TState
// default boot counter.
constexpr int FirstStateVersion = 1;

// Copies the raw bytes into a QByteArray for a CBOR byte string. The size is cast because
// ByteArray counts in std::size_t.
QByteArray ToQBytes(const ByteArray& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Inverse of ToQBytes: copies each char of a decoded byte string into a ByteArray.
ByteArray FromQBytes(const QByteArray& bytes)
{
    return ByteArray(bytes.begin(), bytes.end());
}

// Reads the fields of the state map, remembering the first problem with the name of its field.
class TStateReader
{
public:
    // Stays empty while every field read so far has passed. Once a check fails it holds the text
    // of that first failure, and later failures do not replace it.
    QString problem;

    bool Ok() const { return problem.isEmpty(); }
    // Only the first message is kept, so a bad field early in the file is still the one reported
    // even though reading carries on through the later fields.
    void Problem(const QString& text)
    {
        if (problem.isEmpty()) {
            problem = text;
        }
    }
    // On a missing, non-integer or out-of-range value it returns min. A caller that casts the
    // result or uses it as an index therefore still gets a value inside the allowed range; e.g. a
    // bad "finger" yields slot 0.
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
    // With size >= 0 the byte string must be exactly that long. On failure it returns a
    // zero-filled array of that size, or an empty one when no size was given, so copies into
    // fixed-size fields stay in bounds.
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
    // Rejects a text longer than maxLength UTF-16 code units and any text containing a NUL
    // character. On failure it returns an empty string.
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
    // A non-array gives an empty QCborArray, so the caller's loop runs zero times after the
    // problem is recorded.
    QCborArray Array(const QCborMap& map, const char* key)
    {
        const QCborValue value = map.value(QLatin1String(key));
        if (!value.isArray()) {
            Problem(QStringLiteral("field \"%1\" is missing or not a list").arg(QLatin1String(key)));
        }
        return value.toArray();
    }
    // A non-map gives an empty map. The caller's field reads on it then fail too, but the message
    // kept is "is not a map", because it came first.
    QCborMap Map(const QCborValue& value, const QString& where)
    {
        if (!value.isMap()) {
            Problem(QStringLiteral("%1 is not a map").arg(where));
        }
        return value.toMap();
    }
};

} // namespace

// Builds every field except the attendance records into a QCborMap while holding m_mutex, then
// writes the file after the lock is released, so disk I/O does not hold up other users of the
// model. On any open, write or commit failure it returns false and fills error, when given.
bool TTerminalModel::SaveState(const QString& file, QString* error) const
{
    QCborMap map;
    // The attendance records are kept apart from map so they can be streamed as one byte string
    // after the map entries.
    QByteArray glog;
    {
        // Every read of m_state happens inside this block, so the file shows the terminal at one
        // consistent moment.
        std::lock_guard lock(m_mutex);
        map.insert(QLatin1String("format"), QLatin1String(StateFormat));
        map.insert(QLatin1String("version"), StateVersion);
        map.insert(QLatin1String("clockOffset"), m_state.clockOffset);
        QCborArray parameters;
        // Each parameter goes in as its own CBOR integer, in index order. LoadState requires
        // exactly ParameterCount of them.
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
        // One small map per stored sound, holding its code and its bytes.
        for (const auto& [code, data] : m_state.sounds) {
            sounds.append(QCborMap{{QLatin1String("code"), code}, {QLatin1String("data"), ToQBytes(data)}});
        }
        map.insert(QLatin1String("sounds"), sounds);
        QCborArray users;
        for (const TUser& user : m_state.users) {
            QCborArray fingers;
            // Only filled fingerprint slots are written, each with its slot number. E.g. a user
            // with templates in slots 0 and 6 yields two entries, and every other slot comes back
            // empty on load.
            for (int finger = 0; finger < FingerprintCount; ++finger) {
                if (!user.fingers[finger].empty()) {
                    fingers.append(QCborMap{{QLatin1String("finger"), finger},
                                            {QLatin1String("template"), ToQBytes(user.fingers[finger])}});
                }
            }
            // Password and card are written as texts. LoadState accepts each only when it is empty
            // or a digit string.
            users.append(QCborMap{{QLatin1String("id"), user.id},
                                  {QLatin1String("name"), user.name},
                                  {QLatin1String("extInfo"), user.extInfo},
                                  {QLatin1String("privilege"), user.privilege},
                                  {QLatin1String("password"), user.password},
                                  {QLatin1String("card"), user.card},
                                  {QLatin1String("fingers"), fingers}});
        }
        map.insert(QLatin1String("users"), users);
        // The records are copied byte for byte from contiguous storage: n records make n *
        // GLogRecordSize bytes, and LoadState splits them back at the same size.
        glog = QByteArray(reinterpret_cast<const char*>(m_state.glog.data()),
                          static_cast<qsizetype>(m_state.glog.size() * GLogRecordSize));
        map.insert(QLatin1String("glogNew"), static_cast<qint64>(m_state.glogNew));
        QCborArray slog;
        for (const TSLogEntry& entry : m_state.slog) {
            // The six clock bytes become a byte string, which LoadState checks with
            // ValidClockBytes.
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
        // The terminal's own secret, kept as its flash memory would keep it.
        map.insert(QLatin1String("eventKey"),
                   QByteArray(reinterpret_cast<const char*>(m_state.eventKey.Data()), RealTimeKeySize));
        // CBOR integers stop at 2^63 - 1; a counter that grows by one per start never gets there.
        map.insert(QLatin1String("bootCounter"), static_cast<qint64>(m_state.bootCounter));
    }

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the previous state file intact.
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
    // The count includes one entry beyond map for "glog", which is written after the loop.
    writer.startMap(map.size() + 1);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        it.key().toCbor(writer);
        // The small entries go through QCborValue. Only the attendance records are streamed raw
        // below.
        QCborValue(it.value()).toCbor(writer);
    }
    writer.append(QLatin1String("glog"));
    // Written as a single definite-length byte string taken straight from the buffer.
    writer.appendByteString(glog.constData(), glog.size());
    writer.endMap();
    // The write error is checked before commit. Without commit, QSaveFile discards the temporary
    // file, so a stream error never reaches the target.
    if (out.error() != QFileDevice::NoError || !out.commit()) {
        if (error) {
            *error =
                QStringLiteral("Cannot write the terminal state file %1: %2").arg(file, out.errorString());
        }
        return false;
    }
    return true;
}

// Decodes the whole file into a local TState and checks it. Only when every check passes is the
// result swapped into m_state under the lock. On failure, error (when given) names the file and
// the first problem, and the terminal keeps its previous state.
bool TTerminalModel::LoadState(const QString& file, QString* error)
{
    // Prefixes every failure text with the file name and returns false, so each exit path is a
    // single line.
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
    // The file is read whole into memory before decoding.
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        return failed(QStringLiteral("cannot be read: %1").arg(in.errorString()));
    }
    // The top-level map is read entry by entry so that the attendance records, by far the largest
    // entry, are taken as one byte string instead of going through QCborValue.
    QCborStreamReader reader(bytes);
    QCborMap map;
    // Collected separately from map so the records never pass through QCborValue.
    QByteArray glogBytes;
    // Stays false if "glog" is absent, is not a byte string, or its chunks did not end cleanly. It
    // is turned into a field error further down.
    bool haveGlog = false;
    if (!reader.isMap() || !reader.enterContainer()) {
        return failed(QStringLiteral("is not a reader-sim state file"));
    }
    // The loop stops at the first decoding error, so a damaged file is never half read in silence.
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const QCborValue key = QCborValue::fromCbor(reader);
        // A "glog" key whose value is not a byte string drops to the else branch and is kept in
        // map. haveGlog then stays false and loading fails on it later.
        if (key.toString() == QLatin1String("glog") && reader.isByteArray()) {
            auto chunk = reader.readByteArray();
            // readByteArray returns the string in chunks, so an indefinite-length byte string is
            // joined here piece by piece until EndOfString.
            while (chunk.status == QCborStreamReader::Ok) {
                glogBytes += chunk.data;
                chunk = reader.readByteArray();
            }
            haveGlog = chunk.status == QCborStreamReader::EndOfString;
        } else {
            map.insert(key, QCborValue::fromCbor(reader));
        }
    }
    // leaveContainer is tried only after a clean read. The error is checked again afterwards
    // because leaving the map can itself fail.
    if (reader.lastError() == QCborError::NoError) {
        reader.leaveContainer();
    }
    if (reader.lastError() != QCborError::NoError) {
        return failed(QStringLiteral("is not valid CBOR (%1 at byte %2)")
                          .arg(reader.lastError().toString())
                          .arg(reader.currentOffset()));
    }
    // Checked before the version, so a foreign CBOR file gets the plain "not a state file"
    // message.
    if (map.value(QLatin1String("format")).toString() != QLatin1String(StateFormat)) {
        return failed(QStringLiteral("is not a reader-sim state file"));
    }
    TStateReader read;
    // Any value outside 1..StateVersion, a newer version included, is refused here, before any
    // field whose presence depends on the version is read.
    const qint64 version = read.Integer(map, "version", FirstStateVersion, StateVersion);
    if (!read.Ok()) {
        return failed(read.problem);
    }

    // Everything is read into a new state first, so a bad file leaves the terminal as it was.
    TState state;
    // The bound is 300 * 366 * 86400 = 9,486,720,000, which is beyond 32 bits, so the value is
    // read as a 64-bit integer.
    state.clockOffset =
        read.Integer(map, "clockOffset", -(qint64(300) * 366 * 86400), qint64(300) * 366 * 86400);
    const QCborArray parameters = read.Array(map, "parameters");
    // Only checked when the field was a list at all, so a missing field keeps its own message.
    if (read.Ok() && parameters.size() != ParameterCount) {
        read.Problem(QStringLiteral("field \"parameters\" does not hold %1 values").arg(ParameterCount));
    }
    // Guarded by read.Ok(), so parameters.at(i) is reached only when the list holds exactly
    // ParameterCount entries.
    for (int i = 0; read.Ok() && i < ParameterCount; ++i) {
        const QCborValue value = parameters.at(i);
        if (!value.isInteger() || value.toInteger() < std::numeric_limits<qint32>::min() ||
            value.toInteger() > std::numeric_limits<qint32>::max()) {
            read.Problem(QStringLiteral("parameter %1 is not a 4-byte whole number").arg(i));
        }
        state.parameters[i] = static_cast<qint32>(value.toInteger());
    }
    // Each fixed-size table must have its exact size. A short or long table is refused, not
    // padded.
    state.alarms = read.Bytes(map, "alarms", AlarmTableSize);
    state.messages = read.Bytes(map, "messages", MessageTableSize);
    state.timerOff = read.Bytes(map, "timerOff", TimerOffTableSize);
    state.mac = read.Bytes(map, "mac", MacSize);
    // The titles have no fixed size. Their length is checked by the loop below.
    state.welcome = read.Bytes(map, "welcome");
    state.standby = read.Bytes(map, "standby");
    for (const ByteArray* title : {&state.welcome, &state.standby}) {
        QString text;
        // A title is stored as UTF-16, two bytes per character, so the byte limit is twice
        // MaxTitleLength. E.g. a 10-character title takes 20 bytes.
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
        // Codes outside 8..9 are refused. The code is the key in state.sounds, so a repeated code
        // replaces the earlier sound.
        const int code = static_cast<int>(read.Integer(sound, "code", 8, 9));
        ByteArray data = read.Bytes(sound, "data");
        if (read.Ok() && data.size() > static_cast<std::size_t>(MaxSoundSize)) {
            read.Problem(QStringLiteral("sound %1 is longer than %2 bytes").arg(code).arg(MaxSoundSize));
        }
        state.sounds[code] = std::move(data);
    }

    const QCborArray users = read.Array(map, "users");
    // Maps each user ID to its index in state.users. It is installed as m_userIndex on success.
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
        // ids holds only the users read before this one, so the duplicate test catches the second
        // of two equal IDs. E.g. two users "5" fail at the second entry.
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
            // The number stays within 0..FingerprintCount-1 even on failure, because Integer
            // returns its minimum, so the array index is always in range.
            const int number = static_cast<int>(read.Integer(finger, "finger", 0, FingerprintCount - 1));
            // A template must be exactly FingerprintSize bytes. A repeated finger number replaces
            // the earlier template.
            user.fingers[number] = read.Bytes(finger, "template", FingerprintSize);
        }
        // The index is taken before push_back, so it is the new user's position.
        ids.insert(user.id, state.users.size());
        state.users.push_back(std::move(user));
    }

    // Checked here rather than while decoding, so this failure is reported in the same field
    // wording as the others.
    if (read.Ok() && !haveGlog) {
        read.Problem(QStringLiteral("field \"glog\" is missing or not bytes"));
    }
    const QByteArray& glog = glogBytes;
    if (read.Ok() && glog.size() % GLogRecordSize != 0) {
        read.Problem(
            QStringLiteral("field \"glog\" is not a whole number of %1-byte records").arg(GLogRecordSize));
    }
    if (read.Ok()) {
        // resize followed by memcpy relies on the records being stored contiguously,
        // GLogRecordSize bytes each. Any other total size was refused just above.
        state.glog.resize(static_cast<std::size_t>(glog.size()) / GLogRecordSize);
        // memcpy is not reached when there are no records.
        if (!glog.isEmpty()) {
            std::memcpy(state.glog.data(), glog.data(), glog.size());
        }
        for (std::size_t i = 0; i < state.glog.size(); ++i) {
            // The bytes from offset 20 of each record are checked as a clock. The scan stops at
            // the first invalid one and reports it with a 1-based number.
            if (!ValidClockBytes(state.glog[i].data() + 20)) {
                read.Problem(QStringLiteral("attendance record %1 has an invalid clock").arg(i + 1));
                break;
            }
        }
    }
    // Read after the records so the upper bound is the number of records loaded. E.g. with 4
    // records, 0..4 is accepted.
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
        // A failed read yields six zero bytes, which keeps the copy into the fixed clock array in
        // bounds.
        const ByteArray clock = read.Bytes(entry, "clock", 6);
        std::copy(clock.begin(), clock.end(), record.clock.begin());
        record.action = static_cast<std::uint8_t>(read.Integer(entry, "action", 0, 255));
        record.verifyMode = static_cast<std::uint8_t>(read.Integer(entry, "verifyMode", 0, 255));
        if (read.Ok() && !ValidClockBytes(record.clock.data())) {
            read.Problem(QStringLiteral("%1 has an invalid clock").arg(where));
        }
        state.slog.push_back(std::move(record));
    }
    // Bounded by the number of management records read, in the same way as glogNew.
    state.slogNew =
        static_cast<std::size_t>(read.Integer(map, "slogNew", 0, static_cast<qint64>(state.slog.size())));

    // Version 1 files have no key or counter. A fresh key is made, and bootCounter keeps its
    // TState default.
    if (version == FirstStateVersion) {
        state.eventKey = TRealTimeKey::Random();
    } else {
        ByteArray key = read.Bytes(map, "eventKey", RealTimeKeySize);
        TRealTimeKey::FromBytes(key.data(), key.size(), state.eventKey);
        // The temporary copy of the key is wiped once the key object holds it.
        sodium_memzero(key.data(), key.size());
        state.bootCounter =
            static_cast<quint64>(read.Integer(map, "bootCounter", 0, std::numeric_limits<qint64>::max()));
    }

    // Checked last, on the fully read parameters. The device number must be 1..255 and the
    // password 0..999999.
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

    // The lock is taken only for the swap, so parsing a large file does not block other users of
    // the model.
    std::lock_guard lock(m_mutex);
    m_state = std::move(state);
    // Replaced together with m_state so the index always matches the user list.
    m_userIndex = std::move(ids);
    return true;
}
