// The alarm and message tables over an in-process terminal: where each entry sits, what a write
// changes (and what it must leave alone), what a read shows, and the refusals.
#include "admin_core/AlarmSettings.h"
#include "admin_core/MessageSettings.h"
#include "device/TerminalCodes.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "tests/support/ModelLink.h"

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

// Reads and writes the model's tables directly, as a second client would.
class DeviceTableTest : public ::testing::Test
{
protected:
    // Reads a whole table through the model's request handler: the table code goes in extraData
    // for a get, with a two-byte extraProperty.
    ByteArray Table(const TDeviceTable::TLayout& layout)
    {
        TCallRequest request;
        request.kind = TCallRequest::Kind::Get;
        request.property = layout.property;
        request.extraProperty = NewByteArray(2);
        request.extraData = FourByteNumber(layout.code);
        return *terminal.Model.Handle(request).extraData;
    }
    // For a set the code goes in extraProperty instead and the whole table is the data. Only the
    // model's ok flag is returned.
    bool Store(const TDeviceTable::TLayout& layout, const ByteArray& table)
    {
        TCallRequest request;
        request.kind = TCallRequest::Kind::Set;
        request.property = layout.property;
        request.extraProperty = FourByteNumber(layout.code);
        request.extraData = table;
        return terminal.Model.Handle(request).ok;
    }
    // Every byte a different value, so a byte moved or lost shows.
    ByteArray FillPattern(const TDeviceTable::TLayout& layout)
    {
        // i × 7 + 3 is taken modulo 256, so bytes 0, 1, 2 hold 3, 10, 17.
        ByteArray table(std::size_t(layout.entrySize * layout.entryCount));
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = std::uint8_t(i * 7 + 3);
        EXPECT_TRUE(Store(layout, table));
        // Clears the store's own calls so CallSequence shows only the write under test.
        terminal.ClearCalls();
        return table;
    }
    void PutEntryBytes(const TDeviceTable::TLayout& layout, int index, std::size_t at, const ByteArray& bytes)
    {
        ByteArray table = Table(layout);
        // An entry starts at index × entrySize, e.g. alarm entry 23 at 23 × 8 = 184.
        std::copy(bytes.begin(), bytes.end(), table.begin() + index * layout.entrySize + std::ptrdiff_t(at));
        ASSERT_TRUE(Store(layout, table));
    }

    TModelTerminal terminal;
};

TEST_F(DeviceTableTest, AWriteChangesOnlyItsEntrysFieldsAndSendsTheCodeAsExtraProperty)
{
    TAlarmEntry alarm;
    alarm.time = QTime(7, 30);
    alarm.cycle = 7; // Saturday
    alarm.delay = 5;
    TMessageEntry message;
    message.enabled = true;
    message.type = 2;
    message.sound = 1;
    message.beginDate = QDate(2015, 9, 4);
    message.beginTime = QTime(8, 30);
    message.endDate = QDate(2016, 1, 2);
    message.endTime = QTime(23, 59);
    message.id = QStringLiteral(" 258 ");
    message.content = QStringLiteral(" Hi ");

    // firstByte is index × entrySize: 9 × 84 = 756 and 2 × 84 = 168 for messages.
    const struct
    {
        const TDeviceTable::TLayout& layout;
        int index;
        std::size_t firstByte;
        ByteArray changedBytes; // the entry's bytes from its start that the write sets
        std::function<TDeviceTable::TWriteOutcome(ByteArray&)> write;
    } cases[] = {
        {TDeviceTable::Alarms,
         23,
         184,
         {7, 30, 7, 5},
         [&](ByteArray& ep) { return TAlarmSettings(terminal.Link()).Write(23, alarm, ep); }},
        {TDeviceTable::Alarms,
         0,
         0,
         {7, 30, 7, 5},
         [&](ByteArray& ep) { return TAlarmSettings(terminal.Link()).Write(0, alarm, ep); }},
        {TDeviceTable::Messages,
         9,
         756,
         {1, 2, 1, 0, 0, 0, 15, 9, 4, 8, 30, 16, 1, 2, 23, 59, 2, 1, 0, 0, 0, 0, 0, 0, 'H', 0, 'i', 0},
         [&](ByteArray& ep) { return TMessageSettings(terminal.Link()).Write(9, message, ep); }},
        {TDeviceTable::Messages,
         2,
         168,
         {1, 2, 1, 0, 0, 0, 15, 9, 4, 8, 30, 16, 1, 2, 23, 59, 2, 1, 0, 0, 0, 0, 0, 0, 'H', 0, 'i', 0},
         [&](ByteArray& ep) { return TMessageSettings(terminal.Link()).Write(2, message, ep); }},
    };
    // Each case refills the pattern, so a case never sees an earlier case's write.
    for (const auto& c : cases) {
        ByteArray expected = FillPattern(c.layout);
        std::copy(c.changedBytes.begin(), c.changedBytes.end(),
                  expected.begin() + std::ptrdiff_t(c.firstByte));
        // The content field runs from entry byte 24 for 60 bytes. After the 4 bytes of "Hi", 56
        // remain.
        if (c.layout.property == DeviceProperty::MessageTable) {
            // The rest of the content field is cleared: no tail of the old text stays behind.
            std::fill_n(expected.begin() + std::ptrdiff_t(c.firstByte + 28), 56, 0);
        }
        // Starts as two zero bytes; the write must replace it with the four-byte table code.
        ByteArray extraProperty = NewByteArray(2);
        EXPECT_EQ(c.write(extraProperty), TDeviceTable::TWriteOutcome::Written);
        EXPECT_EQ(Table(c.layout), expected) << "property " << c.layout.property << " entry " << c.index + 1;
        EXPECT_EQ(extraProperty, FourByteNumber(c.layout.code));
        // A write reads the whole table, changes one entry and stores it back, so exactly one get
        // then one set reach the model.
        EXPECT_EQ(terminal.CallSequence(), QStringLiteral("get %1, set %1").arg(c.layout.property));
    }
}

TEST_F(DeviceTableTest, ARefusedReadSendsNoWriteAndARefusedWriteIsReported)
{
    TAlarmEntry alarm;
    alarm.time = QTime(1, 2);
    const struct
    {
        const char* refused;
        TDeviceTable::TWriteOutcome outcome;
        const char* calls;
    } cases[] = {
        {"get 2", TDeviceTable::TWriteOutcome::ReadRefused, "get 2"},
        {"set 2", TDeviceTable::TWriteOutcome::WriteRefused, "get 2, set 2"},
    };
    // Refused names the calls the model turns down. With the get refused, Write stops before any
    // set.
    for (const auto& c : cases) {
        terminal.Connection.Refused = {QLatin1String(c.refused)};
        terminal.ClearCalls();
        ByteArray extraProperty = NewByteArray(2);
        EXPECT_EQ(TAlarmSettings(terminal.Link()).Write(3, alarm, extraProperty), c.outcome);
        EXPECT_EQ(terminal.CallSequence(), QLatin1String(c.calls));
    }
    // Neither refused write changed the table: all 24 alarm entries of 8 bytes stay zero.
    EXPECT_EQ(Table(TDeviceTable::Alarms), NewByteArray(192));
}

TEST_F(DeviceTableTest, AReadShowsTheSelectedEntryWithoutNulsInTheContent)
{
    // A delay of 200 reads back as 200, so the delay byte is not read as signed.
    PutEntryBytes(TDeviceTable::Alarms, 23, 0, {7, 30, 7, 200});
    TAlarmEntryRead alarm;
    ASSERT_TRUE(TAlarmSettings(terminal.Link()).Read(23, alarm));
    EXPECT_EQ(alarm.time, QTime(7, 30));
    EXPECT_EQ(alarm.cycle, 7);
    EXPECT_EQ(alarm.delay, 200);
    EXPECT_TRUE(alarm.problems.isEmpty());

    // Bytes 3 to 5 hold 9 yet raise no problem. The UTF-16 content A, NUL, B, NUL, NUL, C reads
    // back with its NULs dropped as "ABC".
    PutEntryBytes(TDeviceTable::Messages, 9, 0,
                  {0, 1, 2, 9, 9, 9, 15,  9, 4, 8, 30,  15, 9, 5, 17, 45, 0x02, 0x01,
                   0, 0, 0, 0, 0, 0, 'A', 0, 0, 0, 'B', 0,  0, 0, 0,  0,  'C',  0});
    TMessageEntryRead message;
    ASSERT_TRUE(TMessageSettings(terminal.Link()).Read(9, message));
    EXPECT_FALSE(message.enabled);
    EXPECT_EQ(message.type, 1);
    EXPECT_EQ(message.sound, 2);
    EXPECT_EQ(message.beginDate, QDate(2015, 9, 4));
    EXPECT_EQ(message.beginTime, QTime(8, 30));
    EXPECT_EQ(message.endDate, QDate(2015, 9, 5));
    EXPECT_EQ(message.endTime, QTime(17, 45));
    EXPECT_EQ(message.id, QStringLiteral("258"));
    EXPECT_EQ(message.content, QStringLiteral("ABC"));
    EXPECT_TRUE(message.problems.isEmpty());
}

TEST_F(DeviceTableTest, FieldsOutOfRangeAreNamedWithTheirRawValueAndLeftEmpty)
{
    // Hour 24 and cycle 8 are out of range. The whole time is left empty even though minute 30 is
    // valid.
    const TAlarmEntryRead alarm = TAlarmSettings::DecodeEntry({24, 30, 8, 0, 0, 0, 0, 0});
    EXPECT_FALSE(alarm.time);
    EXPECT_FALSE(alarm.cycle);
    ASSERT_EQ(alarm.problems.size(), 2);
    EXPECT_TRUE(alarm.problems[0].contains(QLatin1String("alarm hour read from the terminal is 24")));
    EXPECT_TRUE(alarm.problems[1].contains(QLatin1String("alarm cycle read from the terminal is 8")));

    ByteArray entry = NewByteArray(MessageRecordSize);
    // Type 3, sound 9, begin 8:60 on month 13, end 24:00 on 30 February. Each problem names its
    // raw value, and within begin and end the time problem comes before the date problem.
    const ByteArray bad = {1, 3, 9, 0, 0, 0, 15, 13, 1, 8, 60, 15, 2, 30, 24, 0};
    std::copy(bad.begin(), bad.end(), entry.begin());
    const TMessageEntryRead message = TMessageSettings(terminal.Link()).DecodeEntry(entry);
    EXPECT_TRUE(message.enabled);
    EXPECT_FALSE(message.type || message.sound || message.beginDate || message.beginTime || message.endDate ||
                 message.endTime);
    const QStringList expected = {QStringLiteral("message type read from the terminal is 3"),
                                  QStringLiteral("sound type read from the terminal is 9"),
                                  QStringLiteral("begin minute read from the terminal is 60"),
                                  QStringLiteral("begin date read from the terminal is 15 13 1"),
                                  QStringLiteral("end hour read from the terminal is 24"),
                                  QStringLiteral("end date read from the terminal is 15 2 30")};
    // The problems come in the order of the fields in the entry.
    ASSERT_EQ(message.problems.size(), expected.size()) << qPrintable(message.problems.join('\n'));
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(message.problems[i].contains(expected[i])) << qPrintable(message.problems[i]);
}

// A delay must be plain digits after trimming and within 0 to 255. A sign, letters or an empty
// text are refused.
TEST_F(DeviceTableTest, DelayContentAndIdThatDoNotFitAreRefusedBeforeAnythingIsSent)
{
    const struct
    {
        const char* text;
        bool ok;
    } delays[] = {{"0", true}, {" 255 ", true}, {"256", false}, {"-1", false},
                  {"", false}, {"5a", false},   {"+5", false}};
    for (const auto& d : delays) {
        int delay = -1;
        EXPECT_EQ(TAlarmSettings::ParseDelay(QLatin1String(d.text), delay), d.ok) << d.text;
    }

    const struct
    {
        QString id, content, problem;
    } messages[] = {
        {QStringLiteral("0"), QString(30, QLatin1Char('x')), QString()},
        {QStringLiteral("9223372036854775807"), QStringLiteral("  x  "), QString()},
        // Above the largest signed 8-byte number it would read back negative.
        {QStringLiteral("18446744073709551615"), QString(), QStringLiteral("ID must be a whole number")},
        {QStringLiteral("-1"), QString(), QStringLiteral("ID must be a whole number")},
        {QStringLiteral("0"), QString(31, QLatin1Char('x')),
         QStringLiteral("at most 30 characters (60 bytes)")},
        {QStringLiteral("12a"), QString(), QStringLiteral("ID must be a whole number")},
        {QStringLiteral(" "), QString(), QStringLiteral("ID must be a whole number")},
    };
    TMessageSettings settings(terminal.Link());
    for (const auto& m : messages) {
        TMessageEntry entry;
        entry.id = m.id;
        entry.content = m.content;
        const QString problem = settings.Check(entry);
        EXPECT_EQ(problem.isEmpty(), m.problem.isEmpty()) << qPrintable(problem);
        EXPECT_TRUE(problem.contains(m.problem)) << qPrintable(problem);
    }
    // Neither check reached the terminal: ParseDelay and Check work on the text alone.
    EXPECT_TRUE(terminal.Connection.Calls.empty());
}

} // namespace
