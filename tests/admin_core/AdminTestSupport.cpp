/*
 * Builds a WAV file byte by byte from a TWaveShape: the RIFF and WAVE tags, a format chunk whose
 * declared size can pad or cut its standard fields, an optional chunk between format and data, and
 * a data chunk whose declared length may differ from the bytes it really holds.
 */
#include "tests/admin_core/AdminTestSupport.h"

#include <QtEndian>

using Kavrin_Devices_TLB::ByteArray;

namespace {

// Copies exactly the first four characters of tag, with no terminator, so every tag must hold at
// least four.
void Append(ByteArray& bytes, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Writes the low size bytes of value, least significant first, as WAV fields are little-endian.
void AppendNumber(ByteArray& bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

ByteArray MakeWave(const TWaveShape& shape)
{
    ByteArray bytes;
    Append(bytes, "RIFF");
    AppendNumber(bytes, 0, 4); // the RIFF size is not looked at
    Append(bytes, "WAVE");
    Append(bytes, "fmt ");
    AppendNumber(bytes, static_cast<quint32>(shape.formatSize), 4);
    AppendNumber(bytes, static_cast<quint32>(shape.audioFormat), 2);
    AppendNumber(bytes, static_cast<quint32>(shape.channels), 2);
    AppendNumber(bytes, static_cast<quint32>(shape.sampleRate), 4);
    // Byte rate from the shape, e.g. 22050 × 1 × 16 / 8 = 44100 for the defaults.
    AppendNumber(bytes, static_cast<quint32>(shape.sampleRate * shape.channels * shape.bitsPerSample / 8), 4);
    AppendNumber(bytes, static_cast<quint32>(shape.channels * shape.bitsPerSample / 8), 2);
    AppendNumber(bytes, static_cast<quint32>(shape.bitsPerSample), 2);
    // The format body starts at byte 20, and its standard fields take 16 bytes, so a formatSize of
    // 18 adds two zero bytes and one of 14 cuts the last field.
    bytes.resize(20 + static_cast<std::size_t>(shape.formatSize), 0);
    if (!shape.chunkBeforeData.isEmpty()) {
        Append(bytes, shape.chunkBeforeData.constData());
        AppendNumber(bytes, static_cast<quint32>(shape.chunkBeforeDataSize), 4);
        // Chunks keep an even length: an odd one is followed by a pad byte.
        bytes.resize(bytes.size() + static_cast<std::size_t>((shape.chunkBeforeDataSize + 1) & ~1), 'x');
    }
    Append(bytes, "data");
    AppendNumber(bytes, static_cast<quint32>(shape.dataSize), 4);
    // A held count below dataSize gives a data chunk that claims more bytes than the file holds.
    const int held = shape.heldDataBytes < 0 ? shape.dataSize : shape.heldDataBytes;
    for (int i = 0; i < held; ++i)
        bytes.push_back(static_cast<std::uint8_t>(1 + i % 255));
    return bytes;
}
