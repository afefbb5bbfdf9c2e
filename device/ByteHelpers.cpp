#include "device/ByteHelpers.h"

#include <algorithm>

namespace {

bool InRange(const ByteArray& bytes, qint64 index)
{
    return index >= 0 && index < static_cast<qint64>(bytes.size());
}

} // namespace

ByteArray NewByteArray(int count)
{
    return ByteArray(static_cast<std::size_t>(std::max(count, 0)), 0);
}

void PutByte(ByteArray& bytes, int index, int value)
{
    if (InRange(bytes, index)) {
        bytes[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
    }
}

void GetByte(const ByteArray& bytes, int index, std::uint8_t& value)
{
    if (InRange(bytes, index)) {
        value = bytes[static_cast<std::size_t>(index)];
    }
}

void GetByte(const ByteArray& bytes, int index, int& value)
{
    if (InRange(bytes, index)) {
        value = bytes[static_cast<std::size_t>(index)];
    }
}

void CopyBytes(const ByteArray& src, int srcIndex, ByteArray& dst, int dstIndex, int count)
{
    // Only steps that land inside the destination are walked, so a huge count costs no more than
    // the destination's length. Steps skipped before its start still read their source bytes,
    // so the last of those is the byte a missing source position repeats.
    const qint64 srcSize = static_cast<qint64>(src.size());
    const qint64 first = std::max<qint64>(0, -qint64(dstIndex));
    const qint64 end = std::min<qint64>(count, static_cast<qint64>(dst.size()) - dstIndex);
    if (first >= end) {
        return;
    }
    std::uint8_t last = 0;
    const qint64 lastSkipped = std::min(qint64(srcIndex) + first - 1, srcSize - 1);
    if (lastSkipped >= std::max<qint64>(srcIndex, 0)) {
        last = src[static_cast<std::size_t>(lastSkipped)];
    }
    for (qint64 i = first; i < end; ++i) {
        const qint64 from = qint64(srcIndex) + i;
        if (InRange(src, from)) {
            last = src[static_cast<std::size_t>(from)];
        }
        dst[static_cast<std::size_t>(qint64(dstIndex) + i)] = last;
    }
}

QString BytesToHex(const ByteArray& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()) * 3);
    for (std::uint8_t b : bytes) {
        text.append(QLatin1Char(digits[b >> 4]));
        text.append(QLatin1Char(digits[b & 0x0F]));
        text.append(QLatin1Char(' '));
    }
    return text;
}
