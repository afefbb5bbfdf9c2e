// Byte-array helpers.
#include "device/ByteHelpers.h"
#include "device/TerminalCodes.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteHelpers, NewByteArrayIsZeroFilled)
{
    EXPECT_TRUE(NewByteArray(0).empty());
    // A negative size gives an empty array rather than an error.
    EXPECT_TRUE(NewByteArray(-3).empty());
    EXPECT_EQ(NewByteArray(6), ByteArray(6, 0));
}

TEST(ByteHelpers, BytesToHex)
{
    const struct
    {
        ByteArray Bytes;
        // Each byte becomes two upper-case hex digits and a space, the last one included.
        const char* Hex;
    } cases[] = {{{}, ""}, {{0, 255}, "00 FF "}, {{10, 31}, "0A 1F "}, {{0xAB, 0x0C, 0x7E}, "AB 0C 7E "}};
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToHex(c.Bytes), QLatin1String(c.Hex));
    }
    // Three characters per byte, so a fingerprint-sized array gives 1494 characters.
    EXPECT_EQ(BytesToHex(NewByteArray(FingerprintSize)).size(), 1494);
}

TEST(ByteHelpers, PutAndGetIgnoreIndexesOutsideTheArray)
{
    ByteArray bytes = NewByteArray(3);
    PutByte(bytes, 2, 0x1FF); // only the low 8 bits are stored
    PutByte(bytes, 3, 7);
    PutByte(bytes, -1, 7);
    EXPECT_EQ(bytes, ByteArray({0, 0, 0xFF}));

    // Out-of-range reads leave the target as it was; an int target gets 255, not -1, so bytes are
    // read unsigned.
    std::uint8_t value = 42;
    GetByte(bytes, 3, value);
    EXPECT_EQ(value, 42);
    GetByte(bytes, -1, value);
    EXPECT_EQ(value, 42);
    GetByte(bytes, 2, value);
    EXPECT_EQ(value, 0xFF);
    int wide = -5;
    GetByte(bytes, 9, wide);
    EXPECT_EQ(wide, -5);
    GetByte(bytes, 2, wide);
    EXPECT_EQ(wide, 255);
}

TEST(ByteHelpers, CopyBytes)
{
    const ByteArray src = {1, 2, 3, 4};
    const struct
    {
        const char* What;
        int SrcIndex;
        int DstSize;
        int DstIndex;
        int Count;
        ByteArray Expected;
    } cases[] = {
        {"4 into 3 drops the fourth", 0, 3, 0, 4, {1, 2, 3}},
        {"into the middle", 1, 5, 2, 2, {9, 9, 2, 3, 9}},
        {"source runs out: last byte repeated", 2, 5, 0, 5, {3, 4, 4, 4, 4}},
        {"source starts beyond its end: zeros", 7, 3, 0, 3, {0, 0, 0}},
        {"source starts before its start", -2, 4, 0, 4, {0, 0, 1, 2}},
        {"destination starts before its start", 0, 3, -2, 5, {3, 4, 4}},
        {"skipped steps still set the repeated byte", 2, 3, -3, 5, {4, 4, 9}},
        {"count 0", 0, 3, 0, 0, {9, 9, 9}},
        {"negative count", 0, 3, 0, -1, {9, 9, 9}},
        {"huge count", 0, 3, 1, 0x7FFFFFFF, {9, 1, 2}},
        {"huge offsets", 0x7FFFFFFF, 2, -0x7FFFFFFF, 0x7FFFFFFF, {9, 9}},
    };
    // Each destination starts as all 9s so untouched bytes show; source index 2 with count 5
    // copies 3 and 4, then keeps writing 4 once the source runs out.
    for (const auto& c : cases) {
        ByteArray dst(static_cast<std::size_t>(c.DstSize), 9);
        CopyBytes(src, c.SrcIndex, dst, c.DstIndex, c.Count);
        EXPECT_EQ(dst, c.Expected) << c.What;
    }
    // One fingerprint copied into the last of ten slots leaves the byte just before it zero and
    // fills to the array's end.
    ByteArray template498 = NewByteArray(10 * FingerprintSize);
    CopyBytes(ByteArray(FingerprintSize, 0x5A), 0, template498, 9 * FingerprintSize, FingerprintSize);
    EXPECT_EQ(template498[9 * FingerprintSize - 1], 0);
    EXPECT_EQ(template498.back(), 0x5A);
}

} // namespace
