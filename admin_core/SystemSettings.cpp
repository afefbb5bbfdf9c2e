/*
 * Checks a terminal's settings values and WAV sound files, and turns the settings window's reads
 * and writes into property requests on the link's connection. Each TSystemSettings call builds an
 * extraProperty and an extraData buffer, hands both to GetProperty or SetProperty, and parses the
 * reply left in the buffer it passed. Values entered by the operator go through ParameterProblem
 * or TitleProblem before anything is sent. A sound file is first checked with CheckWave; the data
 * offset it finds is then given to UploadSound, which cuts the payload with SoundPieces and sends
 * the pieces in order.
 */
#include "admin_core/SystemSettings.h"

#include "admin_core/WindowTexts.h"
#include "device/TerminalCodes.h"
#include "kavrin_devices/PropertyNumbers.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Kavrin_Devices_TLB;

namespace {

constexpr int NumberKind = 3;        // 4-byte number, signed
constexpr int CounterNumberKind = 2; // 4-byte number, unsigned

// WAV layout: the RIFF header (12 bytes), then chunks of a 4-character tag, a 4-byte size and the
// content, each padded to an even length.
constexpr int ChunkHeaderSize = 8;
constexpr int FormatChunkAt = 12;
// The format chunk's size field is at 16 and its fields start at 20: audio format at 20, channels
// at 22, sample rate at 24 and bits per sample at 34, the positions CheckWave reads.
constexpr int FormatFieldsAt = 20;
constexpr int FormatFieldsSize = 16;
constexpr int PcmFormat = 1;
constexpr int RequiredChannels = 1;
constexpr quint32 RequiredSampleRate = 22050;
constexpr int RequiredBitsPerSample = 16;

// True when the count bytes starting at at lie inside bytes. Every WAV read goes through this
// check first, so a truncated file is refused instead of being read past its end.
bool Fits(const ByteArray& bytes, qint64 at, qint64 count)
{
    return at >= 0 && count >= 0 && at + count <= static_cast<qint64>(bytes.size());
}

bool HasTag(const ByteArray& bytes, qint64 at, const char* tag)
{
    return Fits(bytes, at, 4) && std::equal(tag, tag + 4, bytes.begin() + at);
}

// Reads size bytes as a little-endian number, starting with the highest byte. For example, bytes
// 22 56 00 00 give 0x5622, which is 22050. The caller must have checked the range with Fits.
quint32 Unsigned(const ByteArray& bytes, qint64 at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[static_cast<std::size_t>(at + i)];
    return value;
}

// Text replies are fixed-size fields padded with NULs; what the operator sees ends at the first.
QString UpToNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

} // namespace

const QStringList& SystemParameterNames()
{
    // The position in this list is the parameter number, so "Device ID" sits at 21, "Device
    // Password" at 25 and the four address entries at 26 to 29, matching the constants used by
    // ParameterProblem.
    static const QStringList names = {"Admin Count",
                                      "Language Format",
                                      "ID Length",
                                      "Volume Size",
                                      "Auto Off Time",
                                      "Auto Power On",
                                      "Verify Mode",
                                      "Auto Learning",
                                      "Auto Return Time",
                                      "Standby Time",
                                      "Enable Alarm In Standby",
                                      "Card ID Type",
                                      "Auto Restart",
                                      "Enable Shutdown",
                                      "Enable Relay Alarm",
                                      "Fire Alarm",
                                      "One To One Security Level",
                                      "One To N Security Level",
                                      "SLog Warning Count",
                                      "GLog Warning Count",
                                      "Reverify Time",
                                      "Device ID",
                                      "Baudrate",
                                      "User Real Time Log",
                                      "UDP Port",
                                      "Device Password",
                                      "IP Address",
                                      "Sub Net Address",
                                      "Default Gate",
                                      "Server IP Address",
                                      "Server UDP Port",
                                      "RS485 Use"};
    return names;
}

bool IsAddressParameter(int number)
{
    return number >= FirstAddressParameter && number <= LastAddressParameter;
}

namespace {

constexpr int DeviceIdParameter = 21;
constexpr int DevicePasswordParameter = 25;

bool IsAddressText(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    for (int part = 1; part <= 4; ++part)
        if (match.captured(part).toInt() > 255)
            return false;
    return true;
}

} // namespace

QString ParameterProblem(int number, const QString& text)
{
    // A number outside the names list still gets a readable name, such as "Parameter 40", through
    // value's default.
    const QString name = SystemParameterNames().value(number, QStringLiteral("Parameter %1").arg(number));
    const QString trimmed = text.trimmed();
    if (IsAddressParameter(number)) {
        // Either form is accepted: dotted text, or a whole number from 0 to 0xFFFFFFFF, the 4-byte
        // value behind it. The address sentence is returned only when both forms fail.
        if (IsAddressText(trimmed) || WholeNumberProblem(name, trimmed, 0, 0xFFFFFFFFLL).isEmpty())
            return QString();
        return QStringLiteral("%1 must be an address such as 192.168.1.10 (four numbers from 0 to 255 "
                              "with dots between them).")
            .arg(name);
    }
    if (number == DeviceIdParameter)
        return WholeNumberProblem(name, trimmed, 1, 255);
    if (number == DevicePasswordParameter)
        return WholeNumberProblem(name, trimmed, 0, 999999);
    return WholeNumberProblem(name, trimmed, 0, std::numeric_limits<qint32>::max());
}

QString TitleProblem(const QString& what, const QString& title)
{
    return TooLongProblem(what, title.trimmed(), TitleTextLength);
}

const std::array<TCounter, CounterCount>& Counters()
{
    static const std::array<TCounter, CounterCount> counters = {{
        {"userCount", "User Count:"},
        {"adminCount", "Manager Count:"},
        {"fingerCount", "FP Count:"},
        {"cardCount", "Card Count:"},
        {"pwdCount", "PWD Count:"},
        {"sLogCount", "SLog Count:"},
        {"gLogCount", "GLog Count:"},
        {"hisSLogCount", "History SLog Count:"},
        {"hisGLogCount", "History GLog Count:"},
    }};
    return counters;
}

int TimerOffEntryOffset(int type, int sn)
{
    // Adding one to type skips the first group, so type 0, SN 0 lies at TimerOffGroupSize *
    // TimerOffEntrySize and not at byte 0. Each later SN moves one entry further on.
    return (type + 1) * TimerOffGroupSize * TimerOffEntrySize + sn * TimerOffEntrySize;
}

int SoundCode(TSoundType type)
{
    // Every type other than UserDefined1 maps to UserSound2Code.
    return type == TSoundType::UserDefined1 ? UserSound1Code : UserSound2Code;
}

TWaveCheck CheckWave(const ByteArray& file)
{
    TWaveCheck check;
    // The lambda marks the check as refused and returns a copy of it, so each failed step ends
    // CheckWave with its own text.
    const auto refuse = [&check](const char* text) {
        check.ok = false;
        check.refusal = QString::fromLatin1(text);
        return check;
    };
    if (!HasTag(file, 0, "RIFF") || !HasTag(file, 8, "WAVE") || !HasTag(file, FormatChunkAt, "fmt ") ||
        !Fits(file, 16, 4))
        return refuse(IncorrectWaveMessage);
    const quint32 formatSize = Unsigned(file, 16, 4);
    if (formatSize < FormatFieldsSize || !Fits(file, FormatFieldsAt, FormatFieldsSize))
        return refuse(IncorrectWaveMessage);

    if (Unsigned(file, 20, 2) != PcmFormat)
        return refuse("Audio Format is not PCM");
    if (Unsigned(file, 22, 2) != RequiredChannels)
        return refuse("Channels is not Mono");
    if (Unsigned(file, 24, 4) != RequiredSampleRate)
        return refuse("Audio sample rate is not 22.05KHZ");
    if (Unsigned(file, 34, 2) != RequiredBitsPerSample)
        return refuse("Audio sample size is not 16bit");

    // Writers put LIST or fact chunks before the data; they are skipped by their length. Every step
    // moves forward, so the walk ends at the file's end at the latest.
    qint64 at = FormatFieldsAt + qint64(formatSize) + (formatSize & 1);
    while (!HasTag(file, at, "data")) {
        if (!Fits(file, at, ChunkHeaderSize))
            return refuse(IncorrectWaveMessage);
        const quint32 size = Unsigned(file, at + 4, 4);
        at += ChunkHeaderSize + qint64(size) + (size & 1);
    }
    // The offset is the position of the "data" tag; SoundPieces later finds the size four bytes
    // after it.
    check.dataOffset = static_cast<int>(at);
    if (!Fits(file, at + 4, 4))
        return refuse(IncorrectWaveMessage);
    const quint32 dataSize = Unsigned(file, at + 4, 4);
    if (dataSize > MaxSoundDataSize)
        return refuse("Data size is too big. Must be less than 75K byte");
    if (!Fits(file, at + ChunkHeaderSize, dataSize))
        return refuse(IncorrectWaveMessage);
    check.ok = true;
    return check;
}

std::vector<TSoundPiece> SoundPieces(const ByteArray& file, int waveDataOffset)
{
    // SoundPieces repeats the bounds checks on its own, because it only gets the offset and throws
    // where CheckWave would refuse.
    const qint64 sizeAt = qint64(waveDataOffset) + 4;
    if (!Fits(file, sizeAt, 4))
        throw EComponentError("The sound file has no data chunk size at byte " + std::to_string(sizeAt));
    const quint32 dataSize = Unsigned(file, sizeAt, 4);
    const qint64 dataAt = sizeAt + 4;
    if (dataSize > MaxSoundDataSize || !Fits(file, dataAt, dataSize))
        throw EComponentError("The sound file holds fewer data bytes than its data chunk declares");

    // The payload keeps the four size bytes in front of the content. A data chunk of 76800 bytes
    // therefore gives 76804 bytes, cut into a piece at offset 0 of 61440 bytes and one at 61440 of
    // 15364 bytes. Empty content still gives one piece of 4 bytes.
    ByteArray payload(file.begin() + sizeAt, file.begin() + dataAt + dataSize);
    std::vector<TSoundPiece> pieces;
    for (std::size_t offset = 0; offset < payload.size(); offset += SoundPieceSize) {
        const std::size_t end = std::min(payload.size(), offset + SoundPieceSize);
        pieces.push_back(
            {static_cast<int>(offset), ByteArray(payload.begin() + offset, payload.begin() + end)});
    }
    return pieces;
}

ByteArray TSystemSettings::Number(int value) const
{
    // Every number sent as a request code, parameter number or piece offset is encoded as the
    // signed 4-byte kind.
    return m_link.Tools->NumberTextToBytes(QString::number(value), NumberKind);
}

bool TSystemSettings::ReadParameter(int number, QString& valueText) const
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = Number(number);
    // The parameter number goes in extraData, and the reply comes back in the same buffer, which
    // is why the value is read from it at position 0.
    if (!m_link.Connection->GetProperty(DeviceProperty::Parameter, extraProperty, *m_link.Device, extraData))
        return false;
    const qint64 value = m_link.Tools->BytesToNumberText(extraData, 0, NumberKind).toLongLong();
    valueText =
        IsAddressParameter(number) ? m_link.Tools->NumberToAddressText(value) : QString::number(value);
    return true;
}

bool TSystemSettings::WriteParameter(int number, const QString& text) const
{
    const QString problem = ParameterProblem(number, text);
    if (!problem.isEmpty())
        throw EComponentError(problem.toStdString());
    QString value = text.trimmed();
    // An address goes as the 4-byte number whose address text the read shows. A plain number is
    // first made into that text, so both forms reach the terminal as the same bytes.
    bool isNumber = false;
    const qint64 plain = value.toLongLong(&isNumber);
    if (IsAddressParameter(number) && isNumber)
        value = m_link.Tools->NumberToAddressText(plain);
    const ByteArray valueBytes = m_link.Tools->NumberTextToBytes(value, NumberKind);

    ByteArray extraData = Number(number);
    // The request is the parameter number's bytes followed by the value's bytes, in one buffer.
    extraData.insert(extraData.end(), valueBytes.begin(), valueBytes.end());
    ByteArray extraProperty = NewByteArray(2);
    return m_link.Connection->SetProperty(DeviceProperty::Parameter, extraProperty, *m_link.Device,
                                          extraData);
}

bool TSystemSettings::ReadClockBytes(ByteArray& clock) const
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = NewByteArray(2);
    if (!m_link.Connection->GetProperty(DeviceProperty::Clock, extraProperty, *m_link.Device, extraData))
        return false;
    // A refused request gives false, while a reply shorter than ClockReplySize throws. Bytes 0 to
    // 5 are the year past TerminalFirstYear, month, day, hour, minute and second.
    if (extraData.size() < ClockReplySize)
        throw EComponentError("The terminal's clock reply holds " + std::to_string(extraData.size()) +
                              " bytes instead of 6");
    clock = std::move(extraData);
    return true;
}

bool TSystemSettings::ReadClock(QDateTime& clock) const
{
    ByteArray bytes;
    if (!ReadClockBytes(bytes))
        return false;
    clock = QDateTime(QDate(TerminalFirstYear + bytes[0], bytes[1], bytes[2]),
                      QTime(bytes[3], bytes[4], bytes[5]), Qt::UTC);
    return true;
}

bool TSystemSettings::ReadClock(QString& text) const
{
    ByteArray bytes;
    if (!ReadClockBytes(bytes))
        return false;
    // The parts are not zero-padded, so month 9 appears as "9" and not "09", as in the header's
    // example.
    text = QStringLiteral("%1-%2-%3 %4-%5-%6")
               .arg(TerminalFirstYear + bytes[0])
               .arg(bytes[1])
               .arg(bytes[2])
               .arg(bytes[3])
               .arg(bytes[4])
               .arg(bytes[5]);
    return true;
}

bool TSystemSettings::SynchroniseClock() const
{
    ByteArray extraProperty = NewByteArray(2);
    // The request carries only the two-byte buffer; no date or time from this computer is put into
    // it.
    ByteArray extraData = NewByteArray(2);
    return m_link.Connection->SetProperty(DeviceProperty::Clock, extraProperty, *m_link.Device, extraData);
}

bool TSystemSettings::ReadTable(ByteArray& extraProperty, ByteArray& table) const
{
    // The table request code goes out in the buffer that receives the whole table, and the
    // caller's extraProperty goes with it.
    table = Number(TimerOffCode);
    return m_link.Connection->GetProperty(DeviceProperty::TimerOffTable, extraProperty, *m_link.Device,
                                          table);
}

namespace {

int EntryOffsetIn(const ByteArray& table, int type, int sn)
{
    const int at = TimerOffEntryOffset(type, sn);
    // The error gives the SN counted from 1, as the window shows it, together with the table's
    // size and the byte position that did not fit.
    if (!Fits(table, at, TimerOffEntrySize))
        throw EComponentError("The timer-off table of " + std::to_string(table.size()) +
                              " bytes has no entry for SN " + std::to_string(sn + 1) + " at byte " +
                              std::to_string(at));
    return at;
}

} // namespace

TTimerOffResult TSystemSettings::ReadTimerOff(ByteArray& extraProperty, int type, int sn,
                                              TTimerOffEntry& entry) const
{
    ByteArray table;
    if (!ReadTable(extraProperty, table))
        return TTimerOffResult::ReadRefused;
    const int at = EntryOffsetIn(table, type, sn);
    entry.hour = table[at];
    entry.minute = table[at + 1];
    entry.enabled = table[at + 2] != 0;
    // The entry is filled in even when it is refused as BadEntry, so the caller can still see the
    // raw values.
    return entry.hour > 23 || entry.minute > 59 ? TTimerOffResult::BadEntry : TTimerOffResult::Done;
}

TTimerOffResult TSystemSettings::WriteTimerOff(ByteArray& extraProperty, int type, int sn,
                                               const TTimerOffEntry& entry) const
{
    ByteArray table;
    if (!ReadTable(extraProperty, table))
        return TTimerOffResult::ReadRefused;
    const int at = EntryOffsetIn(table, type, sn);
    // The caller's extraProperty served the read; the write replaces it with the table's request
    // code. The whole table is written back, so every other entry keeps the bytes just read.
    extraProperty = Number(TimerOffCode);
    PutByte(table, at, entry.hour);
    PutByte(table, at + 1, entry.minute);
    PutByte(table, at + 2, entry.enabled ? 1 : 0);
    return m_link.Connection->SetProperty(DeviceProperty::TimerOffTable, extraProperty, *m_link.Device, table)
               ? TTimerOffResult::Done
               : TTimerOffResult::WriteRefused;
}

bool TSystemSettings::ReadCounters(std::array<QString, CounterCount>& counters) const
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = Number(RequestCode::Counters);
    if (!m_link.Connection->GetProperty(DeviceProperty::Counters, extraProperty, *m_link.Device, extraData))
        return false;
    // The counters go into a local array first, so the caller's array changes only once all nine
    // have been converted.
    std::array<QString, CounterCount> read;
    for (int i = 0; i < CounterCount; ++i)
        read[static_cast<std::size_t>(i)] =
            m_link.Tools->BytesToNumberText(extraData, CounterOffset(CounterField(i)), CounterNumberKind);
    counters = read;
    return true;
}

bool TSystemSettings::ReadText(int property, int requestCode, QString& text) const
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = Number(requestCode);
    if (!m_link.Connection->GetProperty(property, extraProperty, *m_link.Device, extraData))
        return false;
    // Fixed-size text replies are cut at the first NUL before they reach the caller.
    text = UpToNul(m_link.Tools->BytesToText(extraData));
    return true;
}

void TSystemSettings::RequireTitleFits(const QString& what, const QString& title)
{
    const QString problem = TitleProblem(what, title);
    if (!problem.isEmpty())
        throw EComponentError(problem.toStdString());
}

bool TSystemSettings::WriteText(int property, int requestCode, const QString& text) const
{
    // A write puts the request code in extraProperty and the trimmed text in extraData, the
    // reverse of ReadText, where the code goes out in extraData.
    ByteArray extraProperty = Number(requestCode);
    ByteArray extraData = m_link.Tools->TextToBytes(text.trimmed());
    return m_link.Connection->SetProperty(property, extraProperty, *m_link.Device, extraData);
}

bool TSystemSettings::ReadWelcomeTitle(QString& title) const
{
    return ReadText(DeviceProperty::WelcomeTitle, WelcomeTitleCode, title);
}

bool TSystemSettings::WriteWelcomeTitle(const QString& title) const
{
    // The check throws before WriteText, so a title that is too long sends nothing.
    RequireTitleFits(QStringLiteral("welcome title"), title);
    return WriteText(DeviceProperty::WelcomeTitle, WelcomeTitleCode, title);
}

bool TSystemSettings::ReadStandbyTitle(QString& title) const
{
    return ReadText(DeviceProperty::StandbyTitle, StandbyTitleCode, title);
}

bool TSystemSettings::WriteStandbyTitle(const QString& title) const
{
    RequireTitleFits(QStringLiteral("standby title"), title);
    return WriteText(DeviceProperty::StandbyTitle, StandbyTitleCode, title);
}

bool TSystemSettings::ReadFirmwareVersion(QString& text) const
{
    return ReadText(DeviceProperty::FirmwareVersion, FirmwareVersionCode, text);
}

bool TSystemSettings::ReadModel(QString& text) const
{
    return ReadText(DeviceProperty::Model, ModelCode, text);
}

bool TSystemSettings::ReadMacAddress(QString& text) const
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = NewByteArray(2);
    if (!m_link.Connection->GetProperty(DeviceProperty::MacAddress, extraProperty, *m_link.Device, extraData))
        return false;
    // A reply with fewer than MacSize bytes throws; any bytes after the first MacSize are ignored.
    if (extraData.size() < MacSize)
        throw EComponentError("The terminal's MAC address reply holds " + std::to_string(extraData.size()) +
                              " bytes instead of 6");
    QString mac = QStringLiteral("MAC:");
    for (int i = 0; i < MacSize; ++i)
        mac += QStringLiteral("%1").arg(extraData[static_cast<std::size_t>(i)], 2, 16, QChar('0')).toUpper();
    text = mac;
    return true;
}

bool TSystemSettings::InitialiseTerminal(ByteArray& extraProperty) const
{
    ByteArray extraData = NewByteArray(6);
    // The caller's extraProperty goes out with a six-byte data buffer.
    return m_link.Connection->SetProperty(DeviceProperty::Reset, extraProperty, *m_link.Device, extraData);
}

bool TSystemSettings::UsbConnection() const
{
    // Value 2 means the device object is reached over USB; the sound upload needs this.
    return m_link.Device->CommunicationType == UsbCommunicationType;
}

bool TSystemSettings::UploadSound(const ByteArray& file, int waveDataOffset, TSoundType type) const
{
    // SoundPieces runs before anything is sent, so a bad offset or size throws without starting
    // the upload.
    for (TSoundPiece& piece : SoundPieces(file, waveDataOffset)) {
        ByteArray extraProperty = Number(SoundCode(type));
        const ByteArray offset = Number(piece.offset);
        // Each request names the sound slot and then the piece's offset in the payload, so the
        // second piece of a large file carries 61440.
        extraProperty.insert(extraProperty.end(), offset.begin(), offset.end());
        if (!m_link.Connection->SetProperty(DeviceProperty::SoundUpload, extraProperty, *m_link.Device,
                                            piece.bytes))
            return false;
    }
    return true;
}
