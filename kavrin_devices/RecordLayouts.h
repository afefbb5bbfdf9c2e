#pragma once
// Byte layouts of the log and user replies (docs/terminal-protocol.md): one encoder and one decoder
// per layout, shared by the component's tools and by the simulated terminal, so that both sides
// can never disagree about an offset.
//
// Every reply starts with a 4-byte little-endian record count C and must be exactly
// 4 + C × record size bytes long. Text fields are UTF-16LE, NUL-padded; a decoded text ends at its
// first NUL.
//
// Clock: the decoders give the terminal's wall-clock reading marked Qt::UTC. The
// terminal knows no time zone; holding the reading as UTC keeps a local daylight-saving gap from
// shifting or invalidating it. Format its fields (toString, date(), time()); never convert it with
// toLocalTime() or compare it with a local-time QDateTime.
//
// Bad input: a decoder raises EComponentError naming the layout, the record index and the field,
// and never allocates more than the reply itself justifies. An encoder raises EComponentError for a
// value that does not fit its field (a text longer than its characters, a clock outside
// 2000..2255, a code outside 0..255) instead of cutting it.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/TerminalLayouts.h"

#include <vector>

namespace Kavrin_Devices_TLB {

ByteArray EncodeGLogRecords(const std::vector<IRecordExt>& records);
std::vector<IRecordExt> DecodeGLogRecords(const ByteArray& bytes);
std::vector<IRecordExt> DecodeGLogRecords(const std::uint8_t* bytes, std::size_t size);
ByteArray EncodeSLogRecords(const std::vector<IRecordExt>& records);
std::vector<IRecordExt> DecodeSLogRecords(const ByteArray& bytes);
// Privilege, UserID, UserName and the EnrollType mask of Enrolls[0] (0 when Enrolls is empty).
ByteArray EncodeUsers(const std::vector<IUserExtPtr>& users);
// Each decoded user is a new user record (CoUserExt) whose Enrolls[0] carries the user's ID and the
// EnrollType mask.
std::vector<IUserExtPtr> DecodeUsers(const ByteArray& bytes);

} // namespace Kavrin_Devices_TLB
