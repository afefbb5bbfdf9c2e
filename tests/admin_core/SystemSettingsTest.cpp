// The system settings window's terminal work over the in-process terminal: parameters, clock and
// MAC texts, the timer-off read-modify-write, counters, titles, the WAV checks and the sound pieces.
#include "admin_core/SystemSettings.h"
#include "tests/admin_core/AdminTestSupport.h"

#include <gtest/gtest.h>

using Kavrin_Devices_TLB::ByteArray;

namespace {

// Reading a parameter sends its index as a four-byte number in the extra data, with two zero bytes
// as the extra property. Index 31 is the last name in a list of SystemParameterCount entries.
TEST(SystemSettingsTest, ParameterNumberGoesAsFourBytes)
{
    TRecordedTerminal terminal;
    const TSystemSettings settings(terminal.Link());
    QString value;
    ASSERT_TRUE(settings.ReadParameter(31, value)); // "RS485 Use", the last item
    EXPECT_EQ(SystemParameterNames().at(31), "RS485 Use");
    EXPECT_EQ(SystemParameterNames().size(), SystemParameterCount);
    const auto sent = terminal.Connection.SentTo("get 26");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].extraData, FourByteNumber(31));
    EXPECT_EQ(sent[0].extraProperty, ByteArray(2, 0));
}

TEST(SystemSettingsTest, ParametersWrittenAndReadBack)
{
    // Each case has a parameter index, the text written, the text a read then shows, and the value
    // bytes that follow the index in the "set 26" data.
    struct TCase
    {
        int parameter;
        QString written, read;
        ByteArray valueBytes;
    } cases[] = {
        {3, " 7 ", "7", FourByteNumber(7)},
        {26, "127.168.5.7", "127.168.5.7", {127, 168, 5, 7}},
        {27, "16777343", "127.0.0.1", {127, 0, 0, 1}}, // a plain number is the 4-byte value
        {29, " 127.0.0.255 ", "127.0.0.255", {127, 0, 0, 255}},
    };
    for (const TCase& c : cases) {
        TRecordedTerminal terminal;
        const TSystemSettings settings(terminal.Link());
        ASSERT_TRUE(settings.WriteParameter(c.parameter, c.written));
        // The expected write data is the four-byte parameter index followed directly by the four
        // value bytes.
        ByteArray expected = FourByteNumber(c.parameter);
        expected.insert(expected.end(), c.valueBytes.begin(), c.valueBytes.end());
        EXPECT_EQ(terminal.Connection.SentTo("set 26").at(0).extraData, expected);
        QString value;
        ASSERT_TRUE(settings.ReadParameter(c.parameter, value));
        EXPECT_EQ(value, c.read);
        // What a read shows, written back unchanged, reads the same.
        ASSERT_TRUE(settings.WriteParameter(c.parameter, value));
        QString again;
        ASSERT_TRUE(settings.ReadParameter(c.parameter, again));
        EXPECT_EQ(again, value);
    }
}

TEST(SystemSettingsTest, ClockAndMacTexts)
{
    TRecordedTerminal terminal;
    // The clock reply is year minus 2000, month, day, hour, minute and second. It shows unpadded,
    // with dashes in both halves: 15, 9, 4, 8, 5, 3 becomes "2015-9-4 8-5-3". The six MAC bytes
    // show as uppercase hex without separators after "MAC:".
    terminal.Connection.Replies["get 10"] = {15, 9, 4, 8, 5, 3};
    terminal.Connection.Replies["get 22"] = {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56};
    const TSystemSettings settings(terminal.Link());
    QString clock, mac;
    ASSERT_TRUE(settings.ReadClock(clock));
    ASSERT_TRUE(settings.ReadMacAddress(mac));
    EXPECT_EQ(clock, "2015-9-4 8-5-3");
    EXPECT_EQ(mac, "MAC:0012AB34CD56");
    // A short reply is named, not read past.
    terminal.Connection.Replies["get 22"] = {0x00, 0x12};
    // A two-byte MAC reply is shorter than the six bytes the text needs, and the read throws
    // EComponentError rather than returning false.
    EXPECT_THROW(settings.ReadMacAddress(mac), Kavrin_Devices_TLB::EComponentError);
}

// The fixture stores a 96-byte timer-off table on the terminal under property 21, with code 66 in
// the extra property. Type 0 entries start at byte 48, four bytes each, for SN 0 to 11. Each entry
// holds hour, minute and an enabled byte.
class TimerOffTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Filler bytes run from 200 down to 105. Every byte outside the hour and minute slots is
        // therefore nonzero and above 23, so any byte written or read at the wrong place shows.
        for (int i = 0; i < 96; ++i)
            table.push_back(
                static_cast<std::uint8_t>(200 - i)); // hours above 23 where the window never looks
        for (int sn = 0; sn < 12; ++sn) {
            table[48 + sn * 4] = std::uint8_t(sn);
            table[48 + sn * 4 + 1] = std::uint8_t(sn * 5);
        }
        ByteArray code = FourByteNumber(66);
        ByteArray bytes = table;
        ASSERT_TRUE(terminal.Link().Connection->SetProperty(21, code, *terminal.Link().Device, bytes));
        // Clearing Sent after the setup write leaves each test only its own requests to count.
        terminal.Connection.Sent.clear();
    }

    // Reads the table back with code 66 passed in the data buffer; the reply replaces that buffer
    // with the stored table.
    ByteArray TableNow()
    {
        ByteArray none = NewByteArray(2), bytes = FourByteNumber(66);
        EXPECT_TRUE(terminal.Link().Connection->GetProperty(21, none, *terminal.Link().Device, bytes));
        return bytes;
    }

    TRecordedTerminal terminal;
    ByteArray table;
};

TEST_F(TimerOffTest, EntriesSitWhereTypeAndSnSay)
{
    // The offset is 48 plus four times SN, so SN 11 sits at 92, the last entry of type 0.
    EXPECT_EQ(TimerOffEntryOffset(0, 0), 48);
    EXPECT_EQ(TimerOffEntryOffset(0, 11), 92);
    const TSystemSettings settings(terminal.Link());
    ByteArray extraProperty = NewByteArray(2);
    for (int sn : {0, 11}) {
        TTimerOffEntry entry;
        ASSERT_EQ(settings.ReadTimerOff(extraProperty, 0, sn, entry), TTimerOffResult::Done);
        EXPECT_EQ(entry.hour, sn);
        EXPECT_EQ(entry.minute, sn * 5);
        // The enabled flag is read as byte 2 of the entry being nonzero.
        EXPECT_EQ(entry.enabled, table[48 + sn * 4 + 2] != 0);
    }
}

TEST_F(TimerOffTest, AWriteChangesOnlyBytesZeroToTwoOfTheEntry)
{
    const TSystemSettings settings(terminal.Link());
    ByteArray extraProperty = NewByteArray(2);
    // Writing 23:59, disabled, to SN 11 must change only bytes 92, 93 and 94. Byte 95 and every
    // other entry come back as the filler, which shows that the write reads the table, changes the
    // entry and stores it whole.
    ASSERT_EQ(settings.WriteTimerOff(extraProperty, 0, 11, {23, 59, false}), TTimerOffResult::Done);
    ByteArray expected = table;
    expected[92] = 23;
    expected[93] = 59;
    expected[94] = 0;
    EXPECT_EQ(TableNow(), expected);
    const auto written = terminal.Connection.SentTo("set 21");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].extraProperty, FourByteNumber(66));
    // The caller's extra property ends as code 66 after the write.
    EXPECT_EQ(extraProperty, FourByteNumber(66)) << "the idle request goes with the write's extra property";
}

TEST_F(TimerOffTest, ARefusedReadSendsNoWrite)
{
    // With the table read refused, WriteTimerOff reports ReadRefused and sends no "set 21", since
    // it has no table to change.
    terminal.Terminal.Connection.Refused.insert("get 21");
    ByteArray extraProperty = NewByteArray(2);
    EXPECT_EQ(TSystemSettings(terminal.Link()).WriteTimerOff(extraProperty, 0, 0, {1, 2, true}),
              TTimerOffResult::ReadRefused);
    EXPECT_TRUE(terminal.Connection.SentTo("set 21").empty());
}

TEST_F(TimerOffTest, AnEntryThatIsNoTimeOfDayIsNamed)
{
    // Offset 52 is 48 + 1 * 4, the hour byte of SN 1, which the read below asks for.
    table[52] = 25; // SN 2: hour 25
    ByteArray code = FourByteNumber(66), bytes = table;
    ASSERT_TRUE(terminal.Link().Connection->SetProperty(21, code, *terminal.Link().Device, bytes));
    ByteArray extraProperty = NewByteArray(2);
    TTimerOffEntry entry;
    EXPECT_EQ(TSystemSettings(terminal.Link()).ReadTimerOff(extraProperty, 0, 1, entry),
              TTimerOffResult::BadEntry);
    // A BadEntry read still fills the entry, so the caller can show the hour it got.
    EXPECT_EQ(entry.hour, 25);
}

TEST(SystemSettingsTest, CountersTitlesFirmwareAndModel)
{
    TRecordedTerminal terminal;
    terminal.Model().Seed(4, 30);
    const TSystemSettings settings(terminal.Link());
    std::array<QString, CounterCount> counters;
    ASSERT_TRUE(settings.ReadCounters(counters));
    // The counters request carries the four-byte number 8 as its extra data.
    EXPECT_EQ(terminal.Connection.SentTo("get 8").at(0).extraData, FourByteNumber(8));
    // Counter 0 is the user count, counter 6 the attendance log count and counter 8 the history
    // log count, all shown as decimal text.
    EXPECT_EQ(counters[0], QString::number(terminal.Model().UserCount()));
    EXPECT_EQ(counters[6], QString::number(terminal.Model().GLogCount()));
    EXPECT_EQ(counters[8], QString::number(terminal.Model().HistoryGLogCount()));

    // The welcome title goes with the four-byte number 60 as its extra property. The surrounding
    // spaces are gone when it is read back.
    ASSERT_TRUE(settings.WriteWelcomeTitle("  Hoş geldiniz  "));
    EXPECT_EQ(terminal.Connection.SentTo("set 5").at(0).extraProperty, FourByteNumber(60));
    ASSERT_TRUE(settings.WriteStandbyTitle("Bekleme"));
    QString welcome, standby, firmware, model;
    ASSERT_TRUE(settings.ReadWelcomeTitle(welcome));
    ASSERT_TRUE(settings.ReadStandbyTitle(standby));
    ASSERT_TRUE(settings.ReadFirmwareVersion(firmware));
    ASSERT_TRUE(settings.ReadModel(model));
    EXPECT_EQ(welcome, "Hoş geldiniz");
    EXPECT_EQ(standby, "Bekleme");
    EXPECT_FALSE(firmware.isEmpty());
    EXPECT_EQ(model, "TQC5080");
}

TEST(WaveTest, ChecksInTheirOrder)
{
    // Starts from the default shape, which passes, and applies one change, so each case breaks at
    // most one rule.
    const auto with = [](auto change) {
        TWaveShape shape;
        change(shape);
        return shape;
    };
    struct TCase
    {
        const char* what;
        TWaveShape shape;
        QString refusal; // empty: passes
        // dataOffset is where the "data" chunk begins. It is compared only when the check passes,
        // so refused cases carry 0 there.
        int dataOffset;
    } cases[] = {
        {"16-byte format chunk", with([](TWaveShape&) {}), "", 36},
        {"18-byte format chunk", with([](TWaveShape& s) { s.formatSize = 18; }), "", 38},
        {"76800 bytes", with([](TWaveShape& s) { s.dataSize = 76800; }), "", 36},
        {"76801 bytes", with([](TWaveShape& s) { s.dataSize = 76801; }),
         "Data size is too big. Must be less than 75K byte", 36},
        {"LIST chunk before the data", with([](TWaveShape& s) {
             // Chunks before the data are skipped by size. A 26-byte LIST chunk with its 8-byte
             // header gives 36 + 8 + 26. An odd 3-byte fact chunk is padded to 4, giving 36 + 8 +
             // 4.
             s.chunkBeforeData = "LIST";
             s.chunkBeforeDataSize = 26;
         }),
         "", 36 + 8 + 26},
        {"odd-sized fact chunk, padded", with([](TWaveShape& s) {
             s.chunkBeforeData = "fact";
             s.chunkBeforeDataSize = 3;
         }),
         "", 36 + 8 + 4},
        {"data size beyond the file", with([](TWaveShape& s) { s.heldDataBytes = 99; }),
         "Incorrect Wave Format", 36},
        {"not PCM", with([](TWaveShape& s) { s.audioFormat = 3; }), "Audio Format is not PCM", 0},
        {"two channels", with([](TWaveShape& s) { s.channels = 2; }), "Channels is not Mono", 0},
        {"44.1 kHz", with([](TWaveShape& s) { s.sampleRate = 44100; }), "Audio sample rate is not 22.05KHZ",
         0},
        {"8 bits", with([](TWaveShape& s) { s.bitsPerSample = 8; }), "Audio sample size is not 16bit", 0},
    };
    for (const TCase& c : cases) {
        const TWaveCheck check = CheckWave(MakeWave(c.shape));
        EXPECT_EQ(check.refusal, c.refusal) << c.what;
        EXPECT_EQ(check.ok, c.refusal.isEmpty()) << c.what;
        if (check.ok) {
            EXPECT_EQ(check.dataOffset, c.dataOffset) << c.what;
        }
    }
}

TEST(WaveTest, ATruncatedFileIsRefusedWithoutReadingPastItsEnd)
{
    // Each prefix from 0 bytes up to one byte short of the whole file must be refused with the
    // same text, and none may make the check read past the cut.
    const ByteArray whole = MakeWave({});
    // Every cut short of the data chunk's size field is refused; at or past it the declared data
    // is missing.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const ByteArray cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const TWaveCheck check = CheckWave(cut);
        EXPECT_FALSE(check.ok) << size;
        EXPECT_EQ(check.refusal, "Incorrect Wave Format") << size;
    }
}

TEST(WaveTest, PiecesCarryTheSizeFieldThenTheDataContent)
{
    struct TCase
    {
        int dataSize;
        std::vector<std::pair<int, int>> pieces; // offset, length
    } cases[] = {{76800, {{0, 61440}, {61440, 15364}}}, {61436, {{0, 61440}}}, {10, {{0, 14}}}};
    for (const TCase& c : cases) {
        TWaveShape shape;
        shape.dataSize = c.dataSize;
        const ByteArray file = MakeWave(shape);
        // 36 is the data chunk offset CheckWave gives for the default shape.
        const auto pieces = SoundPieces(file, 36);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.dataSize;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].offset, c.pieces[i].first);
            EXPECT_EQ(int(pieces[i].bytes.size()), c.pieces[i].second);
        }
        // The size goes low byte first. The fourth byte is 0 because every case's size stays below
        // 2^24.
        EXPECT_EQ(ByteArray(pieces[0].bytes.begin(), pieces[0].bytes.begin() + 5),
                  (ByteArray{std::uint8_t(c.dataSize), std::uint8_t(c.dataSize >> 8),
                             std::uint8_t(c.dataSize >> 16), 0, 1}))
            << "four size bytes, then the first sample byte";
    }
}

TEST(WaveTest, UploadSendsTheSoundCodeAndOffsetWithEveryPiece)
{
    TRecordedTerminal terminal;
    TWaveShape shape;
    shape.dataSize = 76800;
    const ByteArray file = MakeWave(shape);
    // UserDefined2 is sent as sound code 9. Each "set 27" extra property is that code followed by
    // the piece's four-byte offset, here 0 and then 61440.
    ASSERT_TRUE(TSystemSettings(terminal.Link()).UploadSound(file, 36, TSoundType::UserDefined2));
    const auto sent = terminal.Connection.SentTo("set 27");
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ByteArray expected = FourByteNumber(9);
        const ByteArray offset = FourByteNumber(int(i) * 61440);
        expected.insert(expected.end(), offset.begin(), offset.end());
        EXPECT_EQ(sent[i].extraProperty, expected);
    }
    // The terminal ends up holding everything from byte 40, the data chunk's size field, to the
    // end of the file, which is the pieces joined in order.
    EXPECT_EQ(terminal.Model().Sound(9), ByteArray(file.begin() + 40, file.end()));
}

TEST(SystemSettingsTest, InitialisationSendsZeroBytes)
{
    TRecordedTerminal terminal;
    ByteArray extraProperty = NewByteArray(2);
    ASSERT_TRUE(TSystemSettings(terminal.Link()).InitialiseTerminal(extraProperty));
    // Initialising sends "set 7" with two zero extra-property bytes and six zero data bytes.
    const auto sent = terminal.Connection.SentTo("set 7");
    EXPECT_EQ(sent.at(0).extraProperty, ByteArray(2, 0));
    EXPECT_EQ(sent.at(0).extraData, ByteArray(6, 0));
}

} // namespace
