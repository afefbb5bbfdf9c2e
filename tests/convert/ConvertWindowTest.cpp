// The conversion through the real main window: its button, its file choosers and its boxes.
#include "app/CMFrm.h"
#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "controls/kvoEdit.h"
#include "tests/support/DialogSeamTest.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds the real main window on a settings file in a temporary folder, with the transfer and
// backup paths aimed inside it.
class ConvertWindowTest : public DialogSeamTest
{
protected:
    void SetUp() override
    {
        DialogSeamTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // The transfer goes to an "out" subfolder, which must exist before a conversion writes
        // into it.
        QDir(m_dir.path()).mkpath("out");
        m_form = std::make_unique<TCMForm>(m_dir.filePath("Orvelo_Aktarim.ini"), m_dir.path() + "/",
                                           TEdition::Orvelo);
        m_form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        // The folder fields end in "/" because the file name fields are appended to them.
        m_form->edVeriYolu->SetText(m_dir.filePath("out") + "/");
        m_form->edVeriDosyasi->SetText("data.txt");
        m_form->edYedekYolu->SetText(m_dir.path() + "/");
        m_form->edYedekDosyasi->SetText("backup.txt");
    }

    void TearDown() override
    {
        // The form is destroyed before the dialog seam's own teardown runs.
        m_form.reset();
        DialogSeamTest::TearDown();
    }

    // Returns the full path, so a test can put it straight into a file field.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    void Click(QToolButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    QByteArray Transfer() const { return FileContents(m_dir.filePath("out/data.txt")); }
    QByteArray Backup() const { return FileContents(m_dir.filePath("backup.txt")); }

    QTemporaryDir m_dir;
    std::unique_ptr<TCMForm> m_form;
};

// A header and two rows whose second column is the reader and third the user.
const QByteArray kCsv = "Sira,Okuyucu,Kullanici,Ad,Soyad,Bolum,Kart,Yon,Tarih\r\n"
                        "1,7,123,A,B,C,D,G,2013/05/02 08:30:00\r\n"
                        "2,1234,5,A,B,C,D,G,2013/05/02 17:45:10\r\n";
const QByteArray kTxt = "Sira\tOkuyucu\tKullanici\tAd\tSoyad\tBolum\tKart\tYon\tCihaz\tTarih\r\n"
                        "1\t3\t77\tA\tB\tC\tD\tG\tX\t2013/05/03 09:00:00\r\n";

// Reader 7 and user 123 give "007,000123,07,..." and the TXT line follows the CSV lines; the log
// holds only the TXT pass's one line.
TEST_F(ConvertWindowTest, ButtonConvertsBothFilesAndTheLogShowsTheLastPass)
{
    m_form->edCsvDosyasi->SetText(Write("in.csv", kCsv));
    m_form->edTxtDosyasi->SetText(Write("in.txt", kTxt));
    Click(m_form->langSbCsvDenDonustur);

    const QByteArray expected = "007,000123,07,2013/05/02 08:30:00\r\n"
                                "1234,000005,1234,2013/05/02 17:45:10\r\n"
                                "003,000077,03,2013/05/03 09:00:00\r\n";
    EXPECT_EQ(Transfer(), expected);
    EXPECT_EQ(Backup(), expected);
    EXPECT_EQ(m_form->mLog->Text(), "003,000077,03,2013/05/03 09:00:00");
    EXPECT_TRUE(TDialogs::ShownForTesting().isEmpty());
    EXPECT_FALSE(m_form->Operation().Running());
}

TEST_F(ConvertWindowTest, BadRowMidFileWritesNothingAndTheBoxSaysWhichRow)
{
    m_form->edCsvDosyasi->SetText(Write(
        "in.csv", kCsv + "3,7,12x,A,B,C,D,G,2013/05/02 18:00:00\r\n4,7,5,A,B,C,D,G,2013/05/02 19:00:00\r\n"));
    m_form->edTxtDosyasi->SetText(Write("in.txt", kTxt));
    TDialogs::QueueAnswer(TDialogs::Button::Ok);
    Click(m_form->langSbCsvDenDonustur);

    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    const TDialogs::Shown& box = TDialogs::ShownForTesting().front();
    EXPECT_EQ(box.icon, TDialogs::Icon::Error);
    for (const QString& says :
         {m_dir.filePath("in.csv"), QStringLiteral("4. satırı, 3. sütun"),
          QStringLiteral("\"12x\" bir tam sayı değil"), QStringLiteral("hiçbir satır yazılmadı")})
        EXPECT_TRUE(box.text.contains(says)) << box.text.toStdString();
    EXPECT_EQ(Transfer(), "<missing>");
    EXPECT_EQ(Backup(), "<missing>");
    EXPECT_EQ(m_form->mLog->LineCount(), 0);
    EXPECT_FALSE(m_form->Operation().Running());

    // Mended, the list goes in whole, once.
    Write("in.csv", kCsv + "3,7,12,A,B,C,D,G,2013/05/02 18:00:00\r\n");
    Click(m_form->langSbCsvDenDonustur);
    EXPECT_EQ(Transfer(), "007,000123,07,2013/05/02 08:30:00\r\n1234,000005,1234,2013/05/02 17:45:10\r\n"
                          "007,000012,07,2013/05/02 18:00:00\r\n003,000077,03,2013/05/03 09:00:00\r\n");
    EXPECT_EQ(Backup(), Transfer());
}

// The second press finds every row already written, so both files stay as they were and no box is
// shown.
TEST_F(ConvertWindowTest, PressingTheButtonTwiceWritesNothingTheSecondTime)
{
    m_form->edCsvDosyasi->SetText(Write("in.csv", kCsv));
    m_form->edTxtDosyasi->SetText(Write("in.txt", kTxt));
    Click(m_form->langSbCsvDenDonustur);
    const QByteArray once = Transfer();
    ASSERT_EQ(once.count('\n'), 3);

    Click(m_form->langSbCsvDenDonustur);
    EXPECT_EQ(Transfer(), once);
    EXPECT_EQ(Backup(), once);
    EXPECT_TRUE(TDialogs::ShownForTesting().isEmpty());
    // The log shows the last pass: its one row was skipped, and says since when.
    const QString log = m_form->mLog->Text();
    EXPECT_TRUE(log.startsWith("-- 1 satır atlandı")) << log.toStdString();
    // The log says since when the row was written, and the date is today's because it was written
    // moments before.
    EXPECT_TRUE(log.contains(QDate::currentDate().toString("dd.MM.yyyy"))) << log.toStdString();
    EXPECT_TRUE(log.contains("yeniden yazılmadı")) << log.toStdString();
}

TEST_F(ConvertWindowTest, UnreadableSourceShowsTheReaderBoxAndTheOtherPassRuns)
{
    // A listening socket is a file that exists but cannot be read, which makes the CSV pass fail
    // with the warning box.
    QLocalServer socket; // exists, cannot be opened for reading
    ASSERT_TRUE(socket.listen(m_dir.filePath("in.csv")));
    m_form->edCsvDosyasi->SetText(m_dir.filePath("in.csv"));
    m_form->edTxtDosyasi->SetText(Write("in.txt", kTxt));
    TDialogs::QueueAnswer(TDialogs::Button::Ok);
    Click(m_form->langSbCsvDenDonustur);

    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    const TDialogs::Shown& box = TDialogs::ShownForTesting().front();
    EXPECT_EQ(box.icon, TDialogs::Icon::Warning);
    EXPECT_EQ(box.caption, "Bilgisayarınızda EXCEL Bulunamadı.");
    EXPECT_EQ(box.text, "Bu işlemi gerçekleştirebilmek için bilgisayarınızda EXCEL Kurulu olmalıdır.");
    // Only the TXT line is written: the failed CSV pass does not stop the TXT pass.
    EXPECT_EQ(Transfer(), "003,000077,03,2013/05/03 09:00:00\r\n");
}

// Each chooser starts in the folder from the CSV folder field, not in the edit's current text, and
// uses its own filter.
TEST_F(ConvertWindowTest, FileChoosersStartInTheSourceFolderAndCancelChangesNothing)
{
    struct
    {
        QToolButton* button;
        TkvoEdit* edit;
        const char* filter;
    } const choosers[] = {
        {m_form->sbCsvAc, m_form->edCsvDosyasi, "CSV Dosyaları (*.csv);;Tüm Dosyalar (*)"},
        {m_form->sbTxtAc, m_form->edTxtDosyasi, "TXT Dosyaları (*.txt);;Tüm Dosyalar (*)"},
    };
    m_form->edCsvDosyaYolu->SetText("/srv/pdks/listeler");
    for (const auto& chooser : choosers) {
        TDialogs::ClearForTesting();
        chooser.edit->SetText("/eski/dosya");
        TDialogs::QueueFileName("/srv/pdks/listeler/mayis.dat");
        Click(chooser.button);
        ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
        const TDialogs::Shown& dialog = TDialogs::ShownForTesting().front();
        EXPECT_EQ(dialog.kind, "open");
        EXPECT_EQ(dialog.text, QString::fromUtf8(chooser.filter));
        EXPECT_EQ(dialog.folder, "/srv/pdks/listeler");
        EXPECT_EQ(chooser.edit->Text(), "/srv/pdks/listeler/mayis.dat");

        TDialogs::QueueFileName(QString()); // Cancel
        Click(chooser.button);
        EXPECT_EQ(chooser.edit->Text(), "/srv/pdks/listeler/mayis.dat");
    }
    // Choosing a file inside the folder leaves the folder field as it was.
    EXPECT_EQ(m_form->edCsvDosyaYolu->Text(), "/srv/pdks/listeler");
}

} // namespace
