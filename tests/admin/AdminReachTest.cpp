// Reaching the administration windows from the main window: the panels appear only with the
// hand-added yonetim=1, and "Open Device" on a reader-sim reader leads into working windows.
#include "admin/GLogFrm.h"
#include "admin/LogRecordModel.h"
#include "admin/SystemFrm.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/support/SimProcess.h"

#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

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

} // namespace
