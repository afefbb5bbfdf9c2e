#pragma once
// Byte arrays as the device access component takes and gives them: made zero-filled, written and
// read byte by byte, copied and shown in hexadecimal.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QString>

#include <cstdint>

using ByteArray = Kavrin_Devices_TLB::ByteArray;

// Out-of-range positions are not errors here: PutByte changes nothing, GetByte leaves value as it
// was, and CopyBytes repeats the last byte it could read (0 before the first) where the source runs
// out and skips positions outside the destination.
ByteArray NewByteArray(int count);
void PutByte(ByteArray& bytes, int index, int value);
void GetByte(const ByteArray& bytes, int index, std::uint8_t& value);
void GetByte(const ByteArray& bytes, int index, int& value);
void CopyBytes(const ByteArray& src, int srcIndex, ByteArray& dst, int dstIndex, int count);
// Two upper-case hexadecimal digits and one blank per byte: {10, 31} gives "0A 1F ".
QString BytesToHex(const ByteArray& bytes);
