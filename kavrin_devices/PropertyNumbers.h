#pragma once
// The numbers of the terminal protocol, named once for the component, the program and reader-sim:
// device and user property numbers, the request codes that select a table, and the busy/idle
// values. docs/terminal-protocol.md describes what each one carries.

namespace Kavrin_Devices_TLB {

// Device properties (GetProperty / SetProperty).
namespace DeviceProperty {
constexpr int FirmwareVersion = 0;
constexpr int AlarmTable = 2;
constexpr int WelcomeTitle = 5;
constexpr int StandbyTitle = 6;
constexpr int Reset = 7;
constexpr int Counters = 8;
constexpr int Clock = 10;
constexpr int SLog = 12;
constexpr int GLog = 13;
constexpr int Users = 14;
constexpr int MessageTable = 15;
constexpr int Status = 16;
constexpr int TimerOffTable = 21;
constexpr int MacAddress = 22;
constexpr int Model = 25;
constexpr int Parameter = 26;
constexpr int SoundUpload = 27;
// Read only: the real-time event key, the public half of the signing key, the current boot counter
// and the last sequence number, which the monitor reads when it starts listening and to confirm a
// later boot. The event key is a secret, answered only inside a session; the signing key never
// leaves the terminal.
constexpr int RealTimeEventKey = 40;
// Read only: the serial number the maker gave the terminal, which no renumbering or new network
// card changes.
constexpr int SerialNumber = 41;
} // namespace DeviceProperty

// User properties (GetUserProperty / SetUserProperty).
namespace UserProperty {
constexpr int Name = 0;
constexpr int EnrollData = 1;
constexpr int ExtInfo = 2;
constexpr int Privilege = 5;
constexpr int EnrollOperation = 7;
} // namespace UserProperty

// Request codes: sent as a 4-byte number to say which table or text a property reads or writes.
namespace RequestCode {
constexpr int Counters = 8;
constexpr int WelcomeTitle = 60;
constexpr int StandbyTitle = 61;
constexpr int Model = 62;
constexpr int FirmwareVersion = 63;
constexpr int MessageTable = 64;
constexpr int AlarmTable = 65;
constexpr int TimerOffTable = 66;
} // namespace RequestCode

// Operation codes of the one-credential user property (EnrollOperation), sent as the 4-byte extra
// property.
namespace EnrollOperation {
constexpr int ReadFingerprint = 0;
constexpr int WriteFingerprint = 1;
constexpr int ClearFingerprint = 2;
constexpr int ReadPassword = 3;
constexpr int WritePassword = 4;
constexpr int ClearPassword = 5;
constexpr int ReadCard = 6;
constexpr int WriteCard = 7;
constexpr int ClearCard = 8;
} // namespace EnrollOperation

// Kinds IsEnrolled tests in an EnrollType mask: fingers 0..9, then these.
namespace EnrolledKind {
constexpr int Password = 10;
constexpr int Card = 11;
} // namespace EnrolledKind

// The user ID that stands for every user in the user list and user deletion requests.
inline constexpr const char* AllUsersId = "0";

// Privilege values of a user (UserProperty::Privilege and the user list record).
namespace PrivilegeValue {
constexpr int General = 1;
constexpr int Super = 2;
constexpr int Enroll = 4;
constexpr int View = 8;
constexpr int Customer = 16;
} // namespace PrivilegeValue

// Values of the status property.
constexpr int StatusIdleValue = 0;
constexpr int StatusBusyValue = 1;

} // namespace Kavrin_Devices_TLB
