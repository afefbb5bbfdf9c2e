#pragma once
// The terminal's byte layouts (docs/terminal-protocol.md), declared once for every side that reads
// or writes them: the component's record codecs, the transfer, the administration and the
// simulated terminal. A layout that changes here changes for all of them at once.

#include <cstddef>

namespace Kavrin_Devices_TLB {

// Numbers travel as 4-byte little-endian values: request codes, parameters, the status.
constexpr int NumberSize = 4;

// Every list reply starts with a 4-byte little-endian record count.
constexpr int RecordCountSize = NumberSize;

// Text fields: UTF-16LE, NUL-padded, so a field takes two bytes per character.
constexpr int IdTextLength = 8;        // characters of a user or administrator ID
constexpr int UserNameTextLength = 20; // characters of a user name in the user list
constexpr int ExtInfoTextLength = 64;  // characters of a user's extra information on the terminal
constexpr int IdTextSize = 2 * IdTextLength;

// Clock bytes in a record: year − 2000, month, day, hour, minute, second.
constexpr int RecordClockSize = 6;

// Attendance log (GLog) record.
struct GLogFields
{
    static constexpr int Size = 32;
    static constexpr int DeviceNoAt = 0; // 4-byte signed number
    static constexpr int UserIdAt = 4;   // IdTextLength characters
    static constexpr int ClockAt = 20;   // RecordClockSize bytes
    static constexpr int VerifyModeAt = 26;
    static constexpr int ActionAt = 27;
    // 4-byte unsigned number the terminal gave the record when it stored it; 0: none given.
    static constexpr int RecordNoAt = 28;
};

// Management log (SLog) record.
struct SLogFields
{
    static constexpr int Size = 48;
    static constexpr int DeviceNoAt = 0;    // 4-byte signed number
    static constexpr int AdminIdAt = 4;     // IdTextLength characters
    static constexpr int UserIdAt = 20;     // IdTextLength characters
    static constexpr int ClockAt = 36;      // RecordClockSize bytes
    static constexpr int ActionAt = 42;     // the operation
    static constexpr int VerifyModeAt = 43; // the enroll kind
};

// User list record.
struct UserFields
{
    static constexpr int Size = 64;
    static constexpr int UserIdAt = 0;      // IdTextLength characters
    static constexpr int PrivilegeAt = 16;  // 4-byte signed number
    static constexpr int EnrollMaskAt = 20; // 4-byte signed number
    static constexpr int UserNameAt = 24;   // UserNameTextLength characters
};

constexpr int GLogRecordSize = GLogFields::Size, SLogRecordSize = SLogFields::Size,
              UserRecordSize = UserFields::Size;

// Counter reply: nine 4-byte unsigned numbers in this order.
enum class CounterField : int
{
    Users,
    Managers,
    Fingerprints,
    Cards,
    Passwords,
    NewSLog,
    NewGLog,
    HistorySLog,
    HistoryGLog
};
constexpr int CounterCount = 9;
constexpr int CounterSize = NumberSize;
constexpr int CounterReplySize = CounterCount * CounterSize;
constexpr int CounterOffset(CounterField counter)
{
    return static_cast<int>(counter) * CounterSize;
}

// Settings tables, each sent and taken whole.
struct AlarmTableLayout
{
    static constexpr int EntrySize = 8;
    static constexpr int EntryCount = 24;
    static constexpr int Size = EntrySize * EntryCount;
};
struct MessageTableLayout
{
    static constexpr int EntrySize = 84;
    static constexpr int EntryCount = 10;
    static constexpr int Size = EntrySize * EntryCount;
    static constexpr int TextLength = 30; // characters of a message's content
};
struct TimerOffTableLayout
{
    static constexpr int EntrySize = 4;
    static constexpr int GroupSize = 12; // entries in a group
    static constexpr int GroupCount = 2;
    static constexpr int EntryCount = GroupSize * GroupCount;
    static constexpr int Size = EntrySize * EntryCount;
};

// Terminal date: year − 2000, month, day. One byte of years reaches from 2000 to 2255.
constexpr int TerminalDateSize = 3;
constexpr int TerminalFirstYear = 2000;
constexpr int TerminalLastYear = TerminalFirstYear + 255;
// Log requests: the selector (new records only, clear the new-record position) goes as the extra
// property, the date range (first day, last day) as the extra data.
constexpr int LogSelectorSize = 2;
constexpr int LogDateRangeSize = 2 * TerminalDateSize;
// An attendance log request may add a 4-byte record number after the date range: only records
// numbered from it on are sent.
constexpr int LogRangeFromNumberSize = LogDateRangeSize + NumberSize;
// The terminal's serial number (DeviceProperty::SerialNumber): at most this many characters.
constexpr int SerialTextLength = 16;

// Fingerprints.
constexpr int FingerprintSize = 498; // bytes of one fingerprint template
constexpr int FingerprintCount = 10; // fingers a user can enroll

// System parameters, titles and the small replies.
constexpr int SystemParameterCount = 32;
constexpr int TitleTextLength = 32;   // characters of the welcome and standby titles
constexpr int VersionTextLength = 64; // characters of the firmware version and the model name
constexpr int MacSize = 6;
constexpr int ClockReplySize = 6;

// Sound upload: the extra property carries the sound code and the piece's offset, one number each;
// a sound's wave data is at most MaxSoundDataSize bytes.
constexpr int UserSound1Code = 8;
constexpr int UserSound2Code = 9;
constexpr int SoundPieceHeaderSize = 2 * NumberSize;
constexpr int MaxSoundDataSize = 76800;

} // namespace Kavrin_Devices_TLB
