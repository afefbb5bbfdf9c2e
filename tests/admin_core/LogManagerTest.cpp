// The log managers' terminal work over the in-process terminal: the request bytes, the rows and
// their texts, a refused read, the clear, and the proposed "From:" date.
#include "admin_core/LogManager.h"
#include "tests/admin_core/AdminTestSupport.h"

#include <gtest/gtest.h>

using Kavrin_Devices_TLB::ByteArray;

namespace {

// Parses the fixed "yyyy-MM-dd HH:mm:ss" text and then marks the result UTC, keeping the written
// date and time fields. The punches therefore come back in the rows exactly as typed, whatever
// zone the machine runs in.
QDateTime Clock(const QString& text)
{
    QDateTime clock = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    clock.setTimeSpec(Qt::UTC);
    return clock;
}

// Each case fixes what the read sends. The two selector bytes are newOnly and clearNew as 1 or 0.
// The six range bytes are year minus 2000, month and day for "From:" and then "To:". For example,
// 2015-09-04 to 2015-10-04 gives 15, 9, 4, 15, 10, 4.
TEST(LogManagerTest, SendsTheSelectorAndTheDateRange)
{
    struct TCase
    {
        bool newOnly, clearNew;
        QDate from, to;
        ByteArray selector, range;
    } cases[] = {
        {true, true, QDate(2015, 9, 4), QDate(2015, 10, 4), {1, 1}, {15, 9, 4, 15, 10, 4}},
        {false, false, QDate(2015, 9, 4), QDate(2015, 10, 4), {0, 0}, {15, 9, 4, 15, 10, 4}},
        // A "From:" after "To:" goes as it stands.
        {true, false, QDate(2050, 1, 1), QDate(2013, 1, 1), {1, 0}, {50, 1, 1, 13, 1, 1}},
    };
    for (const TCase& c : cases) {
        // Both log kinds take the same selector and range bytes; only the command differs, with
        // GLog sent as "get 13" and SLog as "get 12".
        for (TLogKind kind : {TLogKind::GLog, TLogKind::SLog}) {
            // A fresh terminal per case and kind keeps earlier requests out of SentTo, so exactly
            // one request is expected.
            TRecordedTerminal terminal;
            TLogRows rows(kind);
            ByteArray extraProperty = NewByteArray(2);
            ASSERT_TRUE(TLogManager(terminal.Link(), kind)
                            .Read(extraProperty, c.newOnly, c.clearNew, c.from, c.to, rows));
            const auto sent = terminal.Connection.SentTo(kind == TLogKind::GLog ? "get 13" : "get 12");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].extraProperty, c.selector);
            EXPECT_EQ(sent[0].extraData, c.range);
        }
    }
}

TEST(LogManagerTest, AttendanceRowsShowTheWindowsTexts)
{
    TRecordedTerminal terminal;
    // The third and fourth AddPunch arguments surface in the fourth and fifth columns. Kind 1
    // shows as "Clock in" and 3 as a plain number.
    ASSERT_TRUE(terminal.Model().AddPunch("7", Clock("2015-09-04 08:05:03"), 1, 3));
    ASSERT_TRUE(terminal.Model().AddPunch("12345678", Clock("2015-10-04 23:59:59"), 9, 0)); // 9 has no text
    const QStringList expected[] = {{"1", "1", "7", "Clock in", "3", "2015-09-04 08:05:03"},
                                    {"2", "1", "12345678", "", "0", "2015-10-04 23:59:59"}};
    // The rows object is kept across both reads. Count staying at 2 shows that a read replaces the
    // rows rather than appending to them.
    TLogRows rows;
    ByteArray extraProperty = NewByteArray(2);
    const TLogManager manager(terminal.Link(), TLogKind::GLog);
    // A second read starts "SN" at 1 again.
    for (int read = 0; read < 2; ++read) {
        // The range covers 2015-10-04 23:59:59, so a punch on the "To:" day counts up to its last
        // second.
        ASSERT_TRUE(manager.Read(extraProperty, false, false, QDate(2015, 9, 4), QDate(2015, 10, 4), rows));
        ASSERT_EQ(rows.Count(), 2);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < LogColumnCount; ++column)
                EXPECT_EQ(rows.CellText(row, column), expected[row][column]) << row << "," << column;
    }
}

TEST(LogManagerTest, ManagementRowsShowTheOperationText)
{
    TRecordedTerminal terminal;
    ByteArray zero = NewByteArray(2), none = NewByteArray(2);
    // Setting property 10 makes the model log one management row, which the read below must find.
    ASSERT_TRUE(
        terminal.Link().Connection->SetProperty(10, zero, *terminal.Link().Device, none)); // "Setup time"
    TLogRows rows(TLogKind::SLog);
    ByteArray extraProperty = NewByteArray(2);
    // The range straddles today because the test does not set the row's time itself.
    const QDate today = QDateTime::currentDateTime().date();
    ASSERT_TRUE(TLogManager(terminal.Link(), TLogKind::SLog)
                    .Read(extraProperty, false, false, today.addDays(-1), today.addDays(1), rows));
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.CellText(0, 3), "Setup time");
    EXPECT_EQ(rows.CellText(0, 4), "0");
}

TEST(LogManagerTest, ARefusedReadLeavesTheRowsAsTheyWere)
{
    TRecordedTerminal terminal;
    ASSERT_TRUE(terminal.Model().AddPunch("7", Clock("2015-09-04 08:05:03")));
    TLogRows rows;
    ByteArray extraProperty = NewByteArray(2);
    const TLogManager manager(terminal.Link(), TLogKind::GLog);
    ASSERT_TRUE(manager.Read(extraProperty, false, false, QDate(2015, 1, 1), QDate(2016, 1, 1), rows));
    // Refused makes the connection turn down "get 13". The second read fails, and the single row
    // from the first read must still be there.
    terminal.Terminal.Connection.Refused.insert("get 13");
    EXPECT_FALSE(manager.Read(extraProperty, false, false, QDate(2015, 1, 1), QDate(2016, 1, 1), rows));
    EXPECT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.CellText(0, 2), "7");
}

TEST(LogManagerTest, TheClearSendsZeroBytesInsideTheBusyBracket)
{
    TRecordedTerminal terminal;
    terminal.Model().Seed(3, 10);
    ByteArray extraProperty = NewByteArray(2);
    bool cleared = false;
    // Clear runs inside RunBusy, which brackets it with "set 16" before and after. The expected
    // sequence checks that the clear's "set 13" comes between them.
    ASSERT_TRUE(terminal.Link().RunBusy(
        extraProperty, [&] { cleared = TLogManager(terminal.Link(), TLogKind::GLog).Clear(extraProperty); },
        {}));
    EXPECT_TRUE(cleared);
    EXPECT_EQ(terminal.Terminal.CallSequence(), "set 16, set 13, set 16");
    const auto sent = terminal.Connection.SentTo("set 13");
    // The clear sends two zero extra-property bytes and six zero data bytes.
    EXPECT_EQ(sent[0].extraProperty, ByteArray(2, 0));
    EXPECT_EQ(sent[0].extraData, ByteArray(6, 0));
    EXPECT_EQ(terminal.Model().HistoryGLogCount(), 0);
}

TEST(LogManagerTest, FromIsOneCalendarMonthBack)
{
    // Each pair is a "now" date and the "From:" date one calendar month back. A day missing from
    // the shorter month falls to that month's last day: 2024-03-31 gives 2024-02-29 in a leap
    // year, and 2023-03-31 gives 2023-02-28. January goes back to December of the year before.
    const std::pair<QDate, QDate> cases[] = {{QDate(2024, 3, 31), QDate(2024, 2, 29)},
                                             {QDate(2023, 3, 31), QDate(2023, 2, 28)},
                                             {QDate(2015, 10, 4), QDate(2015, 9, 4)},
                                             {QDate(2016, 1, 15), QDate(2015, 12, 15)}};
    for (const auto& [now, from] : cases)
        EXPECT_EQ(LogFromDate(QDateTime(now, QTime(10, 0))).date(), from) << now.toString().toStdString();
}

} // namespace
