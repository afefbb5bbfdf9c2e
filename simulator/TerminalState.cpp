// The terminal's state file: the whole terminal in one CBOR map, so that a restarted reader-sim is
// the same terminal.
#include "simulator/TerminalState.h"

#include "kavrin_devices/PropertyNumbers.h"
#include "simulator/TerminalModelRules.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include "core/PrivateFiles.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Kavrin_Devices_TLB;
using namespace TerminalModelRules;

namespace TerminalState {

namespace {

using TState = TTerminalModel::TState;
using TUser = TTerminalModel::TUser;
using TSLogEntry = TTerminalModel::TSLogEntry;

// Written into each file and compared by ReadTopLevel. A file with any other "format" text is
// refused.
const char* const StateFormat = "orvelo-reader-sim-state";
// Version 2 added the real-time event key and the boot counter; a version 1 file is still read and
// its terminal gets a new key, as it would have at its first start. Version 3 added the record
// numbers (in the records' last four bytes), the next one, the serial number and the seed of the key
// that signs the events; an older file's records are numbered in stored order, its terminal gets a
// serial made from its MAC address and a new signing key.
constexpr int StateVersion = 3;
// Threshold used by ReadNumbering: below it, the serial is built from the MAC and record numbers
// are not checked.
constexpr int NumberedStateVersion = 3;
// Lowest version Read accepts. Only files of this version get a random event key.
constexpr int FirstStateVersion = 1;
// Threshold used by ReadEventKey: below it, a random signing key is made instead of reading
// "eventSigningSeed".
constexpr int SigningKeyVersion = 3;

// Copies bytes into a QByteArray for CBOR byte strings. It is also used to hex-encode the MAC for
// a built serial.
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
    // Empty until a check fails. It then holds the first failure's text, which later failures do
    // not replace.
    QString problem;

    bool Ok() const { return problem.isEmpty(); }
    // Only the first message is kept, so helpers called after a failure can run on without hiding
    // its cause.
    void Problem(const QString& text)
    {
        if (problem.isEmpty()) {
            problem = text;
        }
    }
    // On failure it returns min, so a result used as an index or cast stays in range. E.g. a bad
    // "finger" gives slot 0, and a bad "nextRecordNo" gives 1.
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
    // With size >= 0 the byte string must have exactly that length. On failure it returns a
    // zero-filled array of that size, or an empty one when no size was given, keeping fixed-size
    // copies in bounds.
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
    // Rejects a text over maxLength UTF-16 code units or one containing a NUL character. On
    // failure it returns an empty string.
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
    // A non-array yields an empty array, so the caller's loop does nothing after the problem is
    // recorded.
    QCborArray Array(const QCborMap& map, const char* key)
    {
        const QCborValue value = map.value(QLatin1String(key));
        if (!value.isArray()) {
            Problem(QStringLiteral("field \"%1\" is missing or not a list").arg(QLatin1String(key)));
        }
        return value.toArray();
    }
    // A non-map yields an empty map. The field reads on it then fail too, but the "is not a map"
    // message is the one kept.
    QCborMap Map(const QCborValue& value, const QString& where)
    {
        if (!value.isMap()) {
            Problem(QStringLiteral("%1 is not a map").arg(where));
        }
        return value.toMap();
    }
};

// What ReadTopLevel collects from the outer map, handed on to the field readers.
struct TTopLevel
{
    QCborMap map;    // every entry but the attendance records
    QByteArray glog; // the attendance records, as stored
    // True only when "glog" was a byte string whose chunks ended cleanly. ReadGLog turns a false
    // value into a field error.
    bool haveGlog = false;
};

} // namespace

// Copies every field of state into a TSnapshot: the small fields as CBOR values in map, and the
// attendance records as one raw byte buffer. Write can then run later without touching state. The
// function takes no lock itself.
TSnapshot Snapshot(const TState& state)
{
    TSnapshot snapshot;
    // The format text and the current version are always written, so Read can identify the file
    // and pick its version paths.
    snapshot.map.insert(QLatin1String("format"), QLatin1String(StateFormat));
    snapshot.map.insert(QLatin1String("version"), StateVersion);
    snapshot.map.insert(QLatin1String("clockOffset"), state.clockOffset);
    QCborArray parameters;
    // One CBOR integer per parameter, in index order. ReadParameters requires exactly
    // ParameterCount of them.
    for (qint32 value : state.parameters) {
        parameters.append(value);
    }
    snapshot.map.insert(QLatin1String("parameters"), parameters);
    snapshot.map.insert(QLatin1String("alarms"), ToQBytes(state.alarms));
    snapshot.map.insert(QLatin1String("messages"), ToQBytes(state.messages));
    snapshot.map.insert(QLatin1String("timerOff"), ToQBytes(state.timerOff));
    snapshot.map.insert(QLatin1String("welcome"), ToQBytes(state.welcome));
    snapshot.map.insert(QLatin1String("standby"), ToQBytes(state.standby));
    snapshot.map.insert(QLatin1String("mac"), ToQBytes(state.mac));
    // The serial and the next record number are written so ReadNumbering can check the stored
    // record numbers against them.
    snapshot.map.insert(QLatin1String("serial"), state.serial);
    snapshot.map.insert(QLatin1String("nextRecordNo"), static_cast<qint64>(state.nextRecordNo));
    snapshot.map.insert(QLatin1String("firmware"), state.firmware);
    snapshot.map.insert(QLatin1String("model"), state.model);
    QCborArray sounds;
    // One map per sound, holding code and bytes. ReadSounds keys them by code.
    for (const auto& [code, data] : state.sounds) {
        sounds.append(QCborMap{{QLatin1String("code"), code}, {QLatin1String("data"), ToQBytes(data)}});
    }
    snapshot.map.insert(QLatin1String("sounds"), sounds);
    QCborArray users;
    for (const TUser& user : state.users) {
        QCborArray fingers;
        // Only filled slots are written, each with its slot number. E.g. templates in slots 1 and
        // 3 give two entries, and every other slot loads empty.
        for (int finger = 0; finger < TTerminalModel::FingerprintCount; ++finger) {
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
    snapshot.map.insert(QLatin1String("users"), users);
    // A raw copy of the contiguous records: n records give n * GLogRecordSize bytes, which
    // ReadGLog splits back at the same size.
    snapshot.glog = QByteArray(reinterpret_cast<const char*>(state.glog.data()),
                               static_cast<qsizetype>(state.glog.size() * TTerminalModel::GLogRecordSize));
    snapshot.map.insert(QLatin1String("glogNew"), static_cast<qint64>(state.glogNew));
    QCborArray slog;
    for (const TSLogEntry& entry : state.slog) {
        // The six clock bytes become a byte string, which ReadSLog checks with ValidClockBytes.
        slog.append(
            QCborMap{{QLatin1String("deviceNo"), entry.deviceNo},
                     {QLatin1String("adminId"), entry.adminId},
                     {QLatin1String("userId"), entry.userId},
                     {QLatin1String("clock"), ToQBytes(ByteArray(entry.clock.begin(), entry.clock.end()))},
                     {QLatin1String("action"), entry.action},
                     {QLatin1String("verifyMode"), entry.verifyMode}});
    }
    snapshot.map.insert(QLatin1String("slog"), slog);
    snapshot.map.insert(QLatin1String("slogNew"), static_cast<qint64>(state.slogNew));
    // The terminal's own secret, kept as its flash memory would keep it.
    snapshot.map.insert(QLatin1String("eventKey"),
                        QByteArray(reinterpret_cast<const char*>(state.eventKey.Data()), RealTimeKeySize));
    // Only the seed is stored. ReadEventKey rebuilds the signing key from it.
    snapshot.map.insert(
        QLatin1String("eventSigningSeed"),
        QByteArray(reinterpret_cast<const char*>(state.eventSigner.Seed()), RealTimeSigningSeedSize));
    // CBOR integers stop at 2^63 - 1; a counter that grows by one per start never gets there.
    snapshot.map.insert(QLatin1String("bootCounter"), static_cast<qint64>(state.bootCounter));
    return snapshot;
}

// Streams the snapshot as one CBOR map through a QSaveFile, so the target file is replaced only if
// every step succeeds. Otherwise it returns false and fills error, when given.
bool Write(const TSnapshot& snapshot, const QString& file, QString* error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file in place.
    QSaveFile out(file);
    // The password, the event and signing keys and the users' credentials: owner only.
    if (!out.open(QIODevice::WriteOnly) || !PrivateFiles::MakePrivate(out)) {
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
    writer.startMap(snapshot.map.size() + 1);
    for (auto it = snapshot.map.constBegin(); it != snapshot.map.constEnd(); ++it) {
        it.key().toCbor(writer);
        // The small entries go through QCborValue. Only the attendance records are streamed raw
        // below.
        QCborValue(it.value()).toCbor(writer);
    }
    writer.append(QLatin1String("glog"));
    // A single definite-length byte string taken straight from the snapshot buffer.
    writer.appendByteString(snapshot.glog.constData(), snapshot.glog.size());
    writer.endMap();
    // Without commit, QSaveFile discards the temporary file, so a stream error never reaches the
    // target.
    if (out.error() != QFileDevice::NoError || !out.commit()) {
        if (error) {
            *error =
                QStringLiteral("Cannot write the terminal state file %1: %2").arg(file, out.errorString());
        }
        return false;
    }
    return true;
}

namespace {

// The top-level map, read entry by entry so that the attendance records, by far the largest entry,
// are taken as one byte string instead of going through QCborValue. An empty text when it holds.
QString ReadTopLevel(const QByteArray& bytes, TTopLevel& top)
{
    // Decodes the in-memory file contents. A top level that is not a map is refused at once.
    QCborStreamReader reader(bytes);
    if (!reader.isMap() || !reader.enterContainer()) {
        return QStringLiteral("is not a reader-sim state file");
    }
    // The loop stops at the first decoding error, so a damaged file is never half read in silence.
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const QCborValue key = QCborValue::fromCbor(reader);
        // A "glog" whose value is not a byte string goes to the else branch and into map, leaving
        // haveGlog false.
        if (key.toString() == QLatin1String("glog") && reader.isByteArray()) {
            auto chunk = reader.readByteArray();
            // A byte string may arrive in chunks (indefinite length), which are joined here until
            // EndOfString.
            while (chunk.status == QCborStreamReader::Ok) {
                top.glog += chunk.data;
                chunk = reader.readByteArray();
            }
            top.haveGlog = chunk.status == QCborStreamReader::EndOfString;
        } else {
            top.map.insert(key, QCborValue::fromCbor(reader));
        }
    }
    // The container is left only after a clean read. The error is checked again because leaving
    // can fail too.
    if (reader.lastError() == QCborError::NoError) {
        reader.leaveContainer();
    }
    if (reader.lastError() != QCborError::NoError) {
        return QStringLiteral("is not valid CBOR (%1 at byte %2)")
            .arg(reader.lastError().toString())
            .arg(reader.currentOffset());
    }
    // Checked after decoding, so any CBOR map without the right format text gets the plain
    // refusal.
    if (top.map.value(QLatin1String("format")).toString() != QLatin1String(StateFormat)) {
        return QStringLiteral("is not a reader-sim state file");
    }
    return QString();
}

// Requires "parameters" to be a list of exactly ParameterCount integers, each within the 32-bit
// signed range.
void ReadParameters(TStateReader& read, const QCborMap& map, TState& state)
{
    const QCborArray parameters = read.Array(map, "parameters");
    if (read.Ok() && parameters.size() != TTerminalModel::ParameterCount) {
        read.Problem(QStringLiteral("field \"parameters\" does not hold %1 values")
                         .arg(TTerminalModel::ParameterCount));
    }
    // Guarded by read.Ok(), so parameters.at(i) is reached only when the list has the full count.
    for (int i = 0; read.Ok() && i < TTerminalModel::ParameterCount; ++i) {
        const QCborValue value = parameters.at(i);
        if (!value.isInteger() || value.toInteger() < std::numeric_limits<qint32>::min() ||
            value.toInteger() > std::numeric_limits<qint32>::max()) {
            read.Problem(QStringLiteral("parameter %1 is not a 4-byte whole number").arg(i));
        }
        state.parameters[i] = static_cast<qint32>(value.toInteger());
    }
}

// The fixed-size tables and the MAC must match their exact sizes. The titles and the version texts
// are checked for length.
void ReadTables(TStateReader& read, const QCborMap& map, TState& state)
{
    state.alarms = read.Bytes(map, "alarms", TTerminalModel::AlarmTableSize);
    state.messages = read.Bytes(map, "messages", TTerminalModel::MessageTableSize);
    state.timerOff = read.Bytes(map, "timerOff", TTerminalModel::TimerOffTableSize);
    state.mac = read.Bytes(map, "mac", TTerminalModel::MacSize);
    state.welcome = read.Bytes(map, "welcome");
    state.standby = read.Bytes(map, "standby");
    for (const ByteArray* title : {&state.welcome, &state.standby}) {
        QString text;
        // Titles are UTF-16, two bytes per character, so the limit is twice MaxTitleLength. E.g. a
        // 10-character title takes 20 bytes.
        if (read.Ok() && (!BytesText(*title, text) || title->size() > 2u * TTerminalModel::MaxTitleLength)) {
            read.Problem(QStringLiteral("a title is not a UTF-16 text of at most %1 characters")
                             .arg(TTerminalModel::MaxTitleLength));
        }
    }
    state.firmware = read.Text(map, "firmware", VersionTextLength);
    state.model = read.Text(map, "model", VersionTextLength);
}

void ReadSounds(TStateReader& read, const QCborMap& map, TState& state)
{
    const QCborArray sounds = read.Array(map, "sounds");
    for (qsizetype i = 0; read.Ok() && i < sounds.size(); ++i) {
        const QCborMap sound = read.Map(sounds.at(i), QStringLiteral("sound %1").arg(i + 1));
        // Codes outside UserSound1Code..UserSound2Code are refused. A repeated code replaces the
        // earlier sound in state.sounds.
        const int code = static_cast<int>(read.Integer(sound, "code", UserSound1Code, UserSound2Code));
        ByteArray data = read.Bytes(sound, "data");
        if (read.Ok() && data.size() > static_cast<std::size_t>(TTerminalModel::MaxSoundSize)) {
            read.Problem(QStringLiteral("sound %1 is longer than %2 bytes")
                             .arg(code)
                             .arg(TTerminalModel::MaxSoundSize));
        }
        state.sounds[code] = std::move(data);
    }
}

// Reads one user map and checks it against ids, which holds the IDs of the users read before it.
TUser ReadUser(TStateReader& read, const QCborMap& entry, const QString& where,
               const QHash<QString, std::size_t>& ids)
{
    TUser user;
    user.id = read.Text(entry, "id", TTerminalModel::MaxUserIdLength);
    user.name = read.Text(entry, "name", TTerminalModel::MaxUserNameLength);
    user.extInfo = read.Text(entry, "extInfo", TTerminalModel::MaxExtInfoLength);
    user.privilege =
        static_cast<int>(read.Integer(entry, "privilege", PrivilegeValue::General, PrivilegeValue::Customer));
    user.password = read.Text(entry, "password", TTerminalModel::MaxPasswordLength);
    user.card = read.Text(entry, "card", TTerminalModel::MaxCardLength);
    // The duplicate test sees only earlier users, so the second of two equal IDs is the one
    // reported.
    if (read.Ok() &&
        (!ValidUserId(user.id) || ids.contains(user.id) || !ValidPrivilege(user.privilege) ||
         (!user.password.isEmpty() && !IsDigits(user.password, TTerminalModel::MaxPasswordLength)) ||
         (!user.card.isEmpty() && !IsDigits(user.card, TTerminalModel::MaxCardLength)))) {
        read.Problem(
            QStringLiteral("%1 (ID \"%2\") has an invalid or repeated ID, privilege, password or card")
                .arg(where, user.id));
    }
    const QCborArray fingers = read.Array(entry, "fingers");
    for (qsizetype f = 0; read.Ok() && f < fingers.size(); ++f) {
        const QCborMap finger =
            read.Map(fingers.at(f), QStringLiteral("%1, finger entry %2").arg(where).arg(f + 1));
        // Stays within 0..FingerprintCount-1 even on failure, because Integer returns its minimum.
        const int number =
            static_cast<int>(read.Integer(finger, "finger", 0, TTerminalModel::FingerprintCount - 1));
        // A template must be exactly FingerprintSize bytes. A repeated finger number replaces the
        // earlier template.
        user.fingers[number] = read.Bytes(finger, "template", TTerminalModel::FingerprintSize);
    }
    return user;
}

// Builds state.users and ids together, with ids mapping each user ID to its index in the list.
void ReadUsers(TStateReader& read, const QCborMap& map, TState& state, QHash<QString, std::size_t>& ids)
{
    const QCborArray users = read.Array(map, "users");
    for (qsizetype i = 0; read.Ok() && i < users.size(); ++i) {
        const QString where = QStringLiteral("user %1").arg(i + 1);
        TUser user = ReadUser(read, read.Map(users.at(i), where), where, ids);
        // The index is taken before push_back, so it is the new user's position.
        ids.insert(user.id, state.users.size());
        state.users.push_back(std::move(user));
    }
}

// Turns the raw "glog" bytes into records, checks each record's clock, and reads "glogNew" bounded
// by the record count.
void ReadGLog(TStateReader& read, const TTopLevel& top, TState& state)
{
    if (read.Ok() && !top.haveGlog) {
        read.Problem(QStringLiteral("field \"glog\" is missing or not bytes"));
    }
    const QByteArray& glog = top.glog;
    if (read.Ok() && glog.size() % TTerminalModel::GLogRecordSize != 0) {
        read.Problem(QStringLiteral("field \"glog\" is not a whole number of %1-byte records")
                         .arg(TTerminalModel::GLogRecordSize));
    }
    if (read.Ok()) {
        // resize followed by memcpy relies on the records being stored contiguously,
        // GLogRecordSize bytes each. E.g. 3 records need exactly 3 * GLogRecordSize bytes; any
        // other size was refused above.
        state.glog.resize(static_cast<std::size_t>(glog.size()) / TTerminalModel::GLogRecordSize);
        // memcpy is not reached when there are no records.
        if (!glog.isEmpty()) {
            std::memcpy(state.glog.data(), glog.data(), glog.size());
        }
        for (std::size_t i = 0; i < state.glog.size(); ++i) {
            // The scan stops at the first invalid clock and reports it with a 1-based record
            // number.
            if (!ValidClockBytes(state.glog[i].data() + GLogFields::ClockAt)) {
                read.Problem(QStringLiteral("attendance record %1 has an invalid clock").arg(i + 1));
                break;
            }
        }
    }
    // Read after the records so the bound is known. E.g. with 4 records, 0..4 is accepted.
    state.glogNew =
        static_cast<std::size_t>(read.Integer(top.map, "glogNew", 0, static_cast<qint64>(state.glog.size())));
}

void ReadSLog(TStateReader& read, const QCborMap& map, TState& state)
{
    const QCborArray slog = read.Array(map, "slog");
    for (qsizetype i = 0; read.Ok() && i < slog.size(); ++i) {
        const QString where = QStringLiteral("management record %1").arg(i + 1);
        const QCborMap entry = read.Map(slog.at(i), where);
        TSLogEntry record;
        record.deviceNo = static_cast<int>(read.Integer(entry, "deviceNo", std::numeric_limits<qint32>::min(),
                                                        std::numeric_limits<qint32>::max()));
        record.adminId = read.Text(entry, "adminId", TTerminalModel::MaxUserIdLength);
        record.userId = read.Text(entry, "userId", TTerminalModel::MaxUserIdLength);
        // A failed read gives six zero bytes, which keeps the copy into the fixed clock array in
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
}

// Fills in the signing key and event key according to the file's version. Version 1 gets both new.
// Version 2 gets a new signing key plus its stored event key and boot counter. Version 3 reads
// everything from the file.
void ReadEventKey(TStateReader& read, const QCborMap& map, qint64 version, TState& state)
{
    if (version < SigningKeyVersion) {
        state.eventSigner = TRealTimeSigningKey::Random();
    } else {
        ByteArray seed = read.Bytes(map, "eventSigningSeed", RealTimeSigningSeedSize);
        TRealTimeSigningKey::FromSeed(seed.data(), seed.size(), state.eventSigner);
        // The temporary seed copy is wiped once the key holds it.
        sodium_memzero(seed.data(), seed.size());
    }
    if (version == FirstStateVersion) {
        state.eventKey = TRealTimeKey::Random();
        // For version 1, bootCounter keeps its TState default.
        return;
    }
    ByteArray key = read.Bytes(map, "eventKey", RealTimeKeySize);
    TRealTimeKey::FromBytes(key.data(), key.size(), state.eventKey);
    sodium_memzero(key.data(), key.size());
    state.bootCounter =
        static_cast<quint64>(read.Integer(map, "bootCounter", 0, std::numeric_limits<qint64>::max()));
}

// Sets the serial, checks the record numbers, then calls TTerminalModel::NumberRecords. It needs
// ReadTables and ReadGLog to have run first, for the MAC and the records. It does nothing once a
// problem is recorded.
void ReadNumbering(TStateReader& read, const QCborMap& map, qint64 version, TState& state)
{
    if (!read.Ok())
        return;
    if (version < NumberedStateVersion) {
        // The serial is "OS" followed by the MAC bytes as uppercase hex, cut to MaxSerialLength.
        // E.g. bytes 00 1A 2B give "OS001A2B" before the cut.
        state.serial = QStringLiteral("OS%1").arg(QString::fromLatin1(ToQBytes(state.mac).toHex().toUpper()));
        state.serial.truncate(TTerminalModel::MaxSerialLength);
    } else {
        state.serial = read.Text(map, "serial", TTerminalModel::MaxSerialLength);
        // At least 1, and every stored number must be below it. E.g. with nextRecordNo 10, numbers
        // up to 9 pass.
        state.nextRecordNo =
            static_cast<quint32>(read.Integer(map, "nextRecordNo", 1, std::numeric_limits<quint32>::max()));
        // A number at or past the next one would be given twice; numbers rise in stored order.
        quint32 previous = 0;
        for (std::size_t i = 0; read.Ok() && i < state.glog.size(); ++i) {
            // Each record's number is a little-endian 32-bit value at GLogFields::RecordNoAt.
            const quint32 number = qFromLittleEndian<quint32>(state.glog[i].data() + GLogFields::RecordNoAt);
            // Zero is exempt from the rising test and leaves previous unchanged. E.g. with
            // nextRecordNo 10, the sequence 3, 0, 5 passes, while 3, 3 fails and so does 12.
            if (number >= state.nextRecordNo || (number != 0 && number <= previous)) {
                read.Problem(
                    QStringLiteral("attendance record %1 has a number that is not below \"nextRecordNo\" "
                                   "or does not rise")
                        .arg(i + 1));
            }
            previous = std::max(previous, number);
        }
    }
    // Reached for every version once the checks above have passed.
    TTerminalModel::NumberRecords(state);
}

// Runs after all fields, so its message appears only when nothing earlier failed. The device
// number must be 1..255 and the password 0..999999.
void CheckIdentity(TStateReader& read, const TState& state)
{
    if (!read.Ok()) {
        return;
    }
    const qint32 deviceNo = state.parameters[TTerminalModel::DeviceIdParameter];
    const qint32 password = state.parameters[TTerminalModel::DevicePasswordParameter];
    if (deviceNo < 1 || deviceNo > 255 || password < 0 || password > 999999) {
        read.Problem(QStringLiteral("Device ID %1 or Device Password is out of range").arg(deviceNo));
    }
}

} // namespace

// Reads and checks the file into a local TState and ID index, and moves them into result and
// resultIds only on success. On failure both are left untouched, and error (when given) names the
// file and the first problem.
bool Read(const QString& file, TState& result, QHash<QString, std::size_t>& resultIds, QString* error)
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
    // The whole file is read into memory before decoding.
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        return failed(QStringLiteral("cannot be read: %1").arg(in.errorString()));
    }
    TTopLevel top;
    if (const QString problem = ReadTopLevel(bytes, top); !problem.isEmpty()) {
        return failed(problem);
    }
    TStateReader read;
    // Versions outside 1..StateVersion, newer ones included, are refused before any
    // version-dependent field is read.
    const qint64 version = read.Integer(top.map, "version", FirstStateVersion, StateVersion);
    if (!read.Ok()) {
        return failed(read.problem);
    }

    // Everything is read into a new state first, so a bad file leaves the terminal as it was.
    TState state;
    QHash<QString, std::size_t> ids;
    // The bound is 300 * 366 * 86400 = 9,486,720,000, which is beyond 32 bits, so the value is
    // read as a 64-bit integer.
    state.clockOffset =
        read.Integer(top.map, "clockOffset", -(qint64(300) * 366 * 86400), qint64(300) * 366 * 86400);
    // The helpers run in this order because later ones use earlier results. ReadNumbering needs
    // the MAC from ReadTables and the records from ReadGLog, and CheckIdentity needs the
    // parameters. The shared reader keeps only the first problem.
    ReadParameters(read, top.map, state);
    ReadTables(read, top.map, state);
    ReadSounds(read, top.map, state);
    ReadUsers(read, top.map, state, ids);
    ReadGLog(read, top, state);
    ReadSLog(read, top.map, state);
    ReadEventKey(read, top.map, version, state);
    ReadNumbering(read, top.map, version, state);
    CheckIdentity(read, state);
    if (!read.Ok()) {
        return failed(read.problem);
    }
    // The caller's objects are touched only here, after every check has passed.
    result = std::move(state);
    resultIds = std::move(ids);
    return true;
}

} // namespace TerminalState
