// The alarm and message windows driven by their buttons over an in-process terminal: the busy
// bracket around each press, the boxes, and input refused before anything is sent.
#include "admin/AlarmFrm.h"
#include "admin/MessageFrm.h"
#include "controls/Dialogs.h"
#include "tests/support/DialogSeamTest.h"
#include "tests/support/ModelLink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh in-process terminal whose link is handed to the forms, so recorded calls
// and stored slots never carry over between tests.
class AlarmMessageFormTest : public DialogSeamTest
{
protected:
    // Clicks and returns the texts of the boxes it showed (each answered with OK).
    QStringList Click(QPushButton* button, int boxes)
    {
        // Recorded calls and shown boxes are cleared first, so CallSequence and the returned texts
        // cover this press alone.
        terminal.ClearCalls();
        TDialogs::ClearForTesting();
        // One OK is queued for each box the press is expected to show.
        for (int i = 0; i < boxes; ++i)
            TDialogs::QueueAnswer(TDialogs::Button::Ok);
        button->click();
        QStringList texts;
        for (const TDialogs::Shown& shown : TDialogs::ShownForTesting())
            texts << shown.text;
        return texts;
    }

    TModelTerminal terminal;
};

TEST_F(AlarmMessageFormTest, AlarmSetAndGetRunInsideTheBusyBracket)
{
    TAlarmForm form(nullptr);
    form.SetLinkForTesting(terminal.Link());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Alarm Settings"));
    form.cbbAlarmDN->setCurrentIndex(23);
    form.dtpAlarmTime->setTime(QTime(7, 30));
    form.cbbAlarmCycle->setCurrentIndex(7);
    form.edtAlarmDelay->setText(QStringLiteral("5"));
    EXPECT_EQ(Click(form.btnAlarmSet, 1), QStringList{QStringLiteral("Set alarm: Success")});
    // Setting reads the alarm record ("get 2") before writing it back ("set 2"), and both lie
    // between the two "set 16" calls.
    EXPECT_EQ(terminal.CallSequence(), QStringLiteral("set 16, get 2, set 2, set 16"));

    // The fields are moved off the values just set, so the checks after Get show the values came
    // back from the terminal and were not left over in the form.
    form.dtpAlarmTime->setTime(QTime(0, 0));
    form.cbbAlarmCycle->setCurrentIndex(0);
    form.edtAlarmDelay->setText(QStringLiteral("0"));
    EXPECT_TRUE(Click(form.btnAlarmGet, 0).isEmpty());
    EXPECT_EQ(terminal.CallSequence(), QStringLiteral("set 16, get 2, set 16"));
    EXPECT_EQ(form.dtpAlarmTime->time(), QTime(7, 30));
    // Cycle index 7, set above, reads back as "Saturday".
    EXPECT_EQ(form.cbbAlarmCycle->currentText(), QStringLiteral("Saturday"));
    EXPECT_EQ(form.edtAlarmDelay->text(), QStringLiteral("5"));

    // With the read refused, the set stops at its first step: no "set 2" is sent, yet the closing
    // "set 16" still is.
    terminal.Connection.Refused = {QStringLiteral("get 2")};
    EXPECT_EQ(Click(form.btnAlarmSet, 1), QStringList{QStringLiteral("Get alarm: Fail")});
    EXPECT_EQ(terminal.CallSequence(), QStringLiteral("set 16, get 2, set 16"));
}

TEST_F(AlarmMessageFormTest, InputThatDoesNotFitIsRefusedWithABoxBeforeTheTerminalHearsOfIt)
{
    TAlarmForm alarm(nullptr);
    alarm.SetLinkForTesting(terminal.Link());
    // 256 is one past the largest delay the box allows.
    alarm.edtAlarmDelay->setText(QStringLiteral("256"));
    EXPECT_EQ(Click(alarm.btnAlarmSet, 1),
              QStringList{QStringLiteral("Delay must be a whole number from 0 to 255.")});
    EXPECT_TRUE(terminal.Connection.Calls.empty());

    TMessageForm message(nullptr);
    message.SetLinkForTesting(terminal.Link());
    // 31 characters, one over the limit of 30 that the box gives as 60 bytes.
    message.edtContent->setText(QString(31, QLatin1Char('m')));
    EXPECT_EQ(Click(message.btnPowerSet, 1),
              QStringList{QStringLiteral("Content may be at most 30 characters (60 bytes).")});
    message.edtContent->clear();
    // A digit followed by a letter is refused as not a whole number.
    message.edtMessageID->setText(QStringLiteral("1x"));
    EXPECT_EQ(Click(message.btnPowerSet, 1),
              QStringList{QStringLiteral("ID must be a whole number from 0 to 9223372036854775807.")});
    // This is the largest unsigned 64-bit value, above the signed maximum in the box, so it is
    // refused as out of range rather than wrapped.
    message.edtMessageID->setText(QStringLiteral("18446744073709551615"));
    EXPECT_EQ(Click(message.btnPowerSet, 1),
              QStringList{QStringLiteral("ID must be a whole number from 0 to 9223372036854775807.")});
    EXPECT_TRUE(terminal.Connection.Calls.empty());
}

TEST_F(AlarmMessageFormTest, MessageWindowOpensOnTodayAndWritesWhatGetReadsBack)
{
    TMessageForm form(nullptr);
    form.SetLinkForTesting(terminal.Link());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Message Settings"));
    // A new window opens with the end date one day after the begin date and the end time at 23:59.
    EXPECT_EQ(form.dtpEndDate->date(), form.dtpBeginDate->date().addDays(1));
    EXPECT_EQ(form.dtpEndTime->time(), QTime(23, 59));
    form.cbbDN->setCurrentIndex(9);
    form.chkEnable->setChecked(true);
    form.cbbMessageType->setCurrentIndex(1);
    form.cbbSoundType->setCurrentIndex(2);
    form.dtpBeginDate->setDate(QDate(2015, 9, 4));
    form.dtpBeginTime->setTime(QTime(8, 30));
    form.edtMessageID->setText(QStringLiteral("77"));
    form.edtContent->setText(QStringLiteral("Toplantı 14:00"));
    EXPECT_EQ(Click(form.btnPowerSet, 1), QStringList{QStringLiteral("Set message: Success")});
    // The message slot is read ("get 15") and then written ("set 15") inside the "set 16" pair,
    // the same shape as the alarm.
    EXPECT_EQ(terminal.CallSequence(), QStringLiteral("set 16, get 15, set 15, set 16"));

    // A second window on the same terminal proves the values are read back from the terminal and
    // not taken from the first window's fields.
    TMessageForm again(nullptr);
    again.SetLinkForTesting(terminal.Link());
    // Index 9 picks the same slot the first window wrote.
    again.cbbDN->setCurrentIndex(9);
    EXPECT_TRUE(Click(again.btnPowerGet, 0).isEmpty());
    EXPECT_TRUE(again.chkEnable->isChecked());
    EXPECT_EQ(again.cbbMessageType->currentText(), QStringLiteral("User"));
    EXPECT_EQ(again.cbbSoundType->currentText(), QStringLiteral("User Defined 2"));
    EXPECT_EQ(again.dtpBeginDate->date(), QDate(2015, 9, 4));
    EXPECT_EQ(again.dtpBeginTime->time(), QTime(8, 30));
    EXPECT_EQ(again.edtMessageID->text(), QStringLiteral("77"));
    EXPECT_EQ(again.edtContent->text(), QStringLiteral("Toplantı 14:00"));
}

TEST_F(AlarmMessageFormTest, AnEmptySlotIsOneBoxNamingEveryFieldItCouldNotShow)
{
    TMessageForm form(nullptr);
    form.SetLinkForTesting(terminal.Link());
    form.dtpBeginDate->setDate(QDate(2020, 2, 2));
    // Nothing was ever written to this slot, so Get shows a single box listing the fields it could
    // not show instead of one box per field.
    const QStringList shown = Click(form.btnPowerGet, 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("begin date")) &&
                shown[0].contains(QStringLiteral("end date")))
        << shown[0].toStdString();
    // The begin date keeps the value the test put in, so a failed read leaves the field as it was.
    EXPECT_EQ(form.dtpBeginDate->date(), QDate(2020, 2, 2));
    EXPECT_EQ(TDialogs::ShownForTesting().first().caption, QStringLiteral("Message Settings"));
}

} // namespace
