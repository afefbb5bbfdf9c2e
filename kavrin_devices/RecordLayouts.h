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

#include <QtEndian>

#include <vector>

namespace Kavrin_Devices_TLB {

// One GLog record read field by field where it lies in a reply, so that a million of them need no
// IRecordExt each (a QString and a QDateTime). DecodeGLogRecords makes its records from it.
class TGLogRecordView
{
public:
    explicit TGLogRecordView(const std::uint8_t* at) : m_at(at) {}

    qint32 DeviceNo() const { return qFromLittleEndian<qint32>(m_at + GLogFields::DeviceNoAt); }
    // The raw IdTextSize bytes of the user ID.
    const std::uint8_t* UserIdBytes() const { return m_at + GLogFields::UserIdAt; }
    // The user ID's characters up to its first NUL, written to `chars` (room for IdTextLength);
    // returns how many.
    int UserIdChars(char16_t* chars) const;
    QString UserID() const;
    // Whether the clock fields form a date and time, as every record of a checked reply's do.
    bool ClockValid() const;
    // Clock fields; only those of a checked reply (TGLogRecords, DecodeGLogRecords) form a date.
    int Year() const { return TerminalFirstYear + m_at[GLogFields::ClockAt]; }
    int Month() const { return m_at[GLogFields::ClockAt + 1]; }
    int Day() const { return m_at[GLogFields::ClockAt + 2]; }
    int Hour() const { return m_at[GLogFields::ClockAt + 3]; }
    int Minute() const { return m_at[GLogFields::ClockAt + 4]; }
    int Second() const { return m_at[GLogFields::ClockAt + 5]; }
    // The clock as seconds since 1970-01-01, the terminal's wall-clock reading taken as UTC (as
    // IRecordExt::Clock holds it).
    qint64 ClockSeconds() const;
    QDateTime Clock() const;
    int VerifyMode() const { return m_at[GLogFields::VerifyModeAt]; }
    int Action() const { return m_at[GLogFields::ActionAt]; }
    quint32 RecordNo() const { return qFromLittleEndian<quint32>(m_at + GLogFields::RecordNoAt); }
    // The record as DecodeGLogRecords gives it; the second form with its user ID already read.
    IRecordExt Record() const { return Record(UserID()); }
    IRecordExt Record(QString userId) const;

private:
    const std::uint8_t* m_at;
};

// A GLog reply kept in its receive buffer and read in place. Construction checks it exactly as
// DecodeGLogRecords does (its length against its count, then every record's clock, raising the
// same EComponentError), so every record's clock forms a valid date and time.
class TGLogRecords
{
public:
    TGLogRecords() = default;
    explicit TGLogRecords(TReplyBytes reply);

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    TGLogRecordView operator[](std::size_t index) const
    {
        return TGLogRecordView(m_reply.data() + RecordCountSize + index * GLogRecordSize);
    }
    // The reply's bytes, where they were received.
    const std::uint8_t* Bytes() const { return m_reply.data(); }
    std::size_t ByteSize() const { return m_reply.size(); }

private:
    TReplyBytes m_reply;
    std::size_t m_count = 0;
};

ByteArray EncodeGLogRecords(const std::vector<IRecordExt>& records);
std::vector<IRecordExt> DecodeGLogRecords(const ByteArray& bytes);
ByteArray EncodeSLogRecords(const std::vector<IRecordExt>& records);
std::vector<IRecordExt> DecodeSLogRecords(const ByteArray& bytes);
// Privilege, UserID, UserName and the EnrollType mask of Enrolls[0] (0 when Enrolls is empty).
ByteArray EncodeUsers(const std::vector<IUserExtPtr>& users);
// Each decoded user is a new user record (CoUserExt) whose Enrolls[0] carries the user's ID and the
// EnrollType mask.
std::vector<IUserExtPtr> DecodeUsers(const ByteArray& bytes);

} // namespace Kavrin_Devices_TLB
