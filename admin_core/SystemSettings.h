#pragma once
// The terminal work of the system settings window and of orvelo-aktar status: system parameters,
// clock, timer-off entries, record counters, titles, firmware version, model, MAC address, the
// terminal's initialisation and the custom sound upload. Every call returns the terminal's answer;
// refusals are false, component errors pass through.

#include "device/ByteHelpers.h"
#include "device/TerminalLink.h"
#include "kavrin_devices/TerminalLayouts.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

using Kavrin_Devices_TLB::SystemParameterCount;
// Parameters 26 to 29 are network addresses, shown as address text.
constexpr int FirstAddressParameter = 26;
constexpr int LastAddressParameter = 29;

// The items of the parameter list; an item's position is the parameter number sent.
const QStringList& SystemParameterNames();
bool IsAddressParameter(int number);
// Empty when text is a value parameter number can take; otherwise a sentence for the operator
// naming the parameter and the form it accepts. Address parameters take address text
// ("192.168.1.10") or the 4-byte number behind it; Device ID 1 to 255, Device Password 0 to 999999,
// every other parameter a whole number from 0 to 2147483647, so that what is written reads back the
// same.
QString ParameterProblem(int number, const QString& text);

// Titles are at most this many characters on the terminal.
using Kavrin_Devices_TLB::TitleTextLength;
// Empty when a welcome or standby title (taken trimmed) fits; otherwise what the box says.
QString TitleProblem(const QString& what, const QString& title);

using Kavrin_Devices_TLB::CounterCount;
struct TCounter
{
    const char* name;  // the edit's name without its prefix: also the counter's name in orvelo-aktar status
    const char* label; // the window's label
};
const std::array<TCounter, CounterCount>& Counters();

// Byte position of a timer-off entry: type index (0 "Shutdown") and SN index (0 for "1").
int TimerOffEntryOffset(int type, int sn);

struct TTimerOffEntry
{
    int hour = 0;
    int minute = 0;
    bool enabled = false;
};

enum class TTimerOffResult
{
    Done,
    ReadRefused,
    WriteRefused,
    // The entry holds an hour above 23 or a minute above 59: nothing to show in a time picker.
    BadEntry
};

enum class TSoundType
{
    UserDefined1,
    UserDefined2
};
int SoundCode(TSoundType type);

using Kavrin_Devices_TLB::MaxSoundDataSize;
constexpr int SoundPieceSize = 61440;
// CommunicationType of a device object reached over USB; the sound upload needs it.
constexpr int UsbCommunicationType = 2;

inline constexpr const char* UsbOnlyMessage = "Upload Sound Only Supports USB Communication";
inline constexpr const char* IncorrectWaveMessage = "Incorrect Wave Format";

// What CheckWave found in a WAV file. ok false: refusal holds the text to show.
struct TWaveCheck
{
    bool ok = false;
    QString refusal;
    int dataOffset = 0; // WaveDataOffset: the position of the data chunk's tag
};

// The checks a sound file must pass before upload: a RIFF/WAVE file with a PCM format chunk of one
// channel, 22050 samples per second and 16 bits per sample, and a data chunk of at most 76800
// bytes that the file really holds. Chunks between the format and the data chunk are skipped. Never
// reads outside the file.
TWaveCheck CheckWave(const ByteArray& file);

// One piece of a sound upload: where it goes and what it carries.
struct TSoundPiece
{
    int offset = 0;
    ByteArray bytes;
};
// The upload's payload cut into pieces: the data chunk's four size bytes as stored, then its
// content, which starts 8 bytes after the chunk's tag. The file must have passed CheckWave.
std::vector<TSoundPiece> SoundPieces(const ByteArray& file, int waveDataOffset);

class TSystemSettings
{
public:
    explicit TSystemSettings(const TTerminalLink& link) : m_link(link) {}

    // The value of a parameter as the window shows it: address text for 26 to 29, else decimal.
    bool ReadParameter(int number, QString& valueText) const;
    // text: as ParameterProblem accepts it; anything else raises EComponentError with its text and
    // sends nothing.
    bool WriteParameter(int number, const QString& text) const;

    // The terminal's clock as "2015-9-4 8-5-3".
    bool ReadClock(QString& text) const;
    // The same reading as a wall-clock date and time (marked UTC, like the log records).
    bool ReadClock(QDateTime& clock) const;
    bool SynchroniseClock() const;

    // Timer-off entries, made between the busy and idle requests by the caller with the
    // operation's extraProperty. A table too short for the entry raises EComponentError.
    TTimerOffResult ReadTimerOff(ByteArray& extraProperty, int type, int sn, TTimerOffEntry& entry) const;
    // Reads the whole table, changes bytes 0 to 2 of the one entry and writes the table back; the
    // write goes with the table's request code as extraProperty. A refused read sends no write.
    TTimerOffResult WriteTimerOff(ByteArray& extraProperty, int type, int sn,
                                  const TTimerOffEntry& entry) const;

    // The nine counters in the order of Counters(), as decimal text.
    bool ReadCounters(std::array<QString, CounterCount>& counters) const;

    // Titles over TitleTextLength raise EComponentError with TitleProblem's text; nothing is sent.
    bool ReadWelcomeTitle(QString& title) const;
    bool WriteWelcomeTitle(const QString& title) const;
    bool ReadStandbyTitle(QString& title) const;
    bool WriteStandbyTitle(const QString& title) const;
    bool ReadFirmwareVersion(QString& text) const;
    bool ReadModel(QString& text) const;
    // "MAC:" and twelve upper-case hexadecimal digits.
    bool ReadMacAddress(QString& text) const;

    // "Device Init", made between the busy and idle requests by the caller.
    bool InitialiseTerminal(ByteArray& extraProperty) const;

    bool UsbConnection() const;
    // Sends the pieces of SoundPieces in order; stops at the first refused one (those before stay
    // sent) and returns false.
    bool UploadSound(const ByteArray& file, int waveDataOffset, TSoundType type) const;

private:
    bool ReadText(int property, int requestCode, QString& text) const;
    bool WriteText(int property, int requestCode, const QString& text) const;
    static void RequireTitleFits(const QString& what, const QString& title);
    bool ReadClockBytes(ByteArray& clock) const;
    bool ReadTable(ByteArray& extraProperty, ByteArray& table) const;
    ByteArray Number(int value) const;

    TTerminalLink m_link;
};
