// Object creation and the tools of the device access component. The connection wrapper lives in
// DeviceConnection.cpp.
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include "core/FileSystem.h"
#include "kavrin_devices/EnrollFile.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <limits>

namespace Kavrin_Devices_TLB {

IDevicePtr CoDevice::Create()
{
    return std::make_shared<IDevice>();
}

IUserExtPtr CoUserExt::Create()
{
    auto user = std::make_shared<IUserExt>();
    user->Enrolls.push_back(std::make_shared<IEnrollExt>());
    return user;
}

IEnrollFilePtr CoTq5080EnrollFile::Create()
{
    return std::make_shared<TEnrollFile>();
}

TReplyBytes::TReplyBytes(std::size_t size) : m_capacity(size), m_size(size)
{
    // An attendance log is megabytes, each page of it touched once as it arrives: a large one is
    // laid on whole huge pages, so that its first touch costs a fault per 2 MB rather than per 4 KB.
    const std::size_t huge = FileSystem::HugePageSize;
    const bool large = size >= huge;
    const std::size_t bytes = large ? (size + huge - 1) / huge * huge : std::max<std::size_t>(size, 1);
    const std::align_val_t alignment{large ? huge : alignof(std::max_align_t)};
    m_storage = std::unique_ptr<std::uint8_t[], TReplyStorageRelease>(
        static_cast<std::uint8_t*>(::operator new[](bytes, alignment)), TReplyStorageRelease{alignment});
    if (large)
        FileSystem::AdviseHugePages(m_storage.get(), qsizetype(bytes));
}

TReplyBytes TReplyBytes::CopyOf(const ByteArray& bytes)
{
    TReplyBytes copy(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.m_storage.get());
    return copy;
}

void TReplyBytes::Narrow(std::size_t offset, std::size_t size)
{
    if (offset > m_capacity || size > m_capacity - offset)
        throw EComponentError("TReplyBytes::Narrow: the bytes lie outside the storage");
    m_offset = offset;
    m_size = size;
}

bool ITq5080DeviceConnection::GetPropertyInPlace(int property, ByteArray& extraProperty, IDevice& device,
                                                 const ByteArray& extraData, TReplyBytes& reply,
                                                 IReplyArrival* /*arrival*/)
{
    ByteArray bytes = extraData;
    const bool ok = GetProperty(property, extraProperty, device, bytes);
    reply = TReplyBytes::CopyOf(bytes);
    return ok;
}

namespace {

[[noreturn]] void Fail(const QString& message)
{
    throw EComponentError(message.toStdString());
}

// Width in bytes of a number kind. Kinds 2 and 3 are both 4 bytes: 2 reads unsigned (the record
// counters), 3 reads signed (request codes and parameter values). 0 reads unsigned, 4 signed.
int NumberKindSize(int kind)
{
    switch (kind) {
    case 0:
        return 2;
    case 2:
    case 3:
        return 4;
    case 4:
        return 8;
    default:
        Fail(QStringLiteral("number kind %1 is not one of 0, 2, 3, 4").arg(kind));
    }
}

// A terminal keeps an IPv4 address as a 4-byte number whose bytes, in memory order, are the four
// parts of the address in reading order: 192.168.1.225 is stored as C0 A8 01 E1, i.e. the
// little-endian number 0xE101A8C0.
bool ParseAddressText(const QString& text, quint32& value)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    value = 0;
    for (int part = 0; part < 4; ++part) {
        const uint octet = match.captured(part + 1).toUInt();
        if (octet > 255) {
            return false;
        }
        value |= static_cast<quint32>(octet) << (8 * part);
    }
    return true;
}

class TTq5080ToolsServer : public ITq5080Tools
{
public:
    int IsEnrolled(int value, int kind) override
    {
        if (kind < 0 || kind > 11) {
            Fail(QStringLiteral("IsEnrolled: kind %1 is not one of 0..11").arg(kind));
        }
        return (static_cast<unsigned>(value) >> kind) & 1u;
    }

    ByteArray SubBytes(const ByteArray& bytes, int start) override
    {
        if (start < 0 || static_cast<std::size_t>(start) > bytes.size()) {
            Fail(QStringLiteral("SubBytes: start %1 is outside the %2-byte array")
                     .arg(start)
                     .arg(bytes.size()));
        }
        return ByteArray(bytes.begin() + start, bytes.end());
    }

    std::vector<IRecordExt> BytesToSLogRecords(const ByteArray& bytes) override
    {
        return DecodeSLogRecords(bytes);
    }
    std::vector<IUserExtPtr> BytesToUsers(const ByteArray& bytes) override { return DecodeUsers(bytes); }
    std::vector<IRecordExt> BytesToGLogRecords(const ByteArray& bytes) override
    {
        return DecodeGLogRecords(bytes);
    }

    ByteArray TextToBytes(const QString& text) override
    {
        ByteArray bytes(static_cast<std::size_t>(text.size()) * 2);
        for (int i = 0; i < text.size(); ++i) {
            qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + 2 * i);
        }
        return bytes;
    }

    // NULs are kept: callers that show a fixed-size field strip them themselves. An odd last byte
    // cannot be half a character and is left out.
    QString BytesToText(const ByteArray& bytes) override
    {
        const std::size_t characters = bytes.size() / 2;
        QString text(static_cast<qsizetype>(characters), Qt::Uninitialized);
        for (std::size_t i = 0; i < characters; ++i) {
            text[static_cast<qsizetype>(i)] = QChar(qFromLittleEndian<quint16>(bytes.data() + 2 * i));
        }
        return text;
    }

    // Clipped to the array, so a file too short for a tag reads as a text that does not match it.
    QString BytesToChars(const ByteArray& bytes, int start, int count) override
    {
        if (start < 0 || count <= 0 || static_cast<std::size_t>(start) >= bytes.size()) {
            return QString();
        }
        const std::size_t available = bytes.size() - static_cast<std::size_t>(start);
        const std::size_t length = std::min(available, static_cast<std::size_t>(count));
        return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data() + start),
                                   static_cast<qsizetype>(length));
    }

    QString BytesToNumberText(const ByteArray& bytes, int start, int kind) override
    {
        const int size = NumberKindSize(kind);
        if (start < 0 || static_cast<std::size_t>(start) + size > bytes.size()) {
            Fail(QStringLiteral("BytesToNumberText: %1 bytes at %2 lie outside the %3-byte array")
                     .arg(size)
                     .arg(start)
                     .arg(bytes.size()));
        }
        const std::uint8_t* at = bytes.data() + start;
        switch (kind) {
        case 0:
            return QString::number(qFromLittleEndian<quint16>(at));
        case 2:
            return QString::number(qFromLittleEndian<quint32>(at));
        case 3:
            return QString::number(qFromLittleEndian<qint32>(at));
        default:
            return QString::number(qFromLittleEndian<qint64>(at));
        }
    }

    // Accepts any whole number that fits the kind's width read either signed or unsigned, and for
    // the 4-byte kinds an address text as NumberToAddressText writes it, so that an address shown
    // by a read can be written back as it stands.
    ByteArray NumberTextToBytes(const QString& text, int kind) override
    {
        const int size = NumberKindSize(kind);
        const QString trimmed = text.trimmed();
        quint64 bits = 0;
        bool ok = false;
        const qint64 value = trimmed.toLongLong(&ok, 10);
        if (ok) {
            if (size < 8) {
                const qint64 low = -(qint64(1) << (8 * size - 1));
                const qint64 high = (qint64(1) << (8 * size)) - 1;
                if (value < low || value > high) {
                    Fail(QStringLiteral("NumberTextToBytes: %1 does not fit in %2 bytes")
                             .arg(trimmed, QString::number(size)));
                }
            }
            bits = static_cast<quint64>(value);
        } else if (size == 8) {
            bits = trimmed.toULongLong(&ok, 10);
        } else if (size == 4) {
            quint32 address = 0;
            ok = ParseAddressText(trimmed, address);
            bits = address;
        }
        if (!ok) {
            Fail(QStringLiteral("NumberTextToBytes: \"%1\" is not a whole number of kind %2")
                     .arg(text, QString::number(kind)));
        }
        ByteArray bytes(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
        return bytes;
    }

    QString NumberToAddressText(std::int64_t value) override
    {
        if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<quint32>::max()) {
            Fail(QStringLiteral("NumberToAddressText: %1 is not a 4-byte number").arg(value));
        }
        const auto bits = static_cast<quint32>(value);
        return QStringLiteral("%1.%2.%3.%4")
            .arg(bits & 0xFF)
            .arg((bits >> 8) & 0xFF)
            .arg((bits >> 16) & 0xFF)
            .arg((bits >> 24) & 0xFF);
    }
};

std::atomic<bool> toolsServerAvailable{true};

} // namespace

TTq5080Tools::TTq5080Tools(QObject* owner) : QObject(owner) {}

TTq5080Tools::~TTq5080Tools() = default;

void TTq5080Tools::SetServerAvailableForTesting(bool available)
{
    toolsServerAvailable = available;
}

ITq5080Tools& TTq5080Tools::server()
{
    if (!m_server) {
        if (!toolsServerAvailable) {
            throw EComponentError(DefaultInterfaceNullMessage);
        }
        m_server = std::make_unique<TTq5080ToolsServer>();
    }
    return *m_server;
}

int TTq5080Tools::IsEnrolled(int value, int kind)
{
    return server().IsEnrolled(value, kind);
}

ByteArray TTq5080Tools::SubBytes(const ByteArray& bytes, int start)
{
    return server().SubBytes(bytes, start);
}

std::vector<IRecordExt> TTq5080Tools::BytesToSLogRecords(const ByteArray& bytes)
{
    return server().BytesToSLogRecords(bytes);
}

std::vector<IUserExtPtr> TTq5080Tools::BytesToUsers(const ByteArray& bytes)
{
    return server().BytesToUsers(bytes);
}

std::vector<IRecordExt> TTq5080Tools::BytesToGLogRecords(const ByteArray& bytes)
{
    return server().BytesToGLogRecords(bytes);
}

ByteArray TTq5080Tools::TextToBytes(const QString& text)
{
    return server().TextToBytes(text);
}

QString TTq5080Tools::BytesToText(const ByteArray& bytes)
{
    return server().BytesToText(bytes);
}

QString TTq5080Tools::BytesToChars(const ByteArray& bytes, int start, int count)
{
    return server().BytesToChars(bytes, start, count);
}

QString TTq5080Tools::BytesToNumberText(const ByteArray& bytes, int start, int kind)
{
    return server().BytesToNumberText(bytes, start, kind);
}

ByteArray TTq5080Tools::NumberTextToBytes(const QString& text, int kind)
{
    return server().NumberTextToBytes(text, kind);
}

QString TTq5080Tools::NumberToAddressText(std::int64_t value)
{
    return server().NumberToAddressText(value);
}

} // namespace Kavrin_Devices_TLB
