/*
 * Builds an in-memory WAVE file image for tests from a TWaveSpec: a RIFF header, a "fmt " chunk
 * whose declared size sets how much room it takes, an optional named chunk before the data, and a
 * "data" chunk whose declared size may differ from the bytes it holds. Every number is written
 * little-endian, one byte at a time.
 */
#include "tests/admin/AdminTestSupport.h"

#include <QtEndian>

using Kavrin_Devices_TLB::ByteArray;

namespace {

// Writes exactly the first four characters of tag, the width of a chunk id.
void Append(ByteArray& bytes, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Writes the low size bytes of value, least significant first: 0x00010203 with size 2 gives 03 02.
void AppendNumber(ByteArray& bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

ByteArray MakeWave(const TWaveSpec& spec)
{
    ByteArray bytes;
    Append(bytes, "RIFF");
    AppendNumber(bytes, 0, 4); // the RIFF size is not looked at
    Append(bytes, "WAVE");
    Append(bytes, "fmt ");
    AppendNumber(bytes, static_cast<quint32>(spec.formatSize), 4);
    AppendNumber(bytes, static_cast<quint32>(spec.audioFormat), 2);
    AppendNumber(bytes, static_cast<quint32>(spec.channels), 2);
    AppendNumber(bytes, static_cast<quint32>(spec.sampleRate), 4);
    // Byte rate is sampleRate * channels * bitsPerSample / 8, e.g. 8000 * 1 * 16 / 8 = 16000; the
    // block align below is channels * bitsPerSample / 8 = 2.
    AppendNumber(bytes, static_cast<quint32>(spec.sampleRate * spec.channels * spec.bitsPerSample / 8), 4);
    AppendNumber(bytes, static_cast<quint32>(spec.channels * spec.bitsPerSample / 8), 2);
    AppendNumber(bytes, static_cast<quint32>(spec.bitsPerSample), 2);
    // The fmt body starts at byte 20 (12 bytes of RIFF header plus 8 of chunk header), so the 16
    // bytes written above are zero-padded when formatSize is larger and cut when it is smaller,
    // keeping the chunk's length equal to its declared size.
    bytes.resize(20 + static_cast<std::size_t>(spec.formatSize), 0);
    if (!spec.chunkBeforeData.isEmpty()) {
        Append(bytes, spec.chunkBeforeData.constData());
        AppendNumber(bytes, static_cast<quint32>(spec.chunkBeforeDataSize), 4);
        // Chunks keep an even length: an odd one is followed by a pad byte.
        bytes.resize(bytes.size() + static_cast<std::size_t>((spec.chunkBeforeDataSize + 1) & ~1), 'x');
    }
    Append(bytes, "data");
    AppendNumber(bytes, static_cast<quint32>(spec.dataSize), 4);
    // A negative heldDataBytes holds exactly dataSize bytes; any other value holds that many, e.g.
    // 10 bytes under a declared 100.
    const int held = spec.heldDataBytes < 0 ? spec.dataSize : spec.heldDataBytes;
    // Sample bytes cycle through 1 to 255 and are never zero.
    for (int i = 0; i < held; ++i)
        bytes.push_back(static_cast<std::uint8_t>(1 + i % 255));
    return bytes;
}
