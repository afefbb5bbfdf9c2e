// The transfer line the payroll side reads.
#include "delivery/TransferLine.h"
#include "core/Environment.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

struct LineCase
{
    int siraNo;
    QString userId;
    QDateTime clock;
    QChar dateSeparator;
    QChar timeSeparator;
    QByteArray expected;
};

const QDateTime NewYearsEve(QDate(2014, 12, 31), QTime(23, 59, 7));

} // namespace

TEST(TransferLine, FormatsEveryFieldAsThePayrollSideExpects)
{
    // Numbers are zero-padded, never cut: the first field to three digits, the user to six, and
    // the third field, taken from the same sira number, to two; a minus sign stays in front of the
    // padding, so -3 gives -003.
    const LineCase cases[] = {
        {12, "5", NewYearsEve, u'/', u':', "012,000005,12,2014/12/31 23:59:07"},
        {12, "5", NewYearsEve, u'.', u':', "012,000005,12,2014.12.31 23:59:07"},
        {1, "123", QDateTime(QDate(2013, 5, 1), QTime(8, 30, 0)), u'/', u':',
         "001,000123,01,2013/05/01 08:30:00"},
        {1500, "1", NewYearsEve, u'/', u':', "1500,000001,1500,2014/12/31 23:59:07"},
        {7, "12345678", NewYearsEve, u'/', u':', "007,12345678,07,2014/12/31 23:59:07"},
        {-3, "-42", NewYearsEve, u'/', u':', "-003,-000042,-03,2014/12/31 23:59:07"},
        {0, "0", QDateTime(QDate(2000, 1, 2), QTime(0, 0, 0)), u'-', u'.',
         "000,000000,00,2000-01-02 00.00.00"},
    };
    for (const LineCase& c : cases) {
        TTransferLineWriter writer(c.dateSeparator, c.timeSeparator);
        writer.Append(c.siraNo, c.userId, c.clock);
        EXPECT_EQ(writer.Buffer(), c.expected + "\r\n") << c.expected.constData();

        // The slow path the conversion uses gives the same line.
        const qint64 userNo = c.userId.toLongLong();
        EXPECT_EQ(FormatTransferLine(c.siraNo, userNo,
                                     FormatRecordClock(c.clock, c.dateSeparator, c.timeSeparator)),
                  c.expected);
    }
}

TEST(TransferLine, RegionalSeparatorsComeFromTheLocale)
{
    TEnvironment::ResetForTesting();
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QChar trDate = TEnvironment::DateSeparator();
    const QChar trTime = TEnvironment::TimeSeparator();
    // The default locale goes back to C before any check, so a failing expectation cannot leave
    // Turkish in place for later tests.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(trDate, u'.');
    EXPECT_EQ(trTime, u':');
    EXPECT_EQ(TEnvironment::DateSeparator(), u'/');

    TTransferLineWriter writer(trDate, trTime);
    writer.Append(12, u"5", NewYearsEve);
    EXPECT_EQ(writer.Buffer(), "012,000005,12,2014.12.31 23:59:07\r\n");
}

TEST(TransferLine, UtcAndLocalClocksGiveTheCalendarDateOfQDate)
{
    // The terminal's wall time arrives as UTC and is split by hand; every day of the years a
    // terminal can hold (and some beyond) must read as QDate reads it.
    TTransferLineWriter writer(u'/', u':');
    qsizetype lines = 0;
    // The range spans the century years 2000 and 2100; the time comes from the date, so day 31 of
    // month 12 gives 07:48:28, and every field stays in range.
    for (QDate day(1999, 12, 25); day <= QDate(2101, 3, 5); day = day.addDays(1)) {
        const QTime time(day.day() % 24, day.month() * 4, 59 - day.day());
        const QDateTime clocks[] = {QDateTime(day, time, Qt::UTC), QDateTime(day, time, Qt::LocalTime)};
        for (const QDateTime& clock : clocks) {
            writer.Clear();
            writer.Append(1, u"1", clock);
            const QByteArray expected = "001,000001,01," + day.toString("yyyy/MM/dd").toLatin1() + ' ' +
                                        time.toString("hh:mm:ss").toLatin1() + "\r\n";
            if (writer.Buffer() != expected) {
                ADD_FAILURE() << writer.Buffer().constData() << " instead of " << expected.constData();
                // Stopping at the first wrong line keeps a broken split from reporting tens of
                // thousands of failures.
                return;
            }
            ++lines;
        }
    }
    // Each day gives two lines; 73 000 shows the loop covered about a century rather than stopping
    // early.
    EXPECT_GT(lines, 2 * 100 * 365);
}

TEST(TransferLine, UserIdThatIsNotADecimalNumberIsRefused)
{
    // Signs alone, spaces, fractions, hex, full-width digits and a number past the int range are
    // all refused, and a refused id leaves the buffer empty.
    for (const QString id : {"", "A12", "12 ", " 12", "1.5", "-", "99999999999", "0x1F", "１２"}) {
        EXPECT_FALSE(ParseUserNumber(id).has_value()) << id.toStdString();
        TTransferLineWriter writer(u'/', u':');
        EXPECT_THROW(writer.Append(1, id, NewYearsEve), ETransferLineError) << id.toStdString();
        EXPECT_TRUE(writer.Buffer().isEmpty());
    }
    EXPECT_EQ(ParseUserNumber(u"00042"), 42);
    EXPECT_EQ(ParseUserNumber(u"+7"), 7);
    EXPECT_EQ(ParseUserNumber(u"2147483647"), 2147483647);
    // Written as a subtraction because 2147483648 is no int literal; the accepted range is exactly
    // that of a 32-bit int.
    EXPECT_EQ(ParseUserNumber(u"-2147483648"), -2147483647 - 1);
    EXPECT_FALSE(ParseUserNumber(u"2147483648").has_value());
}
