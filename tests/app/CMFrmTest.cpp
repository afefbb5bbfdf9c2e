// The main window: grid, options, close confirmation, row selection, administration buttons
// and the two editions.
#include "tests/app/ShellTestSupport.h"

#include "app/BandGlyphs.h"
#include "app/InsertEditReaderFRM.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "controls/kvoEdit.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QToolButton>

namespace {

// Background colours the option labels take: teal while their box is checked, maroon while it is
// not, as the option tests below compare.
const QColor kTeal(64, 128, 128);
const QColor kMaroon(128, 0, 0);

// The captions of the labels the option boxes colour.
const QString kDeleteOption = QStringLiteral(" Veri aktarımı tamamlandıktan sonra kayıtları sil");
const QString kAllRecords = QStringLiteral(" Tüm Kayıtları Aktar");
const QString kNewRecords = QStringLiteral(" Yeni Kayıtları Aktar");

// A missing label gives an invalid colour, so the comparison fails instead of dereferencing null.
QColor LabelColour(const QLabel* label)
{
    return label ? label->palette().color(QPalette::Window) : QColor();
}

// What is on screen in the middle of the empty status cell of a grid row.
QColor ShownRowColour(TCMForm& form, int row)
{
    // Grid rows count from 1 because row 0 of CellText is the header, hence row - 1 for the model;
    // column 5 is the status cell, empty here, so the sampled pixel is the row's background.
    const QRect rect = form.sgReaders->visualRect(form.sgReaders->model()->index(row - 1, 5));
    return form.sgReaders->viewport()->grab().toImage().pixelColor(rect.center());
}

QColor ShownHeaderColour(TCMForm& form)
{
    QHeaderView* header = form.sgReaders->horizontalHeader();
    // Samples 10 pixels into section 1, where the space-padded IP caption leaves only background,
    // halfway down the header.
    return header->grab().toImage().pixelColor(header->sectionPosition(1) + 10, header->height() / 2);
}

using ShellWindowTest = ShellTest;

TEST_F(ShellWindowTest, FreshSettingsShowOneDefaultReader)
{
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), "Orvelo Veri Aktarım Modülü [Ver : 1.0.0 Build 0004]");
    EXPECT_EQ(form->size(), QSize(885, 657));
    ASSERT_EQ(form->sgReaders->rowCount(), 1);
    // Captions and cells are padded with leading spaces; grid row 0 repeats the header, row 1
    // holds the default reader with its password masked and an empty model shown as a single
    // space.
    const QStringList header = {" S.No",  "               IP", "   Port",
                                " Şifre", "            Model", "Durum"};
    const QStringList row1 = {" 1", " 192.168.1.225", " 5500", " ****", " ", ""};
    const int widths[] = {30, 100, 40, 30, 90, 38};
    for (int col = 0; col < 6; ++col) {
        EXPECT_EQ(form->sgReaders->CellText(0, col), header[col]);
        EXPECT_EQ(form->sgReaders->horizontalHeaderItem(col)->text(), header[col]);
        EXPECT_EQ(form->sgReaders->CellText(1, col), row1[col]) << "column " << col;
        EXPECT_EQ(form->sgReaders->columnWidth(col), widths[col]);
    }
    // Both folders default to the test folder with a trailing slash.
    EXPECT_EQ(form->edVeriYolu->Text(), Folder() + "/");
    EXPECT_EQ(form->edVeriDosyasi->Text(), "data.txt");
    EXPECT_EQ(form->edYedekYolu->Text(), Folder() + "/");
    EXPECT_EQ(form->edYedekDosyasi->Text(), "backup.txt");
    EXPECT_FALSE(form->cbSil->isChecked());
    EXPECT_EQ(LabelColour(LabelShowing(*form, kDeleteOption)), kMaroon);
    EXPECT_EQ(form->SelectedReader, 0);
    EXPECT_EQ(form->sgReaders->CurrentRow(), 1);
    EXPECT_FALSE(form->Panel13->isVisible());
    EXPECT_FALSE(QFile::exists(IniName())) << "starting must not write the settings";
}

TEST_F(ShellWindowTest, TheKeyboardLeavesTheGridAndReachesEveryControl)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2")});
    auto form = MakeForm();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const auto focused = [] { return QApplication::focusWidget(); };
    // The widget focus is in, named by the control it belongs to (a folder field's line edit is
    // the field).
    const auto owner = [&form](QWidget* widget) -> QWidget* {
        for (QWidget* w = widget; w && w != form.get(); w = w->parentWidget()) {
            for (QWidget* control :
                 {static_cast<QWidget*>(form->edVeriYolu), static_cast<QWidget*>(form->edYedekYolu),
                  static_cast<QWidget*>(form->edCsvDosyaYolu)})
                if (w == control)
                    return control;
        }
        // Anything not inside a folder field counts as itself.
        return widget;
    };
    const QList<QWidget*> wanted = {
        form->cbSil,         form->cbTumKayitlar, form->cbYeniKayitlar,       form->langSbYeni,
        form->langSbDuzelt,  form->langSbSil,     form->langSbCsvDenDonustur, form->edVeriYolu,
        form->edVeriDosyasi, form->edYedekYolu,   form->edYedekDosyasi,       form->edCsvDosyaYolu,
        form->edCsvDosyasi,  form->edTxtDosyasi};
    // One way of moving focus: its name for failure messages, and the modifiers and key that QTest
    // sends.
    struct TWay
    {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
    } ways[] = {{"Tab", Qt::NoModifier, Qt::Key_Tab},
                {"Shift+Tab", Qt::ShiftModifier, Qt::Key_Backtab},
                {"Ctrl+Tab", Qt::ControlModifier, Qt::Key_Tab}};
    for (const TWay& way : ways) {
        form->sgReaders->setFocus();
        ASSERT_EQ(focused(), form->sgReaders);
        QTest::keyClick(focused(), way.key, way.modifiers);
        // Every way must leave the grid; only Tab and Shift+Tab are then followed around the whole
        // window.
        EXPECT_NE(focused(), form->sgReaders) << way.name << " did not leave the grid";
        if (way.modifiers == Qt::ControlModifier)
            continue; // in the other controls Ctrl+Tab is theirs
        QSet<QWidget*> reached = {owner(focused())};
        // At most 60 presses, so a focus cycle that never returns to the grid ends the loop
        // instead of hanging the test.
        for (int press = 0; press < 60 && focused() != form->sgReaders; ++press) {
            QTest::keyClick(focused(), way.key, way.modifiers);
            reached.insert(owner(focused()));
        }
        for (QWidget* control : wanted)
            EXPECT_TRUE(reached.contains(control))
                << way.name << " never reached " << control->metaObject()->className() << " "
                << control->objectName().toStdString();
        EXPECT_TRUE(reached.contains(form->sgReaders)) << way.name << " did not come round to the grid";
    }
}

TEST_F(ShellWindowTest, EnterInsertAndDeleteOnTheGridActAsItsButtons)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2")});
    auto form = MakeForm();
    form->sgReaders->setFocus();
    // Down moves from the first reader to the second, so SelectedReader becomes 1.
    QTest::keyClick(form->sgReaders, Qt::Key_Down);
    ASSERT_EQ(form->SelectedReader, 1);

    // Return and Enter open the editor on the selected reader, order number 2; Insert opens an
    // empty one proposing 3, one past the two saved readers.
    struct TKeyCase
    {
        Qt::Key key;
        QString ip; // the editor's IP field when it opened
        int siraNo; // its order number
    } editors[] = {
        {Qt::Key_Return, "127.0.0.2", 2}, {Qt::Key_Enter, "127.0.0.2", 2}, {Qt::Key_Insert, "", 3}};
    for (const TKeyCase& c : editors) {
        TReader shown;
        // Runs once the editor is shown modally, records what it holds and leaves it with Escape
        // so nothing is saved.
        WhenModal<TfrmInsertEditReader>([&shown](TfrmInsertEditReader& dialog) {
            shown = dialog.GetReader();
            QTest::keyClick(dialog.edIp, Qt::Key_Escape);
        });
        QTest::keyClick(form->sgReaders, c.key);
        EXPECT_EQ(shown.Ip, c.ip) << c.key;
        EXPECT_EQ(shown.SiraNo, c.siraNo) << c.key;
    }

    // Delete asks for confirmation; answering No must leave both readers in place.
    TDialogs::QueueAnswer(TDialogs::Button::No);
    QTest::keyClick(form->sgReaders, Qt::Key_Delete);
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    EXPECT_EQ(TDialogs::ShownForTesting()[0].caption, "Kayıtlı terminal bilgisi silincek..!");
    EXPECT_EQ(form->Readers.size(), 2u);
}

TEST_F(ShellWindowTest, TheWindowGrowsAndTheLogPaneWithIt)
{
    auto form = MakeForm();
    // The default size is also the minimum, so the window can only grow.
    EXPECT_EQ(form->minimumSize(), QSize(885, 657));
    const QSize log = form->mLog->size();
    form->resize(1200, 800);
    // The pane is polled for up to two seconds since the layout may settle after the resize; of
    // the 315 by 143 pixels added, it must gain at least 300 in width and 100 in height.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->mLog->width() >= log.width() + 300; }, 2000));
    EXPECT_GE(form->mLog->height(), log.height() + 100);
    EXPECT_GE(form->sgReaders->height(), 300);
}

TEST_F(ShellWindowTest, TheLogosShowTheirSubtitlesWholeAtTheDefaultSize)
{
    auto form = MakeForm();
    // Each subtitle's rendered width must fit inside the logo once a margin is taken off each
    // side.
    for (const QString& subtitle :
         {QStringLiteral("Personel Devam Kontrol"), QStringLiteral("Veri Aktarım Modülü")})
        EXPECT_LE(QFontMetrics(TBandGlyphs::SubtitleFont(subtitle)).horizontalAdvance(subtitle),
                  TBandGlyphs::LogoWidth - 2 * TBandGlyphs::SubtitleMargin)
            << subtitle.toStdString();
    for (const QLabel* logo : {form->findChild<QLabel*>("imgLogo1"), form->findChild<QLabel*>("imgLogo2")}) {
        ASSERT_NE(logo, nullptr);
        ASSERT_FALSE(logo->pixmap().isNull());
        // The label must be at least as wide as its picture, or part of the logo is clipped.
        EXPECT_GE(logo->contentsRect().width(), logo->pixmap().width()) << "the picture is not cut";
    }
}

TEST_F(ShellWindowTest, GridColoursFollowCurrentAndOddEvenRows)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2"), MakeReader(3, "127.0.0.3")});
    auto form = MakeForm();
    // The current row is light blue, even rows and the header grey, odd rows white.
    const QColor current(152, 201, 241), even(239, 239, 239), odd(Qt::white);
    EXPECT_EQ(ShownHeaderColour(*form), even);
    EXPECT_EQ(ShownRowColour(*form, 1), current);
    EXPECT_EQ(ShownRowColour(*form, 2), even);
    EXPECT_EQ(ShownRowColour(*form, 3), odd);
    // Selecting row 2 hands the current colour to it and returns row 1 to the odd colour.
    SelectRow(*form, 2);
    EXPECT_EQ(ShownRowColour(*form, 1), odd);
    EXPECT_EQ(ShownRowColour(*form, 2), current);
}

TEST_F(ShellWindowTest, ClickingARowSelectsItsReader)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2"), MakeReader(3, "127.0.0.3")});
    auto form = MakeForm();
    // Model row 2 is grid row 3; the click makes it current and selects reader index 2, one less
    // than the grid row.
    const QRect third = form->sgReaders->visualRect(form->sgReaders->model()->index(2, 1));
    QTest::mouseClick(form->sgReaders->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    EXPECT_EQ(form->sgReaders->CurrentRow(), 3);
    EXPECT_EQ(form->SelectedReader, 2);
    SelectRow(*form, 1);
    EXPECT_EQ(form->SelectedReader, 0);
}

// One sequence of clicks on the two export options and which of them must end checked.
struct OptionCase
{
    const char* name;
    std::vector<int> clicks; // 0: cbTumKayitlar, 1: cbYeniKayitlar
    bool all;
};

class OptionPairTest : public ShellTest, public ::testing::WithParamInterface<OptionCase>
{
};

// The two boxes act as a pair: whatever the clicks, exactly one is checked and the labels' colours
// follow it.
TEST_P(OptionPairTest, ExactlyOneIsChecked)
{
    auto form = MakeForm();
    for (int box : GetParam().clicks)
        Click(box == 0 ? static_cast<QWidget*>(form->cbTumKayitlar) : form->cbYeniKayitlar);
    const bool all = GetParam().all;
    EXPECT_EQ(form->cbTumKayitlar->isChecked(), all);
    EXPECT_EQ(form->cbYeniKayitlar->isChecked(), !all);
    EXPECT_EQ(LabelColour(LabelShowing(*form, kAllRecords)), all ? kTeal : kMaroon);
    EXPECT_EQ(LabelColour(LabelShowing(*form, kNewRecords)), all ? kMaroon : kTeal);
}

// Clicking the only checked box does not leave both unchecked: at start New stays checked, and
// unchecking All returns to New.
const OptionCase kOptionCases[] = {
    {"AtStart", {}, false},
    {"UncheckNewAlone", {1}, false},
    {"CheckAll", {0}, true},
    {"UncheckAllFallsBackToNew", {0, 0}, false},
    {"CheckAllThenNew", {0, 1}, false},
    {"CheckAllThenNewThenAll", {0, 1, 0}, true},
};
INSTANTIATE_TEST_SUITE_P(Clicks, OptionPairTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ShellWindowTest, DeleteOptionColoursItsLabelAndComesFromTheFile)
{
    {
        auto form = MakeForm();
        // The delete option's label turns teal when checked and maroon again when unchecked.
        Click(form->cbSil);
        EXPECT_TRUE(form->cbSil->isChecked());
        EXPECT_EQ(LabelColour(LabelShowing(*form, kDeleteOption)), kTeal);
        Click(form->cbSil);
        EXPECT_EQ(LabelColour(LabelShowing(*form, kDeleteOption)), kMaroon);
    }
    // Writing scSil straight into the file shows the option is read back at start, not only set by
    // clicking.
    TSettingsFile file(IniName(), Folder());
    TSettings settings = file.Load();
    settings.scSil = true;
    file.Save(settings);
    auto form = MakeForm();
    EXPECT_TRUE(form->cbSil->isChecked());
    EXPECT_EQ(LabelColour(LabelShowing(*form, kDeleteOption)), kTeal);
}

TEST_F(ShellWindowTest, CloseAnsweredNoKeepsWindowAndFile)
{
    SaveReaders({MakeReader(4, "127.0.0.4")});
    // File bytes are taken before the form opens so any write, even of an unchanged value, would
    // show.
    const QByteArray before = IniBytes();
    auto form = MakeForm();
    form->edVeriDosyasi->setText("changed.txt");
    TDialogs::QueueAnswer(TDialogs::Button::No);
    // One No answer is queued for the close question; the window stays, the edited file name is
    // not saved, and exactly one question box was shown.
    Click(form->langSbKapat);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(IniBytes(), before);
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    const TDialogs::Shown& shown = TDialogs::ShownForTesting()[0];
    EXPECT_EQ(shown.caption, "Program kapatılacak!");
    EXPECT_EQ(shown.text, "Programı kapatmak istediğinizden eminmisiniz?");
    EXPECT_EQ(shown.icon, TDialogs::Icon::Question);
}

TEST_F(ShellWindowTest, CloseAnsweredYesSavesWhatTheWindowShows)
{
    auto form = MakeForm();
    form->edVeriDosyasi->setText("aktar.txt");
    form->edYedekYolu->SetText("/srv/yedek/");
    form->edCsvDosyasi->setText("/srv/liste.csv");
    Click(form->cbSil);
    // The status text lives only in the grid: the saved readers still equal one default reader.
    form->sgReaders->SetStatusCell(1, "Ok.");
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    // Answering Yes lets close succeed and writes the fields as shown, including the [INPUT]
    // section this edition uses.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    const TSettings saved = TSettingsFile(IniName(), Folder()).Load();
    EXPECT_EQ(saved.pathFile, "aktar.txt");
    EXPECT_EQ(saved.backup, "/srv/yedek/");
    EXPECT_EQ(saved.csvFile, "/srv/liste.csv");
    EXPECT_TRUE(saved.scSil);
    EXPECT_EQ(saved.readers, std::vector<TReader>{TReader()});
    EXPECT_TRUE(IniBytes().contains("[INPUT]"));
}

TEST_F(ShellWindowTest, CloseThatCannotSaveSaysSoAndStaysOpen)
{
    // A directory with the settings file's name makes the write fail; the second queued answer
    // dismisses the error box, which names the file.
    QDir(Folder()).mkdir("Orvelo_Aktarim.ini");
    auto form = MakeForm();
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    TDialogs::QueueAnswer(TDialogs::Button::Ok);
    // A failed save makes close return false and keeps the window open.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 2);
    EXPECT_EQ(TDialogs::ShownForTesting()[1].text, "Unable to write to " + IniName());
}

TEST_F(ShellWindowTest, RunningOperationBlocksCloseAndReaderEditingQuietly)
{
    auto form = MakeForm();
    {
        // While this scope holds the operation, a second scope cannot start it.
        const TOperationGuard::TScope operation(form->Operation());
        ASSERT_TRUE(operation.Started());
        EXPECT_FALSE(TOperationGuard::TScope(form->Operation()).Started());
        // No answer is queued: a box here would fail the test.
        EXPECT_FALSE(form->close());
        // The reader buttons must do nothing while the operation runs: no box shown and the reader
        // count unchanged.
        Click(form->langSbYeni);
        Click(form->langSbDuzelt);
        Click(form->langSbSil);
        EXPECT_TRUE(TDialogs::ShownForTesting().isEmpty());
        EXPECT_EQ(form->Readers.size(), 1u);
    }
    // Leaving the scope releases the operation, so a new scope starts again.
    EXPECT_TRUE(TOperationGuard::TScope(form->Operation()).Started());
}

TEST_F(ShellWindowTest, StatusCellsKeepTheirRowsAcrossReloads)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2")});
    auto form = MakeForm();
    form->sgReaders->SetStatusCell(1, "Ok.");
    form->sgReaders->SetStatusCell(2, "Fail.");
    // Reloading the settings keeps status texts on the rows they were set for; a status row past
    // the last reader reads as empty.
    form->LoadSettings();
    EXPECT_EQ(form->sgReaders->CellText(1, 5), "Ok.");
    EXPECT_EQ(form->sgReaders->CellText(2, 5), "Fail.");
    EXPECT_EQ(form->sgReaders->StatusCell(2), "Fail.");
    EXPECT_EQ(form->sgReaders->StatusCell(3), "");
}

TEST_F(ShellWindowTest, ConnectedStateEnablesTheAdministrationButtons)
{
    auto form = MakeForm();
    const std::vector<QPushButton*> whenConnected = {
        form->btnClose, form->btnSysSettings, form->btnAlarmSettings, form->btnMessageSettings,
        form->btnEmp,   form->btnSLog,        form->btnGLog};
    const QStringList captions = {"Close Device",     "System Settings", "Alarm Settings", "Message Settings",
                                  "Empployee Manage", "SLog Management", "GLog Management"};
    // Going false, true, false checks both directions: Open is enabled only when disconnected, the
    // seven administration buttons only when connected, Real Time Log always.
    for (bool connected : {false, true, false}) {
        form->SetConnected(connected);
        EXPECT_EQ(form->btnOpen->isEnabled(), !connected);
        for (size_t i = 0; i < whenConnected.size(); ++i) {
            EXPECT_EQ(whenConnected[i]->isEnabled(), connected) << i;
            EXPECT_EQ(whenConnected[i]->text(), captions[static_cast<int>(i)]);
        }
        EXPECT_TRUE(form->btnRealTime->isEnabled());
    }
    EXPECT_EQ(form->btnOpen->text(), "Open Device");
    EXPECT_EQ(form->btnRealTime->text(), "Real Time Log");
}

TEST_F(ShellWindowTest, FolderBrowseAsksFromTheLoadedFolder)
{
    auto form = MakeForm();
    // The queued folder name is what the dialog returns; the field adds a trailing slash, and the
    // dialog starts from the loaded folder.
    TDialogs::QueueFileName("/srv/aktarim");
    Click(form->edVeriYolu->BrowseButton());
    EXPECT_EQ(form->edVeriYolu->Text(), "/srv/aktarim/");
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    EXPECT_EQ(TDialogs::ShownForTesting()[0].kind, "folder");
    EXPECT_EQ(TDialogs::ShownForTesting()[0].folder, Folder() + "/");
}

TEST_F(ShellWindowTest, EarlierEditionHasNoConversionAndWritesNoInputKeys)
{
    // The Velmor edition has its own title and build, no conversion button at all, and hidden CSV
    // and TXT fields.
    auto form = MakeForm(TEdition::Velmor);
    EXPECT_EQ(form->windowTitle(), "TQC 5080 Veri Aktarım Modülü [Ver : 1.0.0 Build 0001]");
    EXPECT_EQ(form->langSbCsvDenDonustur, nullptr);
    for (const QToolButton* button : form->findChildren<QToolButton*>())
        EXPECT_NE(button->text(), "Dosyadan  Dönüştür");
    for (QWidget* field : std::initializer_list<QWidget*>{form->edCsvDosyaYolu, form->edCsvDosyasi,
                                                          form->edTxtDosyasi, form->sbCsvAc, form->sbTxtAc})
        EXPECT_FALSE(field->isVisible());
    // Hidden labels are skipped; no visible label may mention CSV, TXT or the conversion folder
    // caption.
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->isVisible())
            continue;
        EXPECT_FALSE(label->text().contains("CSV") || label->text().contains("TXT") ||
                     label->text() == " Dosya Klasörü")
            << label->text().toStdString();
    }
    // Its saved file keeps the [OUTPUT] section but writes no [INPUT] section and no csvFile key.
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    EXPECT_TRUE(form->close());
    const QByteArray saved = IniBytes();
    EXPECT_TRUE(saved.contains("[OUTPUT]"));
    EXPECT_FALSE(saved.contains("[INPUT]"));
    EXPECT_FALSE(saved.contains("csvFile"));
}

TEST_F(ShellWindowTest, OrveloEditionShowsTheConversionRows)
{
    // MakeForm without an edition builds the Orvelo one, where the conversion button and fields
    // are present and visible.
    auto form = MakeForm();
    ASSERT_NE(form->langSbCsvDenDonustur, nullptr);
    EXPECT_EQ(form->langSbCsvDenDonustur->text(), "Dosyadan  Dönüştür");
    for (QWidget* field : std::initializer_list<QWidget*>{form->edCsvDosyaYolu, form->edCsvDosyasi,
                                                          form->edTxtDosyasi, form->sbCsvAc, form->sbTxtAc})
        EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(form->sbCsvAc->toolTip(), "Kaynak CSV Dosyasını Seç");
    EXPECT_EQ(form->sbTxtAc->toolTip(), "Kaynak CSV Dosyasını Seç");
}

} // namespace

namespace {

// A settings file other users can read holds the readers' passwords: the log pane names it and the
// command that makes it private; a private one says nothing.
TEST_F(ShellWindowTest, ASettingsFileOthersCanReadIsNamedWithTheFix)
{
    // With the file as SaveReaders writes it, the log holds no warning about it.
    SaveReaders({MakeReader(1, "127.0.0.1")});
    EXPECT_FALSE(MakeForm()->mLog->Text().contains("Ayar dosyası"));
    // Adding group read permission makes the next form warn, naming the file and the chmod 600
    // command for it.
    ASSERT_TRUE(QFile::setPermissions(IniName(), QFile::permissions(IniName()) | QFileDevice::ReadGroup));
    const QString log = MakeForm()->mLog->Text();
    EXPECT_TRUE(log.contains(
        QStringLiteral("Ayar dosyası \"%1\" bu bilgisayarın başka kullanıcılarınca da okunabiliyor")
            .arg(IniName())))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("chmod 600 '%1'").arg(IniName()))) << log.toStdString();
}

} // namespace
