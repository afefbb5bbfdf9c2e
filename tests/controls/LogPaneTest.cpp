// The log pane: what it keeps, and that it follows the last line.
#include "controls/LogPane.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Empty lines are kept as lines of their own, Text joins the lines with "\n" and no trailing
// break, and an index past either end gives an empty string.
TEST(LogPaneTest, KeepsLinesInOrderIncludingEmptyOnes)
{
    TLogPane pane;
    EXPECT_EQ(pane.LineCount(), 0);
    EXPECT_EQ(pane.Text(), "");
    pane.AddLine("001,000123,01,2013/05/01 08:30:00");
    pane.AddLine("");
    pane.AddLines({QString::fromUtf8("satır ü"), "last"});
    EXPECT_EQ(pane.LineCount(), 4);
    EXPECT_EQ(pane.Line(0), "001,000123,01,2013/05/01 08:30:00");
    EXPECT_EQ(pane.Line(1), "");
    EXPECT_EQ(pane.Line(2), QString::fromUtf8("satır ü"));
    EXPECT_EQ(pane.Line(3), "last");
    EXPECT_EQ(pane.Line(4), "");
    EXPECT_EQ(pane.Line(-1), "");
    EXPECT_EQ(pane.Text(), QString::fromUtf8("001,000123,01,2013/05/01 08:30:00\n\nsatır ü\nlast"));
    // After Clear the pane counts from zero again, and a new line is its whole text.
    pane.Clear();
    EXPECT_EQ(pane.LineCount(), 0);
    EXPECT_EQ(pane.Text(), "");
    pane.AddLine("again");
    EXPECT_EQ(pane.Text(), "again");
}

TEST(LogPaneTest, LongLinesAndReuseAfterClear)
{
    TLogPane pane;
    const QString medium(300, QChar(u'ş'));
    // The two rounds check that Clear leaves the pane ready to take the same load again, very long
    // lines included.
    const QString huge(1500000, 'x'); // longer than a storage block
    for (int round = 0; round < 2; ++round) {
        pane.Clear();
        for (int i = 0; i < 40000; ++i)
            pane.AddLine(QString("%1,000123,01,2013/05/01 08:30:00").arg(i));
        pane.AddLine(medium);
        pane.AddLine(huge);
        pane.AddLine("after");
        ASSERT_EQ(pane.LineCount(), 40003);
        EXPECT_EQ(pane.Line(0), "0,000123,01,2013/05/01 08:30:00");
        EXPECT_EQ(pane.Line(39999), "39999,000123,01,2013/05/01 08:30:00");
        EXPECT_EQ(pane.Line(40000), medium);
        EXPECT_EQ(pane.Line(40001), huge);
        EXPECT_EQ(pane.Line(40002), "after");
    }
}

// The 1200 lines outgrow the 200-pixel-high view, so the scroll bar shows; its maximum above 1000
// at the bottom position means the view went down to the last line, and after Clear the maximum
// drops back to 0.
TEST(LogPaneTest, ManyLinesStayAddressableAndTheViewFollowsTheEnd)
{
    TLogPane pane;
    pane.resize(300, 200);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QStringList batch;
    for (int i = 0; i < 1000; ++i)
        batch << QString::number(i);
    for (int i = 0; i < 200; ++i)
        pane.AddLine(QString("line %1").arg(i));
    pane.AddLines(batch);
    EXPECT_EQ(pane.LineCount(), 1200);
    EXPECT_EQ(pane.Line(199), "line 199");
    EXPECT_EQ(pane.Line(1199), "999");
    QScrollBar* bar = pane.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    // Scroll bar range and position update after the lines are added, so the test waits for them
    // instead of reading them at once.
    EXPECT_TRUE(
        QTest::qWaitFor([bar] { return bar->maximum() > 1000 && bar->value() == bar->maximum(); }, 2000));
    pane.Clear();
    EXPECT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() == 0; }, 2000));
}

} // namespace
