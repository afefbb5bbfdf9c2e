// Terminal dates and the log requests built from them.
#include "device/TerminalDates.h"

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

// Each case pairs a date with the three bytes expected for it, or with no bytes when it must be
// refused. The table brackets both ends of the range: 1999-12-31 and 2256-01-01 lie just outside
// it, 2000-01-01 and 2255-12-31 just inside it, and a far date and a null QDate are added.
TEST(TerminalDates, DatesOutsideWhatTheBytesHoldAreRefusedNotWrapped)
{
    const struct
    {
        QDate date;
        ByteArray bytes; // empty: refused
    } cases[] = {
        {QDate(1999, 12, 31), {}}, {QDate(2000, 1, 1), {0, 1, 1}}, {QDate(2255, 12, 31), {255, 12, 31}},
        {QDate(2256, 1, 1), {}},   {QDate(2300, 6, 1), {}},        {QDate(), {}},
    };
    for (const auto& c : cases) {
        const QString name = c.date.toString(Qt::ISODate);
        // TerminalDateProblem gives empty text exactly for the dates the bytes can hold, so its
        // emptiness must match whether the case has bytes.
        EXPECT_EQ(TerminalDateProblem(c.date).isEmpty(), !c.bytes.empty()) << qPrintable(name);
        if (c.bytes.empty()) {
            EXPECT_TRUE(TerminalDateProblem(c.date).contains("2000-01-01 to 2255-12-31")) << qPrintable(name);
            EXPECT_THROW(TerminalDateBytes(c.date), EComponentError) << qPrintable(name);
            // A refused end date makes the whole log range refused, even though its start is
            // valid.
            EXPECT_THROW(LogDateRange(QDate(2015, 1, 1), c.date), EComponentError) << qPrintable(name);
            // The buffer is filled with 7s first, so any byte written before the throw would show
            // in the comparison below.
            ByteArray bytes(3, 7);
            EXPECT_THROW(PutTerminalDate(bytes, 0, c.date), EComponentError);
            EXPECT_EQ(bytes, ByteArray(3, 7)) << "nothing is written before the refusal";
        } else {
            EXPECT_EQ(TerminalDateBytes(c.date), c.bytes) << qPrintable(name);
            // Decoding the bytes gives back the same date, so the mapping runs both ways over the
            // whole range.
            EXPECT_EQ(GetTerminalDate(c.bytes, 0), c.date);
        }
    }
}

TEST(TerminalDates, TerminalDatesAndLogRequests)
{
    // The year is stored as its offset from 2000 in one byte: 2013 gives 13, 2050 gives 50, and
    // 2255 gives 255.
    EXPECT_EQ(TerminalDateBytes(QDate(2013, 1, 1)), ByteArray({13, 1, 1}));
    EXPECT_EQ(TerminalDateBytes(QDate(2050, 1, 1)), ByteArray({50, 1, 1}));
    EXPECT_EQ(TerminalDateBytes(QDate(2255, 12, 31)), ByteArray({255, 12, 31}));
    // A full transfer asks for the whole range the bytes can hold, with the start's three bytes
    // followed by the end's.
    EXPECT_EQ(TransferLogDateRange(), ByteArray({0, 1, 1, 255, 12, 31}));
    EXPECT_EQ(LogDateRange(QDate(2015, 9, 4), QDate(2015, 10, 4)), ByteArray({15, 9, 4, 15, 10, 4}));
    // The order given is kept: a start later than the end is encoded as it stands, not swapped.
    EXPECT_EQ(LogDateRange(QDate(2015, 10, 4), QDate(2015, 9, 4)), ByteArray({15, 10, 4, 15, 9, 4}));
    // Each flag becomes one byte, 1 for true and 0 for false, in argument order.
    EXPECT_EQ(LogSelector(true, true), ByteArray({1, 1}));
    EXPECT_EQ(LogSelector(false, false), ByteArray({0, 0}));
    EXPECT_EQ(LogSelector(false, true), ByteArray({0, 1}));

    // The bytes at offset 6 are 15, 9, 4, which decode to 2015-09-04. The bytes at offset 11 are
    // 16, 2, 30.
    const ByteArray message = {0, 0, 0, 0, 0, 0, 15, 9, 4, 8, 30, 16, 2, 30};
    EXPECT_EQ(GetTerminalDate(message, 6), QDate(2015, 9, 4));
    EXPECT_FALSE(GetTerminalDate(message, 11).isValid()); // 30 February
    // From offset 12 only two bytes remain, one short of a date.
    EXPECT_FALSE(GetTerminalDate(message, 12).isValid()); // runs past the end
    EXPECT_FALSE(GetTerminalDate(message, -1).isValid());
}

} // namespace
