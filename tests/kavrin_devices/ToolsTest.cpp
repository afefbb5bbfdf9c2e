// The component's tools through their server wrapper, as the windows call them.
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

// Text and Kind go to NumberTextToBytes, Bytes is the expected output, and ReadBack is what
// reading those bytes gives.
struct TNumberCase
{
    const char* Text;
    int Kind;
    ByteArray Bytes;
    const char* ReadBack; // what BytesToNumberText gives for Bytes
};

// The kinds seen here are: 0, two bytes read unsigned; 2, four bytes unsigned; 3, four bytes
// signed; 4, eight bytes. Spaces around " 22050 " are ignored, and 22050 is 0x5622. A dotted
// address under kind 3 stores its octets in written order, so C0 A8 01 E1 read little-endian is
// 0xE101A8C0, which is -519984960 as a signed value.
const TNumberCase NumberCases[] = {
    {"0", 0, {0, 0}, "0"},
    {"498", 0, {0xF2, 0x01}, "498"},
    {"65535", 0, {0xFF, 0xFF}, "65535"},
    {"-1", 0, {0xFF, 0xFF}, "65535"}, // kind 0 reads unsigned
    {"8", 3, {8, 0, 0, 0}, "8"},
    {"66", 3, {66, 0, 0, 0}, "66"},
    {"-2", 3, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
    {"4294967295", 3, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},         // kind 3 reads signed
    {"4294967295", 2, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"}, // kind 2 reads unsigned
    {" 22050 ", 2, {0x22, 0x56, 0, 0}, "22050"},
    {"192.168.1.225", 3, {192, 168, 1, 225}, "-519984960"},
    {"1234567890123", 4, {203, 4, 251, 113, 31, 1, 0, 0}, "1234567890123"},
    {"-1", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
    {"18446744073709551615", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
};

class NumberConversion : public ::testing::TestWithParam<TNumberCase>
{
protected:
    TTq5080Tools m_tools;
};

TEST_P(NumberConversion, WritesLittleEndianAndReadsBack)
{
    const TNumberCase& c = GetParam();
    EXPECT_EQ(m_tools.NumberTextToBytes(QString::fromLatin1(c.Text), c.Kind), c.Bytes);

    // The bytes follow a leading 0xAA and are read from offset 1, so the reader must start at its
    // given offset, not at 0.
    ByteArray framed(1 + c.Bytes.size(), 0xAA);
    std::copy(c.Bytes.begin(), c.Bytes.end(), framed.begin() + 1);
    EXPECT_EQ(m_tools.BytesToNumberText(framed, 1, c.Kind), QString::fromLatin1(c.ReadBack));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NumberConversion, ::testing::ValuesIn(NumberCases));

// The refused texts are: empty or non-numeric text; fractions; values just past a kind's range;
// kinds 1, 5 and -1; addresses under kinds 0 and 4; an octet of 256; and a three-part address.
TEST(Tools, RefusesWhatIsNotANumberOfItsKind)
{
    TTq5080Tools tools;
    const struct
    {
        const char* Text;
        int Kind;
    } refused[] = {{"", 3},      {"abc", 3},         {"12x", 2},         {"1.5", 3},
                   {"65536", 0}, {"-32769", 0},      {"4294967296", 2},  {"-2147483649", 3},
                   {"7", 1},     {"7", 5},           {"192.168.1.1", 0}, {"192.168.1.256", 3},
                   {"1.2.3", 3}, {"192.168.1.1", 4}, {"-1", -1}};
    for (const auto& c : refused) {
        EXPECT_THROW(tools.NumberTextToBytes(QString::fromLatin1(c.Text), c.Kind), EComponentError)
            << c.Text << " kind " << c.Kind;
    }
}

TEST(Tools, NumberReadsOutsideTheArrayRaise)
{
    TTq5080Tools tools;
    const ByteArray bytes(8, 1);
    // Four bytes of 1 from offset 4 read as 0x01010101, which is 16843009.
    EXPECT_EQ(tools.BytesToNumberText(bytes, 4, 3), QStringLiteral("16843009"));
    // Offset 5 with kind 3 would need bytes 5 to 8, but the array ends at byte 7.
    EXPECT_THROW(tools.BytesToNumberText(bytes, 5, 3), EComponentError); // runs past the end
    EXPECT_THROW(tools.BytesToNumberText(bytes, 9, 0), EComponentError); // start beyond the array
    EXPECT_THROW(tools.BytesToNumberText(bytes, -1, 0), EComponentError);
    EXPECT_THROW(tools.BytesToNumberText(bytes, 0, 1), EComponentError); // no such kind
}

TEST(Tools, AddressTextKeepsTheTerminalsByteOrder)
{
    TTq5080Tools tools;
    // What the terminal stores for 192.168.1.225, read as kind 3 (signed) and as kind 2.
    const ByteArray stored = {192, 168, 1, 225};
    for (int kind : {2, 3}) {
        // Kind 2 reads these bytes as 3774982336 and kind 3 as -519984960. NumberToAddressText
        // maps both to the same address.
        const qint64 value = tools.BytesToNumberText(stored, 0, kind).toLongLong();
        EXPECT_EQ(tools.NumberToAddressText(value), QStringLiteral("192.168.1.225"));
    }
    // A shown address written back gives the bytes it was read from.
    EXPECT_EQ(tools.NumberTextToBytes(tools.NumberToAddressText(0x0100007F), 3), ByteArray({127, 0, 0, 1}));
    // 2^32 and -2^31 - 1 lie just outside both 32-bit views, so they raise.
    EXPECT_THROW(tools.NumberToAddressText(qint64(1) << 32), EComponentError);
    EXPECT_THROW(tools.NumberToAddressText(-(qint64(1) << 31) - 1), EComponentError);
}

TEST(Tools, TextIsUtf16LittleEndianTwoBytesPerCharacter)
{
    TTq5080Tools tools;
    const QString text = QStringLiteral("Hoş geldiniz");
    const ByteArray bytes = tools.TextToBytes(text);
    // Twelve characters give 24 bytes. ş is the third character, so it fills bytes 4 and 5.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes[4], 0x5F); // ş is U+015F
    EXPECT_EQ(bytes[5], 0x01);
    EXPECT_EQ(tools.BytesToText(bytes), text);

    // A 60-byte message field holding a short text keeps its NULs; an odd last byte is dropped.
    ByteArray field = tools.TextToBytes(QStringLiteral("Hi"));
    // 60 bytes become 30 characters, and the padding NULs stay in the string as characters.
    field.resize(60, 0);
    const QString read = tools.BytesToText(field);
    EXPECT_EQ(read.size(), 30);
    EXPECT_EQ(read.left(2), QStringLiteral("Hi"));
    EXPECT_EQ(read.at(29), QChar(0));
    // With three bytes, only the first pair forms a character, so the odd byte is dropped.
    EXPECT_EQ(tools.BytesToText({0x41, 0x00, 0x42}), QStringLiteral("A"));
    EXPECT_TRUE(tools.TextToBytes(QString()).empty());
}

TEST(Tools, CharsAreOneBytePerCharacterClippedToTheArray)
{
    TTq5080Tools tools;
    const QByteArray head("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    const ByteArray wav(head.begin(), head.end());
    EXPECT_EQ(tools.BytesToChars(wav, 0, 4), QStringLiteral("RIFF"));
    EXPECT_EQ(tools.BytesToChars(wav, 8, 4), QStringLiteral("WAVE"));
    EXPECT_EQ(tools.BytesToChars(wav, 12, 4), QStringLiteral("fmt "));
    // A read running past the end is cut short, so offset 14 yields only the two bytes that
    // remain. Offsets at or past the end, or negative, give an empty string instead of raising.
    EXPECT_EQ(tools.BytesToChars(wav, 14, 4), QStringLiteral("t "));
    EXPECT_EQ(tools.BytesToChars(wav, 16, 4), QString());
    EXPECT_EQ(tools.BytesToChars(wav, -1, 4), QString());
}

TEST(Tools, SubBytesFromStartToEnd)
{
    TTq5080Tools tools;
    const ByteArray bytes = {1, 2, 3, 4};
    // A start equal to the size gives an empty array. Unlike BytesToChars, a start past the end or
    // below zero raises.
    EXPECT_EQ(tools.SubBytes(bytes, 0), bytes);
    EXPECT_EQ(tools.SubBytes(bytes, 2), ByteArray({3, 4}));
    EXPECT_TRUE(tools.SubBytes(bytes, 4).empty());
    EXPECT_THROW(tools.SubBytes(bytes, 5), EComponentError);
    EXPECT_THROW(tools.SubBytes(bytes, -1), EComponentError);
}

TEST(Tools, IsEnrolledTestsOneBitPerKind)
{
    TTq5080Tools tools;
    // Each kind from 0 to 11 tests its own bit. A mask of -1 has every bit set, and kinds 12 and
    // -1 raise.
    const int mask = (1 << 0) | (1 << 9) | (1 << 10); // finger 0, finger 9, password
    for (int kind = 0; kind <= 11; ++kind) {
        EXPECT_EQ(tools.IsEnrolled(mask, kind), (kind == 0 || kind == 9 || kind == 10) ? 1 : 0) << kind;
    }
    EXPECT_EQ(tools.IsEnrolled(-1, 11), 1);
    EXPECT_THROW(tools.IsEnrolled(mask, 12), EComponentError);
    EXPECT_THROW(tools.IsEnrolled(mask, -1), EComponentError);
}

TEST(Tools, WithoutAServerEveryCallRaisesTheWrappersText)
{
    // The switch is turned back on at the end of the test, and the last check shows the same call
    // then works.
    TTq5080Tools::SetServerAvailableForTesting(false);
    TTq5080Tools tools;
    try {
        tools.TextToBytes(QStringLiteral("x"));
        ADD_FAILURE() << "no error raised";
    } catch (const EComponentError& error) {
        EXPECT_STREQ(error.what(),
                     "DefaultInterface is NULL. Component is not connected to Server. You must call "
                     "'Connect' or 'ConnectTo' before this operation");
    }
    // Even a valid empty reply raises while no server is available.
    EXPECT_THROW(tools.BytesToGLogRecords({0, 0, 0, 0}), EComponentError);
    TTq5080Tools::SetServerAvailableForTesting(true);
    EXPECT_TRUE(tools.BytesToGLogRecords({0, 0, 0, 0}).empty());
}

TEST(Objects, NewUserRecordHoldsOneEnrollmentRecord)
{
    const IUserExtPtr user = CoUserExt::Create();
    ASSERT_EQ(user->Enrolls.size(), 1u);
    ASSERT_TRUE(user->Enrolls[0]);
    EXPECT_EQ(user->Enrolls[0]->EnrollType, 0);
    // Each new user gets its own enrollment object; no object is shared between users.
    EXPECT_NE(CoUserExt::Create()->Enrolls[0], user->Enrolls[0]);
    EXPECT_TRUE(CoDevice::Create());
    EXPECT_TRUE(CoTq5080EnrollFile::Create());
}

} // namespace
