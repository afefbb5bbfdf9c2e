// The transfer, the clock run and Open/Close Device through the real main window: its buttons are
// clicked, and the grid, the log pane, the files and the terminals are checked.
#include "app/CMFrm.h"
#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "controls/kvoEdit.h"
#include "core/SettingsFile.h"
#include "device/ReaderConnection.h"
#include "kavrin_devices/wire/WireClient.h"
#include "tests/support/DialogSeamTest.h"
#include "tests/support/RequestSequence.h"
#include "tests/support/SimProcess.h"
#include "tests/transfer/TransferTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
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

// Each test gets a temporary folder for the ini and output files, plus a window built from them.
// TearDown runs the base class's teardown first, then destroys the window, then releases the
// reader connection's current objects.
class TransferWindowTest : public DialogSeamTest
{
protected:
    void SetUp() override
    {
        DialogSeamTest::SetUp();
        // SetUp stops the test here if the temporary folder could not be made, since every path
        // below is inside it.
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        DialogSeamTest::TearDown();
        form.reset();
        TReaderConnection::ReleaseCurrentObjects();
    }

    QString Ini() const { return dir.filePath("Orvelo_Aktarim.ini"); }
    // The trailing slash matters because the window joins folder and file name as they stand (see
    // FolderAndFileNameAreJoinedAsTheyStand).
    QString Folder() const { return dir.path() + '/'; }

    // parallel: the readers visited side by side ("ayniAnda", written by hand as an administrator
    // would); 0 leaves the default.
    void OpenWindow(const std::vector<TReader>& readers, bool erase, int parallel = 0)
    {
        // The settings are loaded with their defaults and given these readers and erase flag. They
        // are saved before the window is built, so the window reads them.
        TSettingsFile file(Ini(), Folder());
        TSettings settings = file.Load();
        settings.readers = readers;
        settings.scSil = erase;
        file.Save(settings);
        // The parallel count goes straight into the file as an [OPTIONS] section in CR LF lines,
        // appended after Save, not through TSettings.
        if (parallel > 0) {
            QFile ini(Ini());
            ASSERT_TRUE(ini.open(QIODevice::Append));
            ini.write(QStringLiteral("\r\n[OPTIONS]\r\nayniAnda=%1\r\n").arg(parallel).toLatin1());
        }
        form = std::make_unique<TCMForm>(Ini(), Folder(), TEdition::Orvelo);
        form->show();
        // The test waits until the window is shown, so the clicks and keys sent to it arrive.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // One reader-sim reader with a password of its own (no password notice in the log pane), erase
    // off.
    std::unique_ptr<TSimProcess> OpenWithOneReader(const QStringList& simArgs)
    {
        // The reader's Sifre of 8 matches the sim's --password 8, so no weak-password notice
        // appears in the log pane.
        auto sim = StartSim(QStringList{"--password", "8"} + simArgs);
        TReader reader = LocalReader(sim->Port(), 1);
        reader.Sifre = 8;
        OpenWindow({reader}, false);
        return sim;
    }

    QTemporaryDir dir;
    std::unique_ptr<TCMForm> form;
};

TEST_F(TransferWindowTest, TransferButtonFillsGridLogAndFilesAndCannotStartTwice)
{
    auto sim = StartSim({"--users", "5", "--records", "12"});
    // Reader 1 points at a port nothing listens on, so it must fail. Reader 2 is the sim, with
    // password 0 and the erase on.
    OpenWindow({LocalReader(UnusedLocalPort(), 1), LocalReader(sim->Port(), 2)}, true);
    form->cbTumKayitlar->click();

    // A second click while the transfer lets the window take input must not start another one.
    bool clickedDuringRun = false;
    // The zero-delay timer fires only once the run lets the window take events. It records that
    // the run is going and then clicks again, and that second click must not start another run.
    QTimer::singleShot(0, form.get(), [&] {
        clickedDuringRun = form->Operation().Running();
        QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    });
    // The click returns only when the whole run has ended, so the checks below see its outcome.
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

    EXPECT_TRUE(clickedDuringRun);
    EXPECT_FALSE(form->Operation().Running());
    EXPECT_EQ(form->sgReaders->StatusCell(1), "Fail");
    EXPECT_EQ(form->sgReaders->StatusCell(2), "Ok.");
    // After the run the grid's current row is the last reader shown, while SelectedReader stays 1.
    EXPECT_EQ(form->sgReaders->CurrentRow(), 2);
    EXPECT_EQ(form->SelectedReader, 1);
    EXPECT_EQ(sim->TraceLines(), RequestSequence::Transfer);
    const QList<QByteArray> lines = TransferLines(dir.filePath("data.txt"));
    // All 12 records reach data.txt, and backup.txt holds the same lines in the same order.
    EXPECT_EQ(lines.size(), 12);
    EXPECT_EQ(TransferLines(dir.filePath("backup.txt")), lines);
    // The reader's lines, the notice of its password 0, then what the whole run came to.
    ASSERT_EQ(form->mLog->LineCount(), 16);
    // toLatin1 gives bytes that can be compared with the file's line.
    EXPECT_EQ(form->mLog->Line(0).toLatin1(), lines.first());
    EXPECT_TRUE(form->mLog->Line(12).startsWith("-- Sıra No 2: Okuyucunun şifresi 0: ağdaki herkes"))
        << form->mLog->Line(12).toStdString();
    EXPECT_EQ(form->mLog->Line(13), "-- Aktarım bitti. Okuyucu: 2; aktarılan: 1; aktarılamayan: 1.");
    EXPECT_TRUE(form->mLog->Line(14).startsWith(
        "-- Aktarılamadı: Sıra No 1 (127.0.0.1): Okuyucuya bağlanılamadı: açık ve ağa bağlı mı?"))
        << form->mLog->Line(14).toStdString();
    // All 12 records were erased because the erase is on and reader 2 got through.
    EXPECT_EQ(form->mLog->Line(15), "-- Dosyalara yazılan kayıt: 12; daha önce aktarıldığı için atlanan: 0; "
                                    "okuyuculardan silinen: 12.");
}

TEST_F(TransferWindowTest, TheSummaryCountsRecordsSkippedAsAlreadyDelivered)
{
    // The terminal refuses the erase, so the next run with the erase on fetches the same records
    // again; the ledger knows they were delivered.
    auto sim = StartSim({"--password", "8", "--users", "2", "--records", "5", "--refuse-erase"});
    TReader reader = LocalReader(sim->Port(), 1);
    reader.Sifre = 8;
    OpenWindow({reader}, true);
    // The first run writes all 5 records, but the sim refuses the erase, so the terminal keeps
    // them.
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    EXPECT_EQ(
        form->mLog->Line(form->mLog->LineCount() - 1),
        "-- Dosyalara yazılan kayıt: 5; daha önce aktarıldığı için atlanan: 0; okuyuculardan silinen: 0.");
    // The second run fetches the same 5 records again. The ledger knows they were delivered, so 0
    // are written and 5 are skipped.
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    EXPECT_EQ(
        form->mLog->Line(form->mLog->LineCount() - 1),
        "-- Dosyalara yazılan kayıt: 0; daha önce aktarıldığı için atlanan: 5; okuyuculardan silinen: 0.");
    QStringList log;
    for (int line = 0; line < form->mLog->LineCount(); ++line)
        log << form->mLog->Line(line);
    EXPECT_TRUE(log.contains("-- Sıra No 1: 5 kayıt daha önce aktarıldığı için yeniden yazılmadı."))
        << log.join('\n').toStdString();
    // data.txt still holds 5 lines, not 10.
    EXPECT_EQ(TransferLines(dir.filePath("data.txt")).size(), 5);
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
    // The three readers are an unused port, a sim that refuses the erase, and a sim whose clock
    // reads the year 2000.
    OpenWindow(readers, true);
    form->cbTumKayitlar->click();
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

    const struct
    {
        const char* status;
        const char* reason; // the status cell's tooltip
    } expected[] = {{"Fail", "Okuyucuya bağlanılamadı: açık ve ağa bağlı mı?"},
                    {"Fail.", "Kayıtlar dosyalara yazıldı ama okuyucu silmeyi geri çevirdi"},
                    {"Ok.", "4 kaydın 4 tanesi 2013 yılından önceye tarihli ve olduğu gibi yazıldı"}};
    // "Fail" marks a reader that never got through. "Fail." marks one whose lines were written but
    // whose erase failed. The reason text is in the tooltip of grid column 5.
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(form->sgReaders->StatusCell(row), expected[row - 1].status) << row;
        EXPECT_TRUE(form->sgReaders->item(row - 1, 5)
                        ->toolTip()
                        .startsWith(QString::fromUtf8(expected[row - 1].reason)))
            << row << ": " << form->sgReaders->item(row - 1, 5)->toolTip().toStdString();
    }
    // The reset-clock reader was erased, since "set 13" is what the erase leaves in the trace
    // (ClearRecords in SingleStepsShareTheWindowsTransferAndFollowItsFields leaves it too).
    EXPECT_TRUE(reset->TraceLines().contains("set 13"));
    // The last reader's lines and notice, then the summary naming both failed readers with why.
    ASSERT_EQ(form->mLog->LineCount(), 9);
    EXPECT_TRUE(form->mLog->Line(4).startsWith("-- Sıra No 3: 4 kaydın 4 tanesi 2013 yılından önceye"))
        << form->mLog->Line(4).toStdString();
    EXPECT_EQ(form->mLog->Line(5), "-- Aktarım bitti. Okuyucu: 3; aktarılan: 1; aktarılamayan: 2.");
    EXPECT_TRUE(
        form->mLog->Line(6).startsWith("-- Aktarılamadı: Sıra No 1 (127.0.0.1): Okuyucuya bağlanılamadı"));
    EXPECT_TRUE(
        form->mLog->Line(7).startsWith("-- Aktarılamadı: Sıra No 2 (127.0.0.1): Kayıtlar dosyalara yazıldı"));
    // 7 records were written (3 from reader 2 plus 4 from reader 3), and only reader 3's 4 were
    // erased.
    EXPECT_EQ(form->mLog->Line(8), "-- Dosyalara yazılan kayıt: 7; daha önce aktarıldığı için atlanan: 0; "
                                   "okuyuculardan silinen: 4.");
}

TEST_F(TransferWindowTest, AMissingFolderIsNamedInTheWindowsWords)
{
    auto sim = OpenWithOneReader({"--users", "2", "--records", "3"});
    const QString missing = dir.filePath("yok") + '/';
    // The data folder is replaced with one that does not exist, after the window has opened.
    form->edVeriYolu->SetText(missing);
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    EXPECT_EQ(form->sgReaders->StatusCell(1), "Fail");
    // The message names the folder with native separators and without the trailing slash.
    const QString expected =
        QStringLiteral("Aktarım klasörü yok: %1.").arg(QDir::toNativeSeparators(dir.filePath("yok")));
    EXPECT_TRUE(form->sgReaders->StatusReason(1).startsWith(expected))
        << form->sgReaders->StatusReason(1).toStdString();
    EXPECT_TRUE(form->mLog->Line(0).startsWith("-- Sıra No 1: " + expected))
        << form->mLog->Line(0).toStdString();
    // The run does not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(TransferWindowTest, ErrorWhileErasingEndsTheRunWithAnErrorBox)
{
    auto dropsAtErase = StartSim({"--users", "5", "--records", "4", "--drop-after", "8"});
    auto next = StartSim({"--records", "3"});
    // One after another: the error ends the run before the next reader is started.
    OpenWindow({LocalReader(dropsAtErase->Port(), 1), LocalReader(next->Port(), 2)}, true, 1);
    // The answer is queued for the error box the run shows.
    TDialogs::QueueAnswer(TDialogs::Button::Ok);

    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    EXPECT_EQ(TDialogs::ShownForTesting().first().icon, TDialogs::Icon::Error);
    EXPECT_TRUE(TDialogs::ShownForTesting().first().text.startsWith(
        "Aktarım yarıda kaldı: Okuyucuyla bağlantı yarıda koptu"))
        << TDialogs::ShownForTesting().first().text.toStdString();
    // The error ends the run, so neither row gets a status.
    EXPECT_EQ(form->sgReaders->StatusCell(1), "");
    EXPECT_EQ(form->sgReaders->StatusCell(2), ""); // not visited
    EXPECT_TRUE(next->TraceLines().isEmpty());
    // The connection dropped at the erase request, which is the last thing the sim traced.
    EXPECT_EQ(dropsAtErase->TraceLines().last(), "set 13");
    // The lines were on disk before the erase was asked for.
    EXPECT_EQ(TransferLines(dir.filePath("data.txt")).size(), 4);
    EXPECT_FALSE(form->Operation().Running());
}

TEST_F(TransferWindowTest, FolderAndFileNameAreJoinedAsTheyStand)
{
    auto sim = StartSim({"--users", "2", "--records", "3"});
    OpenWindow({LocalReader(sim->Port(), 1)}, false);
    // The folders are given without a slash, so the file names are appended straight on: dir/Veri
    // + data.txt becomes dir/Veridata.txt.
    form->edVeriYolu->SetText(dir.filePath("Veri"));
    form->edYedekYolu->SetText(dir.filePath("Yedek"));
    QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);
    EXPECT_EQ(form->sgReaders->StatusCell(1), "Ok.");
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
    // The clock run marks a reader it cannot reach "Fail." and moves the current row to the last
    // reader whose clock was set.
    QTest::mouseClick(form->langSbSaatTarihAyarla, Qt::LeftButton);
    EXPECT_EQ(form->sgReaders->StatusCell(1), "Ok.");
    EXPECT_EQ(form->sgReaders->StatusCell(2), "Fail.");
    EXPECT_EQ(form->sgReaders->StatusCell(3), "Ok.");
    EXPECT_EQ(form->sgReaders->CurrentRow(), 3);
    // The only log line is row 2's problem, because the clock run writes no record lines.
    ASSERT_EQ(form->mLog->LineCount(), 1);
    EXPECT_TRUE(form->mLog->Line(0).startsWith("-- Sıra No 2: Okuyucuya bağlanılamadı"))
        << form->mLog->Line(0).toStdString();
    EXPECT_EQ(third->TraceLines(), RequestSequence::Clock);
}

// A stop from the window while four of six readers wait for their counters: the visits in flight
// end at once, nothing is written or erased, the two readers not yet started are named in the log
// pane, and the window stays open. By the stop key and by the close box answered "Yes".
TEST_F(TransferWindowTest, AStopFromTheWindowEndsTheRunAndNamesTheReadersNotVisited)
{
    // The same stop is tried twice: once with the Esc key and once with the close box answered
    // Yes.
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "stop key");
        std::vector<std::unique_ptr<TSimProcess>> sims;
        std::vector<TReader> readers;
        for (int i = 0; i < 6; ++i) {
            sims.push_back(i < 4 ? StartSim({"--users", "2", "--records", "4", "--stall-after", "3"})
                                 : StartSim({"--users", "2", "--records", "3"}));
            // A sim that did not start stops this case at once, before a window is opened for it.
            ASSERT_FALSE(HasFailure());
            readers.push_back(LocalReader(sims.back()->Port(), i + 1));
        }
        // With the parallel count at 4, readers 5 and 6 wait for a free place and never start once
        // the run is stopped.
        OpenWindow(readers, true, 4);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        bool hintShown = false;
        QTimer watch;
        // Every 10 ms the watch checks whether each of the first four sims' traces holds "get 8".
        // Only once all four do does it check the stop hint and stop the run.
        QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
            for (int i = 0; i < 4; ++i) {
                if (!sims[std::size_t(i)]->TraceLines().contains("get 8"))
                    return;
            }
            // The watch is stopped first, so the stop is sent only once.
            watch.stop();
            const auto* hint = form->findChild<QLabel*>(QStringLiteral("StopHint"));
            hintShown = hint && hint->isVisible() && hint->text().contains("Esc");
            if (closeBox) {
                // Yes is queued for the question the close box asks. The run stops, but the window
                // must stay open.
                TDialogs::QueueAnswer(TDialogs::Button::Yes);
                form->close();
            } else {
                QTest::keyClick(form.get(), Qt::Key_Escape);
            }
        });
        watch.start(10);
        QTest::mouseClick(form->langSbKayitlariAktar, Qt::LeftButton);

        EXPECT_TRUE(hintShown);
        EXPECT_FALSE(form->Operation().Running());
        EXPECT_TRUE(form->isVisible());
        // The four visits in flight end with a "Durduruldu" reason.
        for (int row = 1; row <= 4; ++row) {
            EXPECT_TRUE(form->sgReaders->StatusCell(row).startsWith("Fail")) << row;
            EXPECT_TRUE(form->sgReaders->StatusReason(row).startsWith("Durduruldu"))
                << form->sgReaders->StatusReason(row).toStdString();
        }
        // Rows 5 and 6 get no status, and their sims are never contacted.
        for (int row = 5; row <= 6; ++row) {
            EXPECT_EQ(form->sgReaders->StatusCell(row), "") << row;
            EXPECT_TRUE(sims[std::size_t(row - 1)]->TraceLines().isEmpty());
        }
        QStringList log;
        for (int line = 0; line < form->mLog->LineCount(); ++line)
            log << form->mLog->Line(line);
        // The log pane names both unstarted readers in one line each.
        EXPECT_EQ(log.filter(QRegularExpression("^-- okuyucu [56]: çalışma durdurulduğu için")).size(), 2)
            << log.join('\n').toStdString();
        // Nothing is written and no sim is asked to erase.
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
            EXPECT_EQ(form->sgReaders->StatusCell(row), "Ok.")
                << row << ": " << form->sgReaders->StatusReason(row).toStdString();
        // The window is destroyed so the next case builds a fresh one with its own sims.
        form.reset();
    }
}

// While a silent reader is waited for, the window's thread takes its events: a timer on it keeps
// firing without a gap of 100 ms.
TEST_F(TransferWindowTest, TheWindowKeepsTakingEventsWhileASilentReaderIsWaitedFor)
{
    // The defaults are set back with (0, 0) once the run has returned.
    Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(1000, 1500);
    auto silent = StartSim({"--stall-hello"});
    OpenWindow({LocalReader(silent->Port(), 1)}, false);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    // Each tick records the longest gap since the previous tick, counting from the click.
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
    // The stretch from the last tick to the run's end counts as a gap too.
    longestGap = std::max(longestGap, ran - lastTick);
    Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(0, 0);

    EXPECT_EQ(form->sgReaders->StatusCell(1), "Fail");
    // The run lasted at least 1500 ms, yet the timer fired at least 10 times with no gap of 100 ms
    // or more.
    EXPECT_GE(ran, 1500) << "the silent reader was not waited for";
    EXPECT_GE(ticks, 10);
    EXPECT_LT(longestGap, 100) << "the window's thread was blocked";
}

TEST_F(TransferWindowTest, OpenDeviceKeepsItsTextAndSaysWhyInTheWindowsWords)
{
    auto locked = StartSim({"--password", "8"});
    auto silent = StartSim({"--password", "8", "--stall-hello"});
    TReader wrongPassword = LocalReader(locked->Port(), 1);
    // Reader 1's Sifre of 5 differs from the sim's 8, so the password check fails. Reader 2's sim
    // never answers the hello.
    wrongPassword.Sifre = 5;
    TReader mute = LocalReader(silent->Port(), 2);
    mute.Sifre = 8;
    OpenWindow({wrongPassword, mute}, false);
    // A short reply time, so the silent terminal's wait ends soon; the outcome does not hang on it.
    Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(0, 300);
    // The guard puts the defaults back on every way out, including an ASSERT that returns early.
    const auto restore = qScopeGuard([] { Kavrin_Devices_TLB::TWireClient::SetDefaultTimeouts(0, 0); });
    const struct
    {
        int row;
        const char* reason;
    } cases[] = {{1, "Şifre uyuşmuyor: okuyucunun şifresi ya da cihaz numarası buradakinden farklı."},
                 {2, "Okuyucu yanıt vermiyor: açık ve ağa bağlı mı?"}};
    for (const auto& c : cases) {
        // The shown dialogs are cleared for each case, so the count below is this case's alone.
        TDialogs::ClearForTesting();
        TDialogs::QueueAnswer(TDialogs::Button::Ok);
        // Open Device acts on the grid's current row, and row index c.row - 1 is reader c.row.
        form->sgReaders->setCurrentCell(c.row - 1, 0);
        form->btnOpen->click();
        ASSERT_EQ(TDialogs::ShownForTesting().size(), 1) << c.row;
        const QString text = TDialogs::ShownForTesting().first().text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Connect Device Fail\n") + QString::fromUtf8(c.reason)))
            << text.toStdString();
        // A failed open leaves the Open button usable.
        EXPECT_TRUE(form->btnOpen->isEnabled());
    }
}

TEST_F(TransferWindowTest, OpenAndCloseDeviceSwitchTheAdministrationButtons)
{
    auto sim = StartSim({});
    OpenWindow({LocalReader(UnusedLocalPort(), 1), LocalReader(sim->Port(), 2)}, false);

    TDialogs::QueueAnswer(TDialogs::Button::Ok);
    // Open Device acts on the current row, which starts as reader 1.
    form->btnOpen->click(); // the first reader: nothing listens there
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    EXPECT_TRUE(TDialogs::ShownForTesting().first().text.startsWith(
        "Connect Device Fail\nOkuyucuya bağlanılamadı: açık ve ağa bağlı mı?"));
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->btnClose->isEnabled());

    form->sgReaders->setCurrentCell(1, 0); // grid row 2
    form->btnOpen->click();
    // The last log line is reader 2's password-0 notice, because this sim has no password.
    ASSERT_GE(form->mLog->LineCount(), 1);
    EXPECT_TRUE(
        form->mLog->Line(form->mLog->LineCount() - 1).startsWith("-- Sıra No 2: Okuyucunun şifresi 0"));
    EXPECT_FALSE(form->btnOpen->isEnabled());
    EXPECT_TRUE(form->btnClose->isEnabled());
    EXPECT_TRUE(form->btnGLog->isEnabled());
    // CurrentDevice is the opened reader, which the matching port shows.
    ASSERT_TRUE(CurrentDevice);
    EXPECT_EQ(CurrentDevice->IpPort, sim->Port());

    // Close Device sets the buttons back as they were before any open.
    form->btnClose->click();
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->btnClose->isEnabled());
    EXPECT_FALSE(form->btnGLog->isEnabled());
}

// The single steps of the window, called one by one on the opened reader, share one transfer and
// write where the window's fields say at the time of each step.
TEST_F(TransferWindowTest, SingleStepsShareTheWindowsTransferAndFollowItsFields)
{
    auto sim = OpenWithOneReader({"--users", "2", "--records", "3"});
    form->btnOpen->click();
    ASSERT_TRUE(form->btnClose->isEnabled());
    form->cbTumKayitlar->click();
    // The count comes from the opened reader: all 3 of its records.
    EXPECT_EQ(form->CountRecords(), 3);
    // The file name is changed after the open and just before the download.
    form->edVeriDosyasi->setText("tek.txt");
    // The download writes to tek.txt, as the field says at that moment, plus backup.txt. Nothing
    // goes to the default data.txt.
    EXPECT_TRUE(form->DownloadRecords(0));
    EXPECT_EQ(TransferLines(dir.filePath("tek.txt")).size(), 3);
    EXPECT_EQ(TransferLines(dir.filePath("backup.txt")).size(), 3);
    EXPECT_FALSE(QFile::exists(dir.filePath("data.txt")));
    // The erase step runs on the same opened reader and sends the erase request.
    EXPECT_TRUE(form->ClearRecords());
    EXPECT_TRUE(sim->TraceLines().contains("set 13")) << sim->TraceLines().join(", ").toStdString();
    form->btnClose->click();
}

} // namespace
