// The system settings window driven through its buttons, on the in-process terminal.
#include "admin/SystemFrm.h"
#include "tests/admin/AdminFormTestSupport.h"
#include "tests/admin_core/AdminTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>

#include <memory>

namespace {

class SystemFormTest : public AdminFormTest
{
protected:
    void SetUp() override
    {
        AdminFormTest::SetUp();
        // Each test gets a new window attached to the recorded terminal.
        form = std::make_unique<TSystemForm>(nullptr);
        form->SetLinkForTesting(terminal.Link());
        form->show();
    }

    TRecordedTerminal terminal;
    std::unique_ptr<TSystemForm> form;
};

TEST_F(SystemFormTest, LayoutTexts)
{
    EXPECT_EQ(form->windowTitle(), "System Settings");
    QStringList groups, labels;
    for (auto* group : form->findChildren<QGroupBox*>())
        groups << group->title();
    for (auto* label : form->findChildren<QLabel*>())
        labels << label->text();
    for (const char* group :
         {"System Parameters Setting", "Timer Settings", "Timer Off Settings",
          "Device Record Information Settings", "Title Settings", "Device Information", "Upload Sound"})
        EXPECT_TRUE(groups.contains(group)) << group;
    for (const char* label :
         {"Parmeters:", "Value:", "Time:", "Type:", "SN:", "User Count:", "Manager Count:", "FP Count:",
          "Card Count:", "PWD Count:", "SLog Count:", "GLog Count:", "History SLog Count:",
          "History GLog Count:", "Welcome Title:", "Standby Title:", "FirmwareVersion:", "Model:"})
        EXPECT_TRUE(labels.contains(label)) << label;
    // The parameter combo lists 32 entries. Its entry 26 is the IP address, as the tests below
    // show.
    EXPECT_EQ(form->cbbParam->count(), 32);
    // Device numbers are listed from 1, so index 11 shows "12".
    EXPECT_EQ(form->cbbDN->itemText(11), "12");
    EXPECT_EQ(form->cbbPowerType->itemText(0), "Shutdown");
    EXPECT_EQ(form->cbbSoundType->itemText(1), "User Defined 2");
    EXPECT_EQ(form->btnSetTime->text(), "Synchronize the device time");
    EXPECT_EQ(form->btnReset->text(), "Device Init");
    EXPECT_EQ(form->btnGetMacAddress->text(), "Get MAC Address");
    EXPECT_EQ(form->chkPowerTimeOff->text(), "Enable");
}

TEST_F(SystemFormTest, EveryReadFillsItsControlsAndEveryWriteSaysSo)
{
    terminal.Model().Seed(3, 7);
    // Overrides the reply to "get 10" with fixed time bytes.
    terminal.Connection.Replies["get 10"] = {15, 9, 4, 8, 5, 3};

    form->cbbParam->setCurrentIndex(26);
    EXPECT_TRUE(Click(form->btnParamValueGet).isEmpty());
    EXPECT_EQ(form->edtParamValue->text(), "127.0.0.1");
    form->edtParamValue->setText("127.1.2.3");
    EXPECT_EQ(Click(form->btnParamValueSet, {Ok}), QStringList{"System Parameters Set: Success"});
    form->edtParamValue->clear();
    Click(form->btnParamValueGet);
    EXPECT_EQ(form->edtParamValue->text(), "127.1.2.3");

    Click(form->btnGetTime);
    // The reply bytes 15, 9, 4, 8, 5, 3 are shown as year 2000+15, month 9, day 4, then 8-5-3 for
    // the time.
    EXPECT_EQ(form->edtTime->text(), "2015-9-4 8-5-3");
    EXPECT_EQ(Click(form->btnSetTime, {Ok}), QStringList{"Synchronize the device time: Success"});

    Click(form->btnSystemGet);
    EXPECT_EQ(form->edtUserCount->text(), "3");
    // Seed(3, 7) gives three users and seven history general log records.
    EXPECT_EQ(form->edtHisGLogCount->text(), "7");

    // The surrounding spaces are dropped. The title reads back as "Hoş geldiniz".
    form->edtWelcome->setText(" Hoş geldiniz ");
    EXPECT_EQ(Click(form->btnSetWelcome, {Ok}), QStringList{"Set welcome title: success"});
    form->edtStandby->setText("Bekleme");
    EXPECT_EQ(Click(form->btnSetStandby, {Ok}), QStringList{"Set standby title: success"});
    form->edtWelcome->clear();
    form->edtStandby->clear();
    Click(form->btnGetWelcome);
    Click(form->btnGetStandby);
    EXPECT_EQ(form->edtWelcome->text(), "Hoş geldiniz");
    EXPECT_EQ(form->edtStandby->text(), "Bekleme");
    Click(form->btnGetModel);
    Click(form->btnGetFirmwareVersion);
    EXPECT_EQ(form->edtModel->text(), "TQC5080");
    EXPECT_FALSE(form->edtFirmwareVersion->text().isEmpty());
    EXPECT_TRUE(Click(form->btnGetMacAddress, {Ok}).at(0).startsWith("MAC:"));

    // Index 11 selects device number 12.
    form->cbbDN->setCurrentIndex(11);
    form->dtpPowerTime->setTime(QTime(22, 45));
    form->chkPowerTimeOff->setChecked(true);
    EXPECT_EQ(Click(form->btnPowerSet, {Ok}), QStringList{"Set power time: Success"});
    // The time and check box are changed before reading so that the read must restore 22:45 and
    // the enabled state.
    form->dtpPowerTime->setTime(QTime(1, 1));
    form->chkPowerTimeOff->setChecked(false);
    Click(form->btnPowerGet);
    EXPECT_EQ(form->dtpPowerTime->time(), QTime(22, 45));
    EXPECT_TRUE(form->chkPowerTimeOff->isChecked());

    terminal.Terminal.ClearCalls();
    EXPECT_EQ(Click(form->btnReset, {No}).size(), 1);
    EXPECT_EQ(terminal.Terminal.CallSequence(), "");
    // The reset asks first: No sends nothing. Yes sends "set 7" inside the busy/idle bracket and
    // empties the users.
    EXPECT_EQ(Click(form->btnReset, {Yes, Ok}).last(), "reset device: Success");
    EXPECT_EQ(terminal.Terminal.CallSequence(), "set 16, set 7, set 16");
    EXPECT_EQ(terminal.Model().UserCount(), 0);
}

TEST_F(SystemFormTest, EveryRefusalHasItsMessage)
{
    struct TCase
    {
        // A pointer to the button member lets one table cover every button.
        QPushButton* TSystemForm::*button;
        const char* refused;
        const char* message;
        bool asks;
    } cases[] = {
        {&TSystemForm::btnParamValueGet, "get 26", "System Parameters get: Fail", false},
        {&TSystemForm::btnParamValueSet, "set 26", "System Parameters Set: Fail", false},
        {&TSystemForm::btnGetTime, "get 10", "Get the device time: Fail", false},
        {&TSystemForm::btnSetTime, "set 10", "Synchronize the device time: Fail", false},
        {&TSystemForm::btnPowerGet, "get 21", "Get power time: Fail", false},
        {&TSystemForm::btnPowerSet, "get 21", "Get power time: Fail", false},
        {&TSystemForm::btnPowerSet, "set 21", "Set power time: Fail", false},
        {&TSystemForm::btnSystemGet, "get 8", "System Parameters get: Fail", false},
        {&TSystemForm::btnGetWelcome, "get 5", "Get Welcome title: Fail", false},
        {&TSystemForm::btnSetWelcome, "set 5", "Set welcome title: Fail", false},
        {&TSystemForm::btnGetStandby, "get 6", "Get standby title: Fail", false},
        {&TSystemForm::btnSetStandby, "set 6", "Set standby title: Fail", false},
        {&TSystemForm::btnGetFirmwareVersion, "get 0", "Get Firmwar eVersion: Fail", false},
        {&TSystemForm::btnGetModel, "get 25", "Get Model: Fail", false},
        {&TSystemForm::btnGetMacAddress, "get 22", "Get MAC: Fail", false},
        {&TSystemForm::btnReset, "set 7", "reset device: Fail", true},
    };
    form->edtParamValue->setText("1");
    for (const TCase& c : cases) {
        auto& refused = terminal.Terminal.Connection.Refused;
        // Replaces the refused set each time, so only this case's call fails.
        refused = {c.refused};
        // Joins the three edits so that any text a refused call writes would show up as a change.
        const QString before = form->edtParamValue->text() + form->edtTime->text() + form->edtModel->text();
        const QStringList shown =
            c.asks ? Click(form.get()->*c.button, {Yes, Ok}) : Click(form.get()->*c.button, {Ok});
        EXPECT_EQ(shown.last(), c.message) << c.refused;
        EXPECT_EQ(form->edtParamValue->text() + form->edtTime->text() + form->edtModel->text(), before);
    }
}

TEST_F(SystemFormTest, ParameterValuesOfEachKindAreCheckedBeforeAnythingIsSent)
{
    const struct
    {
        int parameter;
        const char* value;
        const char* refusal; // nullptr: written, and read back as typed
    } cases[] = {
        {3, "1.2.3.4", "Volume Size must be a whole number from 0 to 2147483647."},
        {3, "2147483648", "Volume Size must be a whole number from 0 to 2147483647."},
        {3, "-1", "Volume Size must be a whole number from 0 to 2147483647."},
        {3, "abc", "Volume Size must be a whole number from 0 to 2147483647."},
        {3, "2147483647", nullptr},
        {21, "256", "Device ID must be a whole number from 1 to 255."},
        {21, "0", "Device ID must be a whole number from 1 to 255."},
        {25, "1000000", "Device Password must be a whole number from 0 to 999999."},
        {25, "999999", nullptr},
        {26, "127.0.0.256", "IP Address must be an address such as 192.168.1.10"},
        {29, "127.0.0", "Server IP Address must be an address such as 192.168.1.10"},
        {26, "127.0.0.9", nullptr},
    };
    // Each value is checked against the range of its parameter. A refused value must send nothing
    // at all.
    for (const auto& c : cases) {
        terminal.Terminal.ClearCalls();
        form->cbbParam->setCurrentIndex(c.parameter);
        form->edtParamValue->setText(c.value);
        const QStringList shown = Click(form->btnParamValueSet, {Ok});
        ASSERT_EQ(shown.size(), 1) << c.value;
        if (c.refusal) {
            EXPECT_TRUE(shown[0].startsWith(c.refusal)) << shown[0].toStdString();
            EXPECT_EQ(terminal.Terminal.CallSequence(), "") << c.value << ": nothing is sent";
            continue;
        }
        EXPECT_EQ(shown[0], "System Parameters Set: Success") << c.value;
        form->edtParamValue->clear();
        Click(form->btnParamValueGet);
        // An accepted value is read back after clearing the edit, to show the value reached the
        // terminal.
        EXPECT_EQ(form->edtParamValue->text(), c.value);
    }
    EXPECT_EQ(TDialogs::ShownForTesting().last().caption, "System Settings")
        << "boxes carry the window's caption";
}

TEST_F(SystemFormTest, TitlesOverTheTerminalsLimitAreRefusedNamingIt)
{
    const struct
    {
        QLineEdit* TSystemForm::*edit;
        QPushButton* TSystemForm::*button;
        const char* what;
    } titles[] = {{&TSystemForm::edtWelcome, &TSystemForm::btnSetWelcome, "welcome title"},
                  {&TSystemForm::edtStandby, &TSystemForm::btnSetStandby, "standby title"}};
    for (const auto& t : titles) {
        terminal.Terminal.ClearCalls();
        (form.get()->*t.edit)->setText(" " + QString(33, QLatin1Char('x')) + " ");
        const QStringList shown = Click(form.get()->*t.button, {Ok});
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0],
                  QStringLiteral("The %1 has 33 characters; the terminal keeps at most 32. Nothing was sent.")
                      .arg(t.what));
        EXPECT_EQ(terminal.Terminal.CallSequence(), "");
        (form.get()->*t.edit)->setText(QString(32, QLatin1Char('y')));
        EXPECT_TRUE(Click(form.get()->*t.button, {Ok}).at(0).endsWith("title: success"));
    }
}

TEST_F(SystemFormTest, FocusStaysOnTheButtonThatWasUsed)
{
    form->activateWindow();
    // Focus is checked only once the window is active, because focusWidget reports nothing for an
    // inactive window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    for (QPushButton* button : {form->btnGetModel, form->btnParamValueGet, form->btnSystemGet}) {
        button->setFocus();
        Click(button);
        EXPECT_EQ(QApplication::focusWidget(), button) << button->text().toStdString();
    }
    // A read must not leave its filled edit with selected text.
    EXPECT_FALSE(form->edtParamValue->hasSelectedText());
}

TEST_F(SystemFormTest, ATimerOffEntryThatIsNoTimeIsNamedAndChangesNothing)
{
    Kavrin_Devices_TLB::ByteArray table(96, 0);
    table[48 + 4 * 2] = 24; // SN 3: hour 24, minute 61
    table[48 + 4 * 2 + 1] = 61;
    // Only the entry for SN 3 is set to an impossible time. The rest of the reply is zeros.
    terminal.Connection.Replies["get 21"] = table;
    form->cbbDN->setCurrentIndex(2);
    // A known time that the check below must find unchanged.
    form->dtpPowerTime->setTime(QTime(6, 30));
    const QStringList shown = Click(form->btnPowerGet, {Ok});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("SN 3") && shown[0].contains("hour 24") && shown[0].contains("minute 61"))
        << shown[0].toStdString();
    // The invalid entry leaves the time picker as it was.
    EXPECT_EQ(form->dtpPowerTime->time(), QTime(6, 30));
}

TEST_F(SystemFormTest, SoundUploadOnlyOverUsbAndOnlyACheckedFile)
{
    // The connection of "Open Device" is never USB: no file dialog opens.
    EXPECT_EQ(Click(form->btnUploadSoundType, {Ok}),
              QStringList{"Upload Sound Only Supports USB Communication"});

    // After this change the button goes on to the file dialog instead of refusing.
    terminal.Terminal.Device->CommunicationType = 2;
    QTemporaryDir dir;
    const auto write = [&dir](const char* name, const Kavrin_Devices_TLB::ByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return file.fileName();
    };
    TWaveShape good;
    good.dataSize = 70000;
    good.chunkBeforeData = "LIST";
    good.chunkBeforeDataSize = 30;
    const auto goodBytes = MakeWave(good);
    TWaveShape stereo;
    stereo.channels = 2;

    // Each queued name answers the next open-file dialog. An empty name stands for cancelling.
    TDialogs::QueueFileName(QString()); // cancelled: nothing sent, nothing shown
    EXPECT_TRUE(Click(form->btnUploadSoundType).isEmpty());
    TDialogs::QueueFileName(write("stereo.wav", MakeWave(stereo)));
    EXPECT_EQ(Click(form->btnUploadSoundType, {Ok}), QStringList{"Channels is not Mono"});
    TDialogs::QueueFileName(dir.filePath("missing.wav"));
    EXPECT_TRUE(Click(form->btnUploadSoundType, {Ok}).at(0).contains("missing.wav"));
    // None of the failed attempts sent "set 27".
    EXPECT_TRUE(terminal.Connection.SentTo("set 27").empty());

    form->cbbSoundType->setCurrentIndex(0);
    TDialogs::QueueFileName(write("good.wav", goodBytes));
    EXPECT_EQ(Click(form->btnUploadSoundType, {Ok}), QStringList{"upload sound success"});
    // The offset is 74: an 8-byte header and a 30-byte body of the extra "LIST" chunk, after the
    // 36 bytes before it.
    EXPECT_EQ(form->WaveDataOffset, 36 + 8 + 30);
    const auto& shown = TDialogs::ShownForTesting();
    // The box before the success box is the open-file dialog with its WAV filter.
    EXPECT_EQ(shown.at(shown.size() - 2).kind, "open");
    EXPECT_EQ(shown.at(shown.size() - 2).text, "WAV (*.wav)");
    // The terminal stores the file from 4 bytes past that offset to its end.
    EXPECT_EQ(terminal.Model().Sound(8),
              Kavrin_Devices_TLB::ByteArray(goodBytes.begin() + form->WaveDataOffset + 4, goodBytes.end()));

    // With "set 27" refused, a good file reports failure.
    terminal.Terminal.Connection.Refused = {"set 27"};
    TDialogs::QueueFileName(write("good.wav", goodBytes));
    EXPECT_EQ(Click(form->btnUploadSoundType, {Ok}), QStringList{"upload sound fail"});
}

} // namespace
