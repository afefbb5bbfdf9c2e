// Reaching the administration windows from the main window: the panels appear only with the
// hand-added yonetim=1, and "Open Device" on a reader-sim reader leads into working windows.
#include "admin/AlarmFrm.h"
#include "admin/EnrollFrm.h"
#include "admin/GLogFrm.h"
#include "admin/LogRecordModel.h"
#include "admin/MessageFrm.h"
#include "admin/SLogFrm.h"
#include "admin/SystemFrm.h"
#include "controls/LogPane.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/support/SimProcess.h"

#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

class AdminReachTest : public ShellTest
{
protected:
    void AddYonetim()
    {
        QFile file(IniName());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("[OPTIONS]\nyonetim=1\n");
    }
};

TEST_F(AdminReachTest, YonetimShowsThePanelsInBothEditions)
{
    SaveReaders({MakeReader(1, "127.0.0.1")});
    for (bool yonetim : {false, true}) {
        if (yonetim)
            AddYonetim();
        for (TEdition edition : {TEdition::Orvelo, TEdition::Velmor}) {
            auto form = MakeForm(edition);
            for (QWidget* widget :
                 {static_cast<QWidget*>(form->Panel13), static_cast<QWidget*>(form->Panel12),
                  static_cast<QWidget*>(form->Panel14), static_cast<QWidget*>(form->btnRealTime)})
                EXPECT_EQ(widget->isVisible(), yonetim);
            form->SaveSettings();
        }
    }
    EXPECT_TRUE(TSettingsFile(IniName(), Folder()).Load().yonetim) << "saving keeps the hand-added key";
}

TEST_F(AdminReachTest, OpenDeviceThenTheWindowsWorkOnReaderSim)
{
    const auto sim = StartSim({"--users", "3", "--records", "40"});
    ASSERT_FALSE(HasFailure());
    SaveReaders({LocalReader(sim->Port())});
    AddYonetim();
    auto form = MakeForm();
    ASSERT_TRUE(form->btnOpen->isVisible());
    QTest::mouseClick(form->btnOpen, Qt::LeftButton);
    ASSERT_TRUE(form->btnGLog->isEnabled());

    int listed = -1;
    WhenModal<TGLogForm>([&listed](TGLogForm& window) {
        window.dtpFromDate->setDate(QDate(2000, 1, 1));
        window.dtpToDate->setDate(QDate(2100, 1, 1));
        QTest::mouseClick(window.btnDownloadAll, Qt::LeftButton);
        listed = window.Records().rowCount();
        window.close();
    });
    QTest::mouseClick(form->btnGLog, Qt::LeftButton);
    EXPECT_EQ(listed, 40);
    EXPECT_TRUE(GLogForm.isNull()) << "the window is destroyed when it closes";

    QString model;
    WhenModal<TSystemForm>([&model](TSystemForm& window) {
        QTest::mouseClick(window.btnGetModel, Qt::LeftButton);
        model = window.edtModel->text();
        window.close();
    });
    QTest::mouseClick(form->btnSysSettings, Qt::LeftButton);
    EXPECT_EQ(model, "TQC5080");

    QTest::mouseClick(form->btnClose, Qt::LeftButton);
    EXPECT_FALSE(form->btnGLog->isEnabled());
}

// A window on the current terminal, not shown modally, and the button a test presses in it.
template <class TForm, auto Button>
std::unique_ptr<TAdminForm> MakeWindow(QWidget* owner, QPushButton*& button)
{
    auto window = std::make_unique<TForm>(owner);
    button = window.get()->*Button;
    return window;
}

// One window of each kind on a reader-sim that is stopped while the window is open: the first
// press says the connection was lost and how to connect again, the main window shows the device
// closed, and a later press says the same instead of "not open".
TEST_F(AdminReachTest, ALostConnectionSaysWhatToDoAndTheMainWindowFollows)
{
    const struct
    {
        const char* window;
        std::unique_ptr<TAdminForm> (*make)(QWidget* owner, QPushButton*& button);
    } windows[] = {
        {"System Settings", MakeWindow<TSystemForm, &TSystemForm::btnGetModel>},
        {"Alarm Settings", MakeWindow<TAlarmForm, &TAlarmForm::btnAlarmGet>},
        {"Message Settings", MakeWindow<TMessageForm, &TMessageForm::btnPowerGet>},
        {"GLog Manager", MakeWindow<TGLogForm, &TLogForm::btnDownloadAll>},
        {"SLog Manager", MakeWindow<TSLogForm, &TLogForm::btnDownloadAll>},
        {"EnrollForm", MakeWindow<TEnrollForm, &TEnrollForm::btnGetAllEnrollInfo>},
    };
    AddYonetim();
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        const auto sim = StartSim();
        ASSERT_FALSE(HasFailure());
        SaveReaders({LocalReader(sim->Port())});
        auto form = MakeForm();
        QTest::mouseClick(form->btnOpen, Qt::LeftButton);
        ASSERT_FALSE(form->btnOpen->isEnabled());

        QPushButton* button = nullptr;
        const auto window = w.make(form.get(), button);
        EXPECT_EQ(window->windowTitle(), w.window);
        ASSERT_TRUE(sim->Stop());

        for (int press = 0; press < 2; ++press) {
            TDialogs::ClearForTesting();
            TDialogs::QueueAnswer(TDialogs::Button::Ok);
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
            const TDialogs::Shown& shown = TDialogs::ShownForTesting().first();
            EXPECT_TRUE(shown.text.startsWith("The connection to the terminal was lost"))
                << shown.text.toStdString();
            // "Close Device" is disabled by then: the box names only what the user can press.
            EXPECT_TRUE(shown.text.contains("press \"Open Device\""));
            EXPECT_FALSE(shown.text.contains("Close Device"));
            EXPECT_EQ(shown.caption, w.window);
        }
        EXPECT_TRUE(form->btnOpen->isEnabled()) << "the main window shows the device closed";
        EXPECT_FALSE(form->btnClose->isEnabled());
        EXPECT_FALSE(form->btnGLog->isEnabled());
    }
}

} // namespace

namespace {

// "Open Device" on a reader whose address answers with a host that cannot prove the password: the
// log pane names the reader and says what that may mean and what to do; pressed again at once, the
// program does not log in there again (no second guess for the impostor) and says the same.
TEST_F(AdminReachTest, AnImpostorAtTheReadersAddressIsToldAndNotAskedAgainAtOnce)
{
    const auto impostor = StartSim({QStringLiteral("--impostor")});
    ASSERT_FALSE(HasFailure());
    SaveReaders({LocalReader(impostor->Port())});
    auto form = MakeForm();
    for (int press = 1; press <= 2; ++press) {
        TDialogs::ClearForTesting();
        TDialogs::QueueAnswer(TDialogs::Button::Ok);
        QTest::mouseClick(form->btnOpen, Qt::LeftButton);
        ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
        EXPECT_TRUE(
            TDialogs::ShownForTesting().first().text.startsWith("Connect Device Fail\nŞifre uyuşmuyor"))
            << TDialogs::ShownForTesting().first().text.toStdString();
        EXPECT_TRUE(form->btnOpen->isEnabled());
        const QString log = form->mLog->Text();
        EXPECT_EQ(
            log.count(QStringLiteral("-- okuyucu 1 (127.0.0.1:%1): bu adresteki cihaz şifreyi bildiğini "
                                     "kanıtlayamadı")
                          .arg(impostor->Port())),
            press)
            << log.toStdString();
    }
    EXPECT_EQ(impostor->StandardError().count(QLatin1String("answered as an impostor")), 1)
        << impostor->StandardError().toStdString();
}

} // namespace
