/*
 * Turns user records with their enrollment records into a self-checking file image and back, and
 * reads or writes such images whole on disk. Encode lays out a little-endian payload through
 * TWriter, puts magic, version, kind and length before it, and appends a SHA-256 of everything
 * before the digest. Decode checks all of that before TReader walks the payload field by field.
 * Save… goes Encode then WriteWholeFile; Open… goes ReadWholeFile then Decode, and changes the
 * caller's records only after both succeed.
 */
#include "kavrin_devices/EnrollFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include "core/PrivateFiles.h"
#include <QStringDecoder>
#include <QtEndian>

namespace Kavrin_Devices_TLB {

namespace {

constexpr char EnrollMagic[8] = {'O', 'A', 'E', 'N', 'R', 'O', 'L', 'L'};
constexpr quint16 FormatVersion = 1;
constexpr int HeaderSize = 16; // magic, version, kind, payload length
constexpr int DigestSize = 32; // SHA-256
// Far above any terminal's users (each user at most ten 498-byte templates), low enough that a
// stray large file is refused before it is read into memory.
constexpr qint64 MaxFileSize = qint64(1) << 30;

// Appends fixed-width little-endian numbers and length-prefixed runs to one growing buffer; a run
// is a 4-byte length followed by its bytes, and Text writes the string's UTF-8 as such a run.
class TWriter
{
public:
    void U16(quint16 value) { Raw(&value, sizeof value); }
    void U32(quint32 value) { Raw(&value, sizeof value); }
    // A negative value is written as its two's-complement bits: -1 becomes FF FF FF FF, which
    // TReader::I32 reads back as -1.
    void I32(qint32 value) { U32(static_cast<quint32>(value)); }
    void Text(const QString& text) { Bytes(text.toUtf8()); }
    void Bytes(const QByteArray& bytes)
    {
        U32(static_cast<quint32>(bytes.size()));
        m_out.append(bytes);
    }
    void Bytes(const ByteArray& bytes)
    {
        U32(static_cast<quint32>(bytes.size()));
        m_out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    QByteArray& Out() { return m_out; }

private:
    // Converts the value to little-endian before appending its bytes, so an image reads the same
    // on any host.
    template <typename T> void Raw(const T* value, std::size_t size)
    {
        const T little = qToLittleEndian(*value);
        m_out.append(reinterpret_cast<const char*>(&little), static_cast<qsizetype>(size));
    }
    QByteArray m_out;
};

// Every read checks the bytes that remain first; a length field is only believed once the bytes it
// announces are known to be there, so nothing is ever sized by an unchecked length.
class TReader
{
public:
    TReader(const char* data, qsizetype size) : m_at(data), m_left(size) {}

    bool U32(quint32& value)
    {
        if (m_left < 4) {
            return false;
        }
        value = qFromLittleEndian<quint32>(m_at);
        Skip(4);
        return true;
    }
    bool I32(int& value)
    {
        quint32 bits = 0;
        if (!U32(bits)) {
            return false;
        }
        value = static_cast<qint32>(bits);
        return true;
    }
    bool Text(QString& text)
    {
        quint32 length = 0;
        // The length is compared with the bytes left after the length field itself: a run
        // announcing 5 bytes when only 3 remain is refused before anything is decoded.
        if (!U32(length) || length > static_cast<quint64>(m_left)) {
            return false;
        }
        // Strict: our writer only writes valid UTF-8, and a byte order mark is part of the text.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        text = decoder(QByteArrayView(m_at, static_cast<qsizetype>(length)));
        Skip(length);
        // A malformed UTF-8 sequence still fills text and advances past the run, but the false
        // result makes ReadUser and then Decode drop the whole image.
        return !decoder.hasError();
    }
    bool Bytes(ByteArray& bytes)
    {
        quint32 length = 0;
        if (!U32(length) || length > static_cast<quint64>(m_left)) {
            return false;
        }
        bytes.assign(reinterpret_cast<const std::uint8_t*>(m_at),
                     reinterpret_cast<const std::uint8_t*>(m_at) + length);
        Skip(length);
        return true;
    }
    bool AtEnd() const { return m_left == 0; }

private:
    void Skip(qsizetype count)
    {
        m_at += count;
        m_left -= count;
    }
    const char* m_at;
    qsizetype m_left;
};

// A fresh user is made even when reading fails; on failure the caller throws it away.
bool ReadUser(TReader& in, IUserExtPtr& user)
{
    user = std::make_shared<IUserExt>();
    quint32 enrollCount = 0;
    if (!in.I32(user->Privilege) || !in.Text(user->UserID) || !in.Text(user->UserName) ||
        !in.Text(user->ExtInfo) || !in.U32(enrollCount)) {
        return false;
    }
    // No reserve from enrollCount: each enrollment record must prove itself by its bytes.
    for (quint32 i = 0; i < enrollCount; ++i) {
        auto enroll = std::make_shared<IEnrollExt>();
        ByteArray fingerprint;
        // Each enrollment record takes at least 20 bytes (five 4-byte values or length prefixes),
        // so a huge enrollCount fails once the payload runs out, after at most payload size / 20
        // records.
        if (!in.Text(enroll->UserID) || !in.I32(enroll->EnrollType) || !in.Text(enroll->Password) ||
            !in.Text(enroll->CardID) || !in.Bytes(fingerprint)) {
            return false;
        }
        enroll->SetFingerprintData(fingerprint);
        user->Enrolls.push_back(std::move(enroll));
    }
    return true;
}

// A file over MaxFileSize is refused from its size before readAll, so it never costs a buffer of
// that size; a read error after opening also gives nothing rather than a partial image.
std::optional<QByteArray> ReadWholeFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileSize) {
        return std::nullopt;
    }
    QByteArray image = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return image;
}

bool WriteWholeFile(const QString& fileName, const QByteArray& image)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Cards, PINs and fingerprint templates: for the owner's eyes only.
    if (!PrivateFiles::MakePrivate(file) || file.write(image) != image.size()) {
        // Drops the temporary file; a short write, with fewer bytes than image.size(), lands here
        // too, so a truncated image is never committed.
        file.cancelWriting();
        return false;
    }
    // The commit can still fail, and its result is what the caller gets.
    return file.commit();
}

// Gives every enrollment record of the file to the record the caller holds, replacing the members
// it had; called only with a record decoded from a verified file.
void CopyInto(IUserExt& target, const IUserExt& source)
{
    target.Privilege = source.Privilege;
    target.UserID = source.UserID;
    target.UserName = source.UserName;
    target.ExtInfo = source.ExtInfo;
    target.Enrolls = source.Enrolls;
}

} // namespace

// A null user or enrollment pointer anywhere makes the whole encode give nothing, even after
// earlier records were written, so a partial image is never returned.
std::optional<QByteArray> TEnrollFile::Encode(EFileKind kind, const std::vector<IUserExtPtr>& records)
{
    TWriter payload;
    payload.U32(static_cast<quint32>(records.size()));
    for (const IUserExtPtr& user : records) {
        if (!user) {
            return std::nullopt;
        }
        payload.I32(user->Privilege);
        payload.Text(user->UserID);
        payload.Text(user->UserName);
        payload.Text(user->ExtInfo);
        payload.U32(static_cast<quint32>(user->Enrolls.size()));
        for (const IEnrollExtPtr& enroll : user->Enrolls) {
            if (!enroll) {
                return std::nullopt;
            }
            payload.Text(enroll->UserID);
            payload.I32(enroll->EnrollType);
            payload.Text(enroll->Password);
            payload.Text(enroll->CardID);
            payload.Bytes(enroll->FingerprintData());
        }
    }
    // Keeps the finished image within MaxFileSize, so every image Encode returns is one that
    // ReadWholeFile accepts, and the payload length fits its 32-bit field.
    if (payload.Out().size() > MaxFileSize - HeaderSize - DigestSize) {
        return std::nullopt;
    }

    TWriter file;
    file.Out().append(EnrollMagic, sizeof EnrollMagic);
    file.U16(FormatVersion);
    file.U16(static_cast<quint16>(kind));
    // Bytes writes the payload length as the four header bytes at offset 12 and then the payload,
    // completing the 16-byte header: 8 magic, 2 version, 2 kind, 4 length.
    file.Bytes(payload.Out());
    // The digest covers the header and payload but not itself; Decode recomputes it over the same
    // first HeaderSize + payload length bytes.
    file.Out().append(QCryptographicHash::hash(file.Out(), QCryptographicHash::Sha256));
    return file.Out();
}

std::optional<std::vector<IUserExtPtr>> TEnrollFile::Decode(EFileKind kind, const QByteArray& image)
{
    // Under 48 bytes there is no room for a header and digest, even with an empty payload.
    if (image.size() < HeaderSize + DigestSize ||
        !image.startsWith(QByteArray::fromRawData(EnrollMagic, sizeof EnrollMagic))) {
        return std::nullopt;
    }
    const char* header = image.constData();
    if (qFromLittleEndian<quint16>(header + 8) != FormatVersion ||
        qFromLittleEndian<quint16>(header + 10) != static_cast<quint16>(kind)) {
        return std::nullopt;
    }
    // Held in 64 bits so that HeaderSize + payloadSize + DigestSize cannot wrap: a 100-byte
    // payload needs an image of exactly 148 bytes.
    const quint64 payloadSize = qFromLittleEndian<quint32>(header + 12);
    if (static_cast<quint64>(image.size()) != HeaderSize + payloadSize + DigestSize) {
        return std::nullopt;
    }
    const qsizetype signedSize = HeaderSize + static_cast<qsizetype>(payloadSize);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(image.constData(), signedSize), QCryptographicHash::Sha256);
    // The exact-size check above guarantees that the 32 digest bytes after the payload are there
    // to compare.
    if (digest != QByteArrayView(image.constData() + signedSize, DigestSize)) {
        return std::nullopt;
    }

    TReader in(image.constData() + HeaderSize, static_cast<qsizetype>(payloadSize));
    quint32 count = 0;
    // A One file must hold exactly one user, which OpenOne relies on when it takes front().
    if (!in.U32(count) || (kind == EFileKind::One && count != 1)) {
        return std::nullopt;
    }
    std::vector<IUserExtPtr> records;
    for (quint32 i = 0; i < count; ++i) {
        IUserExtPtr user;
        if (!ReadUser(in, user)) {
            return std::nullopt;
        }
        records.push_back(std::move(user));
    }
    // Bytes left over in a payload whose digest matched still make the image invalid, so an image
    // is accepted only when its records account for every byte.
    if (!in.AtEnd()) {
        return std::nullopt;
    }
    return records;
}

bool TEnrollFile::SaveAll(const QString& fileName, const std::vector<IUserExtPtr>& records)
{
    const std::optional<QByteArray> image = Encode(EFileKind::All, records);
    return image && WriteWholeFile(fileName, *image);
}

bool TEnrollFile::SaveOne(const QString& fileName, const IUserExtPtr& record)
{
    // A null record goes to Encode as a one-element list, which gives nothing, so SaveOne returns
    // false without touching the file.
    const std::optional<QByteArray> image = Encode(EFileKind::One, {record});
    return image && WriteWholeFile(fileName, *image);
}

bool TEnrollFile::OpenAll(const QString& fileName, std::vector<IUserExtPtr>& records)
{
    const std::optional<QByteArray> image = ReadWholeFile(fileName);
    if (!image) {
        return false;
    }
    std::optional<std::vector<IUserExtPtr>> decoded = Decode(EFileKind::All, *image);
    if (!decoded) {
        return false;
    }
    // records is replaced only after the file has been read and decoded in full; on any failure it
    // keeps what it held.
    records = std::move(*decoded);
    return true;
}

bool TEnrollFile::OpenOne(const QString& fileName, const IUserExtPtr& record)
{
    if (!record) {
        return false;
    }
    const std::optional<QByteArray> image = ReadWholeFile(fileName);
    if (!image) {
        return false;
    }
    const std::optional<std::vector<IUserExtPtr>> decoded = Decode(EFileKind::One, *image);
    if (!decoded) {
        return false;
    }
    // Fills the object that record points to, so every holder of that pointer sees the file's
    // user; the enrollment pointers are shared with the decoded copy, which is dropped on return.
    CopyInto(*record, *decoded->front());
    return true;
}

} // namespace Kavrin_Devices_TLB
