/*
 * Encodes and decodes the terminal protocol's messages as CBOR. Login messages are built as a
 * QCborMap and serialised whole. Call and Reply are streamed with a QCborStreamWriter into one
 * buffer reserved up front, because their extra data may be large. On receipt, Parse splits a
 * payload into its "op" and a map, and can instead only locate "extraData". The matching Read
 * function then checks each field through TFields, which writes the first problem into the
 * caller's error text, naming the message and the field. LocateExtraData makes the same search on
 * a payload still arriving, and DeviceMap/ReadDevice and UserMap/ReadUser write and read the same
 * keys.
 */
#include "kavrin_devices/wire/WireMessages.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>

#include <limits>
#include <memory>

namespace Kavrin_Devices_TLB {

namespace {

// Bounds for the int overload of TFields::Int, so a wire integer is narrowed to int only after it
// has been checked to fit.
constexpr qint64 IntMin = std::numeric_limits<int>::min();
constexpr qint64 IntMax = std::numeric_limits<int>::max();

QCborValue Bytes(const ByteArray& bytes)
{
    // fromRawData: QCborValue copies the bytes into its own storage, so no second copy is needed.
    return QCborValue(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

// Copies every byte of the QByteArray into a new ByteArray; an empty input gives an empty result.
ByteArray ToByteArray(const QByteArray& bytes)
{
    return ByteArray(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                     reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size());
}

// Field access that records the first problem, naming the message and the field.
class TFields
{
public:
    // Holds references to the map and to the caller's error text, so both must outlive it. Each
    // Fail overwrites the error, and callers chain reads with && or return at the first false, so
    // the text keeps the first problem only.
    TFields(const QCborMap& map, QString where, QString& error)
        : m_map(map), m_where(std::move(where)), m_error(error)
    {}

    bool Has(const char* key) const { return m_map.contains(QLatin1String(key)); }

    // QCborMap::value gives an undefined value for an absent key, which is how "is missing" is
    // told from a wrong type. The range is inclusive: through the int overload, 2147483648 fails
    // with "is out of range".
    bool Int(const char* key, qint64 min, qint64 max, qint64& out)
    {
        const QCborValue value = m_map.value(QLatin1String(key));
        if (!value.isInteger())
            return Fail(key, value.isUndefined() ? "is missing" : "is not an integer");
        out = value.toInteger();
        if (out < min || out > max)
            return Fail(key, "is out of range");
        return true;
    }
    // Reads through the qint64 overload with IntMin and IntMax, so out is written only when the
    // value fits in an int.
    bool Int(const char* key, int& out)
    {
        qint64 value = 0;
        if (!Int(key, IntMin, IntMax, value))
            return false;
        out = int(value);
        return true;
    }
    // A negative integer is refused with the same "is not an unsigned integer" text as a
    // non-integer.
    bool Unsigned(const char* key, std::uint64_t& out)
    {
        const QCborValue value = m_map.value(QLatin1String(key));
        if (!value.isInteger() || value.toInteger() < 0)
            return Fail(key, value.isUndefined() ? "is missing" : "is not an unsigned integer");
        out = std::uint64_t(value.toInteger());
        return true;
    }
    bool Bool(const char* key, bool& out)
    {
        const QCborValue value = m_map.value(QLatin1String(key));
        if (!value.isBool())
            return Fail(key, value.isUndefined() ? "is missing" : "is not a boolean");
        out = value.toBool();
        return true;
    }
    bool Text(const char* key, QString& out)
    {
        const QCborValue value = m_map.value(QLatin1String(key));
        if (!value.isString())
            return Fail(key, value.isUndefined() ? "is missing" : "is not a text");
        out = value.toString();
        return true;
    }
    bool Bytes(const char* key, QByteArray& out)
    {
        const QCborValue value = m_map.value(QLatin1String(key));
        if (!value.isByteArray())
            return Fail(key, value.isUndefined() ? "is missing" : "is not a byte string");
        out = value.toByteArray();
        return true;
    }
    // The same checks as the QByteArray overload; out is replaced only on success.
    bool Bytes(const char* key, ByteArray& out)
    {
        QByteArray bytes;
        if (!Bytes(key, bytes))
            return false;
        out = ToByteArray(bytes);
        return true;
    }
    // A byte string of exactly size bytes (the login's identifiers, shares and tags).
    bool FixedBytes(const char* key, qsizetype size, QByteArray& out)
    {
        // A missing or mistyped field is reported by Bytes itself; only a wrong length gets the
        // size text.
        if (!Bytes(key, out))
            return false;
        if (out.size() == size)
            return true;
        // For example, a 31-byte share checked against WireShareSize gives: share: field "share"
        // does not have 32 bytes.
        const QByteArray what = "does not have " + QByteArray::number(size) + " bytes";
        return Fail(key, what.constData());
    }
    bool Map(const char* key, QCborMap& out)
    {
        const QCborValue value = m_map.value(QLatin1String(key));
        if (!value.isMap())
            return Fail(key, value.isUndefined() ? "is missing" : "is not a map");
        out = value.toMap();
        return true;
    }
    bool Array(const char* key, QCborArray& out)
    {
        const QCborValue value = m_map.value(QLatin1String(key));
        if (!value.isArray())
            return Fail(key, value.isUndefined() ? "is missing" : "is not an array");
        out = value.toArray();
        return true;
    }
    // Always returns false, so a check can end with return Fail(...). Message form: `call: field
    // "kind" is out of range`.
    bool Fail(const char* key, const char* what)
    {
        m_error = QStringLiteral("%1: field \"%2\" %3").arg(m_where, QLatin1String(key), QLatin1String(what));
        return false;
    }

private:
    const QCborMap& m_map;
    QString m_where;
    QString& m_error;
};

QCborMap DeviceMap(const IDevice& device)
{
    // The password authenticates the session once, by proof; it is deliberately not part of the
    // device record that travels with every call.
    QCborMap map;
    // These keys must match what ReadDevice reads; the device record carries no password (see
    // above).
    map.insert(QLatin1String("deviceNo"), device.DeviceNo);
    map.insert(QLatin1String("model"), device.Model);
    map.insert(QLatin1String("communicationType"), device.CommunicationType);
    map.insert(QLatin1String("ipPort"), device.IpPort);
    map.insert(QLatin1String("ipAddress"), device.IpAddress);
    map.insert(QLatin1String("connectionOption"), device.ConnectionOption);
    return map;
}

bool ReadDevice(const QCborMap& map, IDevice& device, QString& error)
{
    TFields f(map, QStringLiteral("device"), error);
    // The && chain stops at the first bad field, so that field is the one named. Fields read
    // before it have already been written into device.
    return f.Int("deviceNo", device.DeviceNo) && f.Text("model", device.Model) &&
           f.Int("communicationType", device.CommunicationType) && f.Int("ipPort", device.IpPort) &&
           f.Text("ipAddress", device.IpAddress) && f.Int("connectionOption", device.ConnectionOption);
}

QCborMap UserMap(const IUserExt& user)
{
    QCborArray enrolls;
    for (const IEnrollExtPtr& enroll : user.Enrolls) {
        QCborMap e;
        // A null enroll is written as an all-empty entry, so the array keeps one entry per slot.
        // ReadUser turns it back into a non-null, empty enroll.
        if (enroll) {
            e.insert(QLatin1String("userID"), enroll->UserID);
            e.insert(QLatin1String("enrollType"), enroll->EnrollType);
            e.insert(QLatin1String("password"), enroll->Password);
            e.insert(QLatin1String("cardID"), enroll->CardID);
            e.insert(QLatin1String("fingerprint"), Bytes(enroll->FingerprintData()));
        } else {
            e.insert(QLatin1String("userID"), QString());
            e.insert(QLatin1String("enrollType"), 0);
            e.insert(QLatin1String("password"), QString());
            e.insert(QLatin1String("cardID"), QString());
            e.insert(QLatin1String("fingerprint"), QByteArray());
        }
        enrolls.append(e);
    }
    QCborMap map;
    map.insert(QLatin1String("userID"), user.UserID);
    map.insert(QLatin1String("privilege"), user.Privilege);
    map.insert(QLatin1String("userName"), user.UserName);
    map.insert(QLatin1String("extInfo"), user.ExtInfo);
    map.insert(QLatin1String("enrolls"), enrolls);
    return map;
}

bool ReadUser(const QCborMap& map, IUserExt& user, QString& error)
{
    TFields f(map, QStringLiteral("user"), error);
    QCborArray enrolls;
    if (!f.Text("userID", user.UserID) || !f.Int("privilege", user.Privilege) ||
        !f.Text("userName", user.UserName) || !f.Text("extInfo", user.ExtInfo) ||
        !f.Array("enrolls", enrolls))
        return false;
    // Cleared only after the top-level fields are read, so a failure there leaves the old enrolls.
    // A failure inside the array leaves the enrolls read so far.
    user.Enrolls.clear();
    user.Enrolls.reserve(std::size_t(enrolls.size()));
    for (qsizetype i = 0; i < enrolls.size(); ++i) {
        // Names the index in errors, for example: user enroll 2: field "cardID" is missing.
        const QString where = QStringLiteral("user enroll %1").arg(i);
        // Checked here because TFields works only on a map, not on an array element.
        if (!enrolls.at(i).isMap()) {
            error = where + QStringLiteral(": not a map");
            return false;
        }
        const QCborMap e = enrolls.at(i).toMap();
        TFields ef(e, where, error);
        auto enroll = std::make_shared<IEnrollExt>();
        ByteArray fingerprint;
        if (!ef.Text("userID", enroll->UserID) || !ef.Int("enrollType", enroll->EnrollType) ||
            !ef.Text("password", enroll->Password) || !ef.Text("cardID", enroll->CardID) ||
            !ef.Bytes("fingerprint", fingerprint))
            return false;
        enroll->SetFingerprintData(fingerprint);
        user.Enrolls.push_back(std::move(enroll));
    }
    return true;
}

void AppendBytes(QCborStreamWriter& writer, const ByteArray& bytes)
{
    // Writes the byte string straight from the vector's storage, without building a QByteArray
    // first.
    writer.appendByteString(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// A size estimate used only to reserve buffer space: each enroll counts its fingerprint plus 64,
// each null enroll 16. For example, two enrolls with 500-byte fingerprints give 1128. A low
// estimate only costs the buffer a regrowth.
std::size_t EnrollBytes(const IUserExt& user)
{
    std::size_t size = 0;
    for (const IEnrollExtPtr& enroll : user.Enrolls)
        size += enroll ? enroll->FingerprintData().size() + 64 : 16;
    return size;
}

QByteArray Payload(const QCborMap& map)
{
    return map.toCborValue().toCbor();
}

// The login messages that carry one byte string besides their "op".
QByteArray OneBytesField(const char* op, const char* key, const QByteArray& value)
{
    QCborMap map;
    map.insert(QLatin1String("op"), QLatin1String(op));
    map.insert(QLatin1String(key), value);
    return Payload(map);
}

} // namespace

QString TWireMessages::KindText(TCallKind kind)
{
    // These texts are the ones ReadCall maps back to TCallKind.
    switch (kind) {
    case TCallKind::Get:
        return QStringLiteral("get");
    case TCallKind::Set:
        return QStringLiteral("set");
    case TCallKind::GetUser:
        return QStringLiteral("getUser");
    case TCallKind::SetUser:
        return QStringLiteral("setUser");
    }
    // Reached only for a value outside the four listed kinds; it then gives an empty text, which
    // ReadCall refuses.
    return QString();
}

QByteArray TWireMessages::Hello(const QByteArray& sid, int version)
{
    QCborMap map;
    map.insert(QLatin1String("op"), QLatin1String("hello"));
    // The version is a parameter, so a hello of another version can be built (see ReadHello).
    map.insert(QLatin1String("version"), version);
    map.insert(QLatin1String("sid"), sid);
    return Payload(map);
}

QByteArray TWireMessages::Challenge(const QByteArray& sid, const QByteArray& share, int version)
{
    QCborMap map;
    map.insert(QLatin1String("op"), QLatin1String("challenge"));
    map.insert(QLatin1String("version"), version);
    map.insert(QLatin1String("sid"), sid);
    map.insert(QLatin1String("share"), share);
    return Payload(map);
}

QByteArray TWireMessages::Share(const QByteArray& share)
{
    return OneBytesField("share", "share", share);
}

QByteArray TWireMessages::Confirm(const QByteArray& tag)
{
    return OneBytesField("confirm", "tag", tag);
}

QByteArray TWireMessages::Auth(const QByteArray& tag)
{
    return OneBytesField("auth", "tag", tag);
}

QByteArray TWireMessages::Welcome()
{
    QCborMap map;
    map.insert(QLatin1String("op"), QLatin1String("welcome"));
    return Payload(map);
}

QByteArray TWireMessages::Denied()
{
    QCborMap map;
    map.insert(QLatin1String("op"), QLatin1String("denied"));
    return Payload(map);
}

QByteArray TWireMessages::Call(const TWireCall& call)
{
    // Written straight into one buffer of the right size: the extra data may be large.
    QByteArray payload;
    // 256 bytes of headroom cover the keys, the small fields and the device record; the byte
    // fields and enrolls are added by size.
    payload.reserve(
        qsizetype(256 + call.extraProperty.size() + call.extraData.size() + EnrollBytes(call.user)));
    QCborStreamWriter writer(&payload);
    // The declared count must equal the keys written below: op, seq, kind, property,
    // extraProperty, extraData, and device or user. Seven in all.
    writer.startMap(7);
    writer.append(QLatin1String("op"));
    writer.append(QLatin1String("call"));
    writer.append(QLatin1String("seq"));
    // Written unsigned, matching the Unsigned check in ReadCall.
    writer.append(quint64(call.seq));
    writer.append(QLatin1String("kind"));
    writer.append(KindText(call.kind));
    writer.append(QLatin1String("property"));
    writer.append(qint64(call.property));
    writer.append(QLatin1String("extraProperty"));
    AppendBytes(writer, call.extraProperty);
    writer.append(QLatin1String("extraData"));
    AppendBytes(writer, call.extraData);
    // Get and Set carry a device and the user kinds a user; ReadCall makes the same choice from
    // "kind".
    if (call.kind == TCallKind::Get || call.kind == TCallKind::Set) {
        writer.append(QLatin1String("device"));
        QCborValue(DeviceMap(call.device)).toCbor(writer);
    } else {
        writer.append(QLatin1String("user"));
        QCborValue(UserMap(call.user)).toCbor(writer);
    }
    writer.endMap();
    return payload;
}

QByteArray TWireMessages::Reply(const TWireReply& reply)
{
    // A whole attendance log travels in one reply; it is copied once, into the payload.
    QByteArray payload;
    payload.reserve(qsizetype(64 + (reply.extraData ? reply.extraData->size() : 0) +
                              (reply.user ? EnrollBytes(*reply.user) : 0)));
    QCborStreamWriter writer(&payload);
    // op, seq and ok always; extraData and user only when present, so the count matches the
    // optional appends below.
    writer.startMap(3 + (reply.extraData ? 1 : 0) + (reply.user ? 1 : 0));
    writer.append(QLatin1String("op"));
    writer.append(QLatin1String("reply"));
    writer.append(QLatin1String("seq"));
    writer.append(quint64(reply.seq));
    writer.append(QLatin1String("ok"));
    writer.append(reply.ok);
    if (reply.extraData) {
        writer.append(QLatin1String("extraData"));
        AppendBytes(writer, *reply.extraData);
    }
    if (reply.user) {
        writer.append(QLatin1String("user"));
        QCborValue(UserMap(*reply.user)).toCbor(writer);
    }
    writer.endMap();
    return payload;
}

QByteArray TWireMessages::Error(std::uint64_t seq, const QString& message)
{
    QCborMap map;
    map.insert(QLatin1String("op"), QLatin1String("error"));
    // The seq ties the error to the call it answers; ReadError reads it back with the Unsigned
    // check.
    map.insert(QLatin1String("seq"), qint64(seq));
    map.insert(QLatin1String("message"), message);
    return Payload(map);
}

namespace {

// A map's text key, read whole whatever its chunks; false when it breaks off.
bool ReadKey(QCborStreamReader& reader, QString& key)
{
    // A text key may arrive in several chunks; each Ok chunk is appended. The loop ends at the end
    // of the string or at an error, and only an error fails.
    auto part = reader.readString();
    while (part.status == QCborStreamReader::Ok) {
        key += part.data;
        part = reader.readString();
    }
    return part.status != QCborStreamReader::Error;
}

} // namespace

bool TWireMessages::Parse(const QByteArray& payload, QString& op, QCborMap& map, QString& error,
                          TByteSpan* extraData)
{
    // The lambda below prefers the reader's own CBOR error, when there is one, over the given
    // text.
    QCborStreamReader reader(payload);
    const auto invalid = [&](const QString& what) {
        const QCborError cborError = reader.lastError();
        error = cborError != QCborError::NoError
                    ? QStringLiteral("payload is not valid CBOR (%1)").arg(cborError.toString())
                    : what;
        return false;
    };
    // The outputs are reset first, so a failed parse leaves an empty map and an offset of -1.
    map = QCborMap();
    if (extraData)
        *extraData = TByteSpan();
    if (!reader.isMap() || !reader.enterContainer())
        return invalid(QStringLiteral("payload is not a CBOR map"));
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        if (!reader.isString())
            return invalid(QStringLiteral("message has a key that is not a text"));
        QString key;
        if (!ReadKey(reader, key))
            return invalid(QStringLiteral("message has a broken key"));
        // Only a definite-length byte string can be located. An indefinite-length one, or any
        // extraData when no span is asked for, is decoded into the map like any other field.
        if (extraData && key == QLatin1String("extraData") && reader.isByteArray() &&
            reader.isLengthKnown()) {
            // Only located here; the caller takes the bytes where they lie, without a copy.
            const quint64 length = reader.length();
            if (!reader.next())
                return invalid(QStringLiteral("field \"extraData\" is cut short"));
            extraData->size = qsizetype(length);
            extraData->offset = reader.currentOffset() - extraData->size;
            // The located extraData is left out of the map, so ReadReply finds no "extraData" key
            // and the caller uses the span. A later key of the same name replaces the span.
            continue;
        }
        const QCborValue value = QCborValue::fromCbor(reader);
        if (reader.lastError() != QCborError::NoError)
            return invalid(QString());
        map.insert(key, value);
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer())
        return invalid(QStringLiteral("payload is not a whole CBOR map"));
    // Bytes after the map are refused, for example: payload has 3 bytes after its message.
    if (reader.currentOffset() != payload.size()) {
        error = QStringLiteral("payload has %1 bytes after its message")
                    .arg(payload.size() - reader.currentOffset());
        return false;
    }
    // A map without an "op", or with a non-text one, is refused even though it is valid CBOR.
    const QCborValue opValue = map.value(QLatin1String("op"));
    if (!opValue.isString()) {
        error = QStringLiteral("message has no text \"op\"");
        return false;
    }
    op = opValue.toString();
    return true;
}

TWireMessages::TLocated TWireMessages::LocateExtraData(const QByteArray& prefix, TByteSpan& extraData)
{
    // Reset to offset -1 first, so a result other than Found leaves no stale span.
    extraData = TByteSpan();
    QCborStreamReader reader(prefix);
    // The prefix ending is the one fault that more bytes may mend.
    const auto stopped = [&] {
        // A cut-off prefix makes the reader report EndOfFile, which more bytes may mend. Any other
        // stop, including the map's end without extraData, is Absent.
        return reader.lastError() == QCborError::EndOfFile ? TLocated::NeedMore : TLocated::Absent;
    };
    if (!reader.isMap() || !reader.enterContainer())
        return stopped();
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        if (!reader.isString())
            return stopped();
        QString key;
        if (!ReadKey(reader, key))
            return stopped();
        if (key == QLatin1String("extraData") && reader.isByteArray() && reader.isLengthKnown()) {
            // The string's head is one byte, or one and the 1, 2, 4 or 8 bytes of its length.
            const qint64 head = reader.currentOffset();
            // The low five bits of the head byte give the length's form. Below 24, the length is
            // in the head byte itself. 24 to 27 mean 1, 2, 4 or 8 length bytes follow. For
            // example, a 300-byte string has info 25, so the data starts 1 + (1 << 1) = 3 bytes
            // after the head.
            const int info = static_cast<unsigned char>(prefix[head]) & 0x1f;
            extraData.offset = qsizetype(head + (info < 24 ? 1 : 1 + (1 << (info - 24))));
            extraData.size = qsizetype(reader.length());
            return TLocated::Found;
        }
        // Skips the value; a value cut off by the prefix's end makes next() fail with EndOfFile,
        // which gives NeedMore.
        if (reader.lastError() != QCborError::NoError || !reader.next())
            return stopped();
    }
    return stopped();
}

bool TWireMessages::ReadHello(const QCborMap& map, int& version, QByteArray& sid, QString& error)
{
    TFields f(map, QStringLiteral("hello"), error);
    // The version is read before the sid, so that a hello of another version can still be
    // answered.
    if (!f.Int("version", version))
        return false;
    // A hello of another version is answered with an error naming the version, not dropped.
    return version != WireProtocolVersion || f.FixedBytes("sid", WireSidPartSize, sid);
}

bool TWireMessages::ReadChallenge(const QCborMap& map, int& version, QByteArray& sid, QByteArray& share,
                                  QString& error)
{
    TFields f(map, QStringLiteral("challenge"), error);
    // The version is read but not compared here; the sid and the share must have their exact
    // sizes.
    return f.Int("version", version) && f.FixedBytes("sid", WireSidPartSize, sid) &&
           f.FixedBytes("share", WireShareSize, share);
}

bool TWireMessages::ReadShare(const QCborMap& map, QByteArray& share, QString& error)
{
    return TFields(map, QStringLiteral("share"), error).FixedBytes("share", WireShareSize, share);
}

bool TWireMessages::ReadConfirm(const QCborMap& map, QByteArray& tag, QString& error)
{
    return TFields(map, QStringLiteral("confirm"), error).FixedBytes("tag", WireTagSize, tag);
}

bool TWireMessages::ReadAuth(const QCborMap& map, QByteArray& tag, QString& error)
{
    return TFields(map, QStringLiteral("auth"), error).FixedBytes("tag", WireTagSize, tag);
}

bool TWireMessages::ReadCall(const QCborMap& map, TWireCall& call, QString& error)
{
    TFields f(map, QStringLiteral("call"), error);
    QString kind;
    // The common fields are read first; a failure there leaves kind, device and user as they were.
    if (!f.Unsigned("seq", call.seq) || !f.Text("kind", kind) || !f.Int("property", call.property) ||
        !f.Bytes("extraProperty", call.extraProperty) || !f.Bytes("extraData", call.extraData))
        return false;
    // The inverse of KindText; any other text is refused with the list of the four kinds.
    if (kind == QLatin1String("get"))
        call.kind = TCallKind::Get;
    else if (kind == QLatin1String("set"))
        call.kind = TCallKind::Set;
    else if (kind == QLatin1String("getUser"))
        call.kind = TCallKind::GetUser;
    else if (kind == QLatin1String("setUser"))
        call.kind = TCallKind::SetUser;
    else
        return f.Fail("kind", "is not get, set, getUser or setUser");
    QCborMap inner;
    if (call.kind == TCallKind::Get || call.kind == TCallKind::Set) {
        // Reset before reading, so no field of an earlier call survives in a reused TWireCall; the
        // password keeps its default.
        call.device = IDevice();
        return f.Map("device", inner) && ReadDevice(inner, call.device, error);
    }
    // Reset for the same reason, so that enrolls from a previous call are not kept.
    call.user = IUserExt();
    return f.Map("user", inner) && ReadUser(inner, call.user, error);
}

bool TWireMessages::ReadReply(const QCborMap& map, TWireReply& reply, QString& error)
{
    TFields f(map, QStringLiteral("reply"), error);
    if (!f.Unsigned("seq", reply.seq) || !f.Bool("ok", reply.ok))
        return false;
    // Reset so a reused reply does not keep old optional fields. An absent key leaves them empty,
    // meaning the caller's data is not replaced.
    reply.extraData.reset();
    reply.user.reset();
    // Under Parse with a span, "extraData" is not in the map, so this stays empty and the caller
    // takes the located bytes.
    if (f.Has("extraData")) {
        ByteArray bytes;
        if (!f.Bytes("extraData", bytes))
            return false;
        reply.extraData = std::move(bytes);
    }
    if (f.Has("user")) {
        QCborMap inner;
        IUserExt user;
        if (!f.Map("user", inner) || !ReadUser(inner, user, error))
            return false;
        reply.user = std::move(user);
    }
    return true;
}

bool TWireMessages::ReadError(const QCborMap& map, std::uint64_t& seq, QString& message, QString& error)
{
    TFields f(map, QStringLiteral("error"), error);
    // Both the seq and the message are required; a missing one is named in the error.
    return f.Unsigned("seq", seq) && f.Text("message", message);
}

} // namespace Kavrin_Devices_TLB
