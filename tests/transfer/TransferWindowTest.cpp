// The transfer, the clock run and Open/Close Device through the real main window: its buttons are
// clicked, and the grid, the log pane, the files and the terminals are checked.
#include "app/CMFrm.h"
#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "core/SettingsFile.h"
#include "device/ReaderConnection.h"
#include "kavrin_devices/wire/WireClient.h"
#include "tests/support/DialogSeamTest.h"
#include "tests/support/RequestSequence.h"
#include "tests/support/SimProcess.h"
#include "tests/transfer/TransferTestSupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class TransferWindowTest : public DialogSeamTest
{
protected:
    void SetUp() override
    {
        DialogSeamTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        DialogSeamTest::TearDown();
        form.reset();
        TReaderConnection::ReleaseCurrentObjects();
    }

    QString Ini() const { return dir.filePath("Orvelo_Aktarim.ini"); }
    QString Folder() const { return dir.path() + '/'; }

    // parallel: the readers visited side by side ("ayniAnda", written by hand as an administrator
    // would); 0 leaves the default.
    void OpenWindow(const std::vector<TReader>& readers, bool erase, int parallel = 0)
    {
        TSettingsFile file(Ini(), Folder());
        TSettings settings = file.Load();
        settings.readers = readers;
        settings.scSil = erase;
        file.Save(settings);
        if (parallel > 0) {
            QFile ini(Ini());
            ASSERT_TRUE(ini.open(QIODevice::Append));
            ini.write(QStringLiteral("\r\n[OPTIONS]\r\nayniAnda=%1\r\n").arg(parallel).toLatin1());
        }
        form = std::make_unique<TCMForm>(Ini(), Folder(), TEdition::Orvelo);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    QTemporaryDir dir;
    std::unique_ptr<TCMForm> form;
};

TEST_F(TransferWindowTest, TransferButtonFillsGridLogAndFilesAndCannotStartTwice)
{
    auto sim = StartSim({"--users", "5", "--records", "12"});
    OpenWindow({LocalReader(UnusedLocalPort(), 1), LocalReader(sim->Port(), 2)}, true);
    form->cbTumKayitlar->click();

    // A second click while the transfer lets the window take input must not start another one.
    bool clickedDuringRun = false;
    QTimer::singleShot(0, form.get(), [&] {
        clickedDuringRun = form->Running();
        QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    });
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

    EXPECT_TRUE(clickedDuringRun);
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(form->StatusCell(1), "Fail");
    EXPECT_EQ(form->StatusCell(2), "Ok.");
    EXPECT_EQ(form->CurrentRow(), 2);
    EXPECT_EQ(form->SelectedReader, 1);
    EXPECT_EQ(sim->TraceLines(), RequestSequence::Transfer);
    const QList<QByteArray> lines = TransferLines(dir.filePath("data.txt"));
    EXPECT_EQ(lines.size(), 12);
    EXPECT_EQ(TransferLines(dir.filePath("backup.txt")), lines);
    // The reader's lines, then the notice of its password 0.
    ASSERT_EQ(form->mLog->LineCount(), 13);
    EXPECT_EQ(form->mLog->Line(0).toLatin1(), lines.first());
    EXPECT_TRUE(form->mLog->Line(12).startsWith(
        "-- reader 2: password 0: anyone on the network can act as the program towards this terminal"));
}

TEST_F(TransferWindowTest, StatusCellsSayWhyAndTheLogNamesOddDates)
{
    // Readers with passwords, so each tooltip holds only what this test is about.
    auto refusing = StartSim({"--password", "8", "--users", "2", "--records", "3", "--refuse-erase"});
    auto reset =
        StartSim({"--password", "8", "--clock", "2000-01-01T00:00:00", "--users", "2", "--records", "4"});
    const int unused = UnusedLocalPort();
    std::vector<TReader> readers = {LocalReader(unused, 1), LocalReader(refusing->Port(), 2),
                                    LocalReader(reset->Port(), 3)};
    for (TReader& reader : readers)
        reader.Sifre = 8;
    OpenWindow(readers, true);
    form->cbTumKayitlar->click();
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

    const struct
    {
        const char* status;
        const char* reason; // the status cell's tooltip
    } expected[] = {{"Fail", "the connection did not open: Terminal 127.0.0.1:%1: no connection"},
                    {"Fail.", "the terminal refused to erase its records"},
                    {"Ok.", "4 of its 4 records are dated before 2013-01-01; they were written as they are"}};
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(form->StatusCell(row), expected[row - 1].status) << row;
        // The connection's own words follow the reason where it gave some ("(Connection refused)").
        QString reason = QString::fromUtf8(expected[row - 1].reason);
        if (row == 1)
            reason = reason.arg(unused);
        EXPECT_TRUE(form->sgReaders->item(row - 1, 5)->toolTip().startsWith(reason))
            << row << ": " << form->sgReaders->item(row - 1, 5)->toolTip().toStdString();
    }
    EXPECT_TRUE(reset->TraceLines().contains("set 13"));
    ASSERT_EQ(form->mLog->LineCount(), 5);
    EXPECT_TRUE(form->mLog->Line(4).contains("reader 3: 4 of its 4 records are dated before 2013-01-01"))
        << form->mLog->Line(4).toStdString();
}

TEST_F(TransferWindowTest, ErrorWhileErasingEndsTheRunWithAnErrorBox)
{
    auto dropsAtErase = StartSim({"--users", "5", "--records", "4", "--drop-after", "8"});
    auto next = StartSim({"--records", "3"});
    // One after another: the error ends the run before the next reader is started.
    OpenWindow({LocalReader(dropsAtErase->Port(), 1), LocalReader(next->Port(), 2)}, true, 1);
    TDialogs::QueueAnswer(TDialogs::Button::Ok);

    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    EXPECT_EQ(TDialogs::ShownForTesting().first().icon, TDialogs::Icon::Error);
    EXPECT_EQ(form->StatusCell(1), "");
    EXPECT_EQ(form->StatusCell(2), ""); // not visited
    EXPECT_TRUE(next->TraceLines().isEmpty());
    EXPECT_EQ(dropsAtErase->TraceLines().last(), "set 13");
    // The lines were on disk before the erase was asked for.
    EXPECT_EQ(TransferLines(dir.filePath("data.txt")).size(), 4);
    EXPECT_FALSE(form->Running());
}

TEST_F(TransferWindowTest, FolderAndFileNameAreJoinedAsTheyStand)
{
    auto sim = StartSim({"--users", "2", "--records", "3"});
    OpenWindow({LocalReader(sim->Port(), 1)}, false);
    form->edVeriYolu->SetText(dir.filePath("Veri"));
    form->edYedekYolu->SetText(dir.filePath("Yedek"));
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    EXPECT_EQ(form->StatusCell(1), "Ok.");
    EXPECT_EQ(TransferLines(dir.filePath("Veridata.txt")).size(), 3);
    EXPECT_EQ(TransferLines(dir.filePath("Yedekbackup.txt")).size(), 3);
}

TEST_F(TransferWindowTest, ClockButtonMovesTheRowToReadersWhoseClockWasSet)
{
    auto first = StartSim({});
    auto third = StartSim({});
    OpenWindow(
        {LocalReader(first->Port(), 1), LocalReader(UnusedLocalPort(), 2), LocalReader(third->Port(), 3)},
        false);
    QTest::mouseClick(form->langSbSaatTarihAyarla, Qt::LeftButton);
    EXPECT_EQ(form->StatusCell(1), "Ok.");
    EXPECT_EQ(form->StatusCell(2), "Fail.");
    EXPECT_EQ(form->StatusCell(3), "Ok.");
    EXPECT_EQ(form->CurrentRow(), 3);
    EXPECT_EQ(form->mLog->LineCount(), 0);
    EXPECT_EQ(third->TraceLines(), RequestSequence::Clock);
}

// A stop from the window while four of six readers wait for their counters: the visits in flight
// end at once, nothing is written or erased, the two readers not yet started are named in the log
// pane, and the window stays open. By the stop key and by the close box answered "Yes".
TEST_F(TransferWindowTest, AStopFromTheWindowEndsTheRunAndNamesTheReadersNotVisited)
{
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "stop key");
        std::vector<std::unique_ptr<TSimProcess>> sims;
        std::vector<TReader> readers;
        for (int i = 0; i < 6; ++i) {
            sims.push_back(i < 4 ? StartSim({"--users", "2", "--records", "4", "--stall-after", "3"})
                                 : StartSim({"--users", "2", "--records", "3"}));
            ASSERT_FALSE(HasFailure());
            readers.push_back(LocalReader(sims.back()->Port(), i + 1));
        }
        OpenWindow(readers, true, 4);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        bool hintShown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
            for (int i = 0; i < 4; ++i) {
                if (!sims[std::size_t(i)]->TraceLines().contains("get 8"))
                    return;
            }
            watch.stop();
            const auto* hint = form->findChild<QLabel*>(QStringLiteral("StopHint"));
            hintShown = hint && hint->isVisible() && hint->text().contains("Esc");
            if (closeBox) {
                TDialogs::QueueAnswer(TDialogs::Button::Yes);
                form->close();
            } else {
                QTest::keyClick(form.get(), Qt::Key_Escape);
            }
        });
        watch.start(10);
        QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

        EXPECT_TRUE(hintShown);
        EXPECT_FALSE(form->Running());
        EXPECT_TRUE(form->isVisible());
        for (int row = 1; row <= 4; ++row) {
            EXPECT_TRUE(form->StatusCell(row).startsWith("Fail")) << row;
            EXPECT_TRUE(form->StatusReason(row).contains("stopped")) << form->StatusReason(row).toStdString();
        }
        for (int row = 5; row <= 6; ++row) {
            EXPECT_EQ(form->StatusCell(row), "") << row;
            EXPECT_TRUE(sims[std::size_t(row - 1)]->TraceLines().isEmpty());
        }
        QStringList log;
        for (int line = 0; line < form->mLog->LineCount(); ++line)
            log << form->mLog->Line(line);
        EXPECT_EQ(log.filter(QRegularExpression("^-- okuyucu [56]: çalışma durdurulduğu için")).size(), 2)
            << log.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("data.txt")));
        for (const auto& sim : sims)
            EXPECT_FALSE(sim->TraceLines().contains("set 13"));
        if (closeBox) {
            ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
            EXPECT_EQ(TDialogs::ShownForTesting().first().icon, TDialogs::Icon::Question);
        }
        // The stop was that run's own: the next one goes through.
        QTest::mouseClick(form->langSbSaatTarihAyarla, Qt::LeftButton);
        for (int row = 1; row <= 6; ++row)
            EXPECT_EQ(form->StatusCell(row), "Ok.") << row << ": " << form->StatusReason(row).toStdString();
        form.reset();
    }
}

// While a silent reader is waited for, the window's thread takes its events: a timer on it keeps
// firing without a gap of 100 ms.
TEST_F(TransferWindowTest, TheWindowKeepsTakingEventsWhileASilentReaderIsWaitedFor)
{
    Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(1000, 1500);
    auto silent = StartSim({"--stall-hello"});
    OpenWindow({LocalReader(silent->Port(), 1)}, false);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, form.get(), [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        ++ticks;
    });
    timer.start(10);
    clock.start();
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    const qint64 ran = clock.elapsed();
    longestGap = std::max(longestGap, ran - lastTick);
    Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(0, 0);

    EXPECT_EQ(form->StatusCell(1), "Fail");
    EXPECT_GE(ran, 1500) << "the silent reader was not waited for";
    EXPECT_GE(ticks, 10);
    EXPECT_LT(longestGap, 100) << "the window's thread was blocked";
}

TEST_F(TransferWindowTest, OpenAndCloseDeviceSwitchTheAdministrationButtons)
{
    auto sim = StartSim({});
    OpenWindow({LocalReader(UnusedLocalPort(), 1), LocalReader(sim->Port(), 2)}, false);

    TDialogs::QueueAnswer(TDialogs::Button::Ok);
    form->btnOpen->click(); // the first reader: nothing listens there
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    EXPECT_EQ(TDialogs::ShownForTesting().first().text, "Connect Device Fail");
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->btnClose->isEnabled());

    form->SetCurrentRow(2);
    form->btnOpen->click();
    ASSERT_GE(form->mLog->LineCount(), 1);
    EXPECT_TRUE(form->mLog->Line(form->mLog->LineCount() - 1)
                    .startsWith("-- reader 2: password 0: anyone on the network can act as the program"));
    EXPECT_FALSE(form->btnOpen->isEnabled());
    EXPECT_TRUE(form->btnClose->isEnabled());
    EXPECT_TRUE(form->btnGLog->isEnabled());
    ASSERT_TRUE(CurrentDevice);
    EXPECT_EQ(CurrentDevice->IpPort, sim->Port());

    form->btnClose->click();
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->btnClose->isEnabled());
    EXPECT_FALSE(form->btnGLog->isEnabled());
}

} // namespace
