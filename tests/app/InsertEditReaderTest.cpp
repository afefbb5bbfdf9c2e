// The reader editor: adding, editing and deleting readers from the main window.
#include "tests/app/ShellTestSupport.h"

#include "app/InsertEditReaderFRM.h"
#include "controls/RxCalcEdit.h"
#include "controls/kvoComboBox.h"
#include "controls/kvoEdit.h"

#include <QAction>
#include <QTableWidget>
#include <QToolButton>

namespace {

using Editor = TfrmInsertEditReader;

// Focuses the field and selects its text so the typed keys replace it; the text goes in as key
// events, so the field's own input handling applies.
void Retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

using ReaderEditorTest = ShellTest;

TEST_F(ReaderEditorTest, DialogLooksAsExpected)
{
    // A dialog made on its own shows defaults: order 1, empty IP, port 5500, device 1, password 0
    // hidden, and no model chosen.
    Editor dialog;
    EXPECT_EQ(dialog.windowTitle(), "Ayarlar");
    EXPECT_EQ(dialog.size(), QSize(232, 158));
    EXPECT_EQ(dialog.langSbVazgec->text(), "Kapat");
    EXPECT_EQ(dialog.langSbVazgec->toolTip(), " Vazgeç -> F3 ");
    EXPECT_EQ(dialog.langSbKaydet->text(), "Kaydet");
    EXPECT_EQ(dialog.langSbKaydet->toolTip(), " Kaydet -> F2 ");
    EXPECT_EQ(dialog.edSiraNo->Value(), 1);
    EXPECT_EQ(dialog.edIp->text(), "");
    EXPECT_EQ(dialog.edPort->Value(), 5500);
    EXPECT_EQ(dialog.edCihazNo->Value(), 1);
    EXPECT_EQ(dialog.edSifre->Value(), 0);
    EXPECT_EQ(dialog.edSifre->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.edSifre->CalculatorAction()->isVisible());
    EXPECT_EQ(dialog.cbModel->currentIndex(), -1);
    EXPECT_EQ(dialog.cbModel->count(), 2);
    EXPECT_EQ(dialog.cbModel->itemText(0), "Role VAR");
    EXPECT_EQ(dialog.cbModel->itemText(1), "Role YOK");
    // Tag 0 means nothing was saved; the save tests below read 1 after Kaydet.
    EXPECT_EQ(dialog.Tag(), 0);
}

// One way of leaving the editor without saving.
struct CancelCase
{
    const char* name;
    std::function<void(Editor&)> cancel;
};

class ReaderEditorCancelTest : public ShellTest, public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(ReaderEditorCancelTest, NewProposesNextNumberAndCancelWritesNothing)
{
    // With three readers saved, New proposes order number 4; an IP is typed before cancelling so a
    // cancel that still saved would show.
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2"), MakeReader(3, "127.0.0.3")});
    const QByteArray before = IniBytes();
    auto form = MakeForm();
    int proposed = 0;
    int tag = -1;
    WhenModal<Editor>([&](Editor& dialog) {
        proposed = dialog.edSiraNo->Value();
        Retype(dialog.edIp, "127.9.9.9");
        GetParam().cancel(dialog);
        tag = dialog.Tag();
    });
    Click(form->langSbYeni);
    EXPECT_EQ(proposed, 4);
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(form->Readers.size(), 3u);
    EXPECT_EQ(form->sgReaders->rowCount(), 3);
    // Cancel leaves Tag 0, no new reader or row, and the file byte for byte unchanged.
    EXPECT_EQ(IniBytes(), before);
}

// Escape, the Kapat button, the window's close box and F3 must all cancel alike.
const CancelCase kCancelCases[] = {
    {"Esc", [](Editor& d) { QTest::keyClick(d.edIp, Qt::Key_Escape); }},
    {"Kapat", [](Editor& d) { Click(d.langSbVazgec); }},
    {"CloseBox", [](Editor& d) { d.close(); }},
    {"F3", [](Editor& d) { QTest::keyClick(d.edIp, Qt::Key_F3); }},
};
INSTANTIATE_TEST_SUITE_P(Ways, ReaderEditorCancelTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ReaderEditorTest, NewSavedAppendsTheReaderAndWritesTheFile)
{
    auto form = MakeForm();
    WhenModal<Editor>([](Editor& dialog) {
        Retype(dialog.edIp, "127.0.0.7");
        Retype(dialog.edPort, "4370");
        Retype(dialog.edCihazNo, "3");
        Retype(dialog.edSifre, "1234");
        QTest::keyClick(dialog.edSifre, Qt::Key_Return); // Enter does not close the dialog
        EXPECT_TRUE(dialog.isVisible());
        // Kaydet closes the dialog and sets Tag 1, where the Return press before it did neither.
        Click(dialog.langSbKaydet);
        EXPECT_EQ(dialog.Tag(), 1);
    });
    Click(form->langSbYeni);
    // The only reader before this is the default one, so the new reader gets order number 2;
    // fields are order, IP, port, device, password and model.
    TReader expected{2, "127.0.0.7", 4370, 3, 1234, ""};
    ASSERT_EQ(form->Readers.size(), 2u);
    EXPECT_EQ(form->Readers[1], expected);
    EXPECT_EQ(ReadersInFile(), form->Readers);
    EXPECT_EQ(form->sgReaders->CellText(2, 1), " 127.0.0.7");
    EXPECT_EQ(form->sgReaders->CellText(2, 3), " ****");
    // No model chosen is written as an empty model value.
    EXPECT_TRUE(IniBytes().contains("model=\n"));
}

// A stored model text, the combo index the editor must show for it, and what saving unchanged
// writes back.
struct ModelCase
{
    const char* name;
    const char* stored;
    int shownIndex;
    const char* savedAs; // after saving without touching the box
};

class ReaderEditorModelTest : public ShellTest, public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P(ReaderEditorModelTest, EditShowsTheMatchingModel)
{
    // Reader 2 gets distinct values in every field so each can be checked in the editor.
    SaveReaders({MakeReader(1, "127.0.0.1"), TReader{7, "127.0.0.2", 81, 5, 42, GetParam().stored}});
    auto form = MakeForm();
    SelectRow(*form, 2);
    TReader shown;
    // -2 tells a callback that never ran from -1, no selection.
    int index = -2;
    WhenModal<Editor>([&](Editor& dialog) {
        shown = dialog.GetReader();
        index = dialog.cbModel->currentIndex();
        Click(dialog.langSbKaydet);
    });
    Click(form->langSbDuzelt);
    EXPECT_EQ(index, GetParam().shownIndex);
    EXPECT_EQ(shown.Ip, "127.0.0.2");
    EXPECT_EQ(shown.SiraNo, 7);
    EXPECT_EQ(shown.Port, 81);
    EXPECT_EQ(shown.CihazNo, 5);
    EXPECT_EQ(shown.Sifre, 42);
    EXPECT_EQ(ReadersInFile().at(1).ModelText, GetParam().savedAs);
}

// Matching is exact and case sensitive: any other text leaves the combo empty and saving without
// touching it writes an empty model.
const ModelCase kModelCases[] = {
    {"RoleVar", "Role VAR", 0, "Role VAR"},
    {"RoleYok", "Role YOK", 1, "Role YOK"},
    {"Unknown", "TQC 5080", -1, ""},
    {"OtherCase", "role var", -1, ""},
    {"Empty", "", -1, ""},
};
INSTANTIATE_TEST_SUITE_P(Models, ReaderEditorModelTest, ::testing::ValuesIn(kModelCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ReaderEditorTest, DoubleClickEditsTheClickedRow)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2"), MakeReader(3, "127.0.0.3")});
    auto form = MakeForm();
    QString shownIp;
    WhenModal<Editor>([&](Editor& dialog) {
        shownIp = dialog.edIp->text();
        Retype(dialog.edIp, "127.0.0.33");
        Click(dialog.langSbKaydet);
    });
    // Model row 2 is the third reader; after the double click it is selected and the edit reaches
    // both the file and the list.
    const QRect third = form->sgReaders->visualRect(form->sgReaders->model()->index(2, 0));
    // A real double click: press and release, then the second press that makes it a double one.
    QTest::mouseClick(form->sgReaders->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    QTest::mouseDClick(form->sgReaders->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    EXPECT_EQ(shownIp, "127.0.0.3");
    EXPECT_EQ(form->SelectedReader, 2);
    EXPECT_EQ(ReadersInFile().at(2).Ip, "127.0.0.33");
    EXPECT_EQ(form->Readers.at(2).Ip, "127.0.0.33");
}

TEST_F(ReaderEditorTest, DeletingTheSecondRenumbersTheRest)
{
    SaveReaders(
        {MakeReader(1, "127.0.0.1"), MakeReader(5, "127.0.0.5"), MakeReader(9, "127.0.0.9", "Role YOK")});
    auto form = MakeForm();
    SelectRow(*form, 2);
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    Click(form->langSbSil);
    // Deleting order 5 leaves 1 and 9, and the second is renumbered to 2 while keeping its IP and
    // model.
    const std::vector<TReader> expected = {MakeReader(1, "127.0.0.1"),
                                           MakeReader(2, "127.0.0.9", "Role YOK")};
    EXPECT_EQ(form->Readers, expected);
    EXPECT_EQ(ReadersInFile(), expected);
    EXPECT_EQ(form->sgReaders->rowCount(), 2);
    // The selection must stay within the two remaining readers.
    EXPECT_LT(form->SelectedReader, 2);
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    EXPECT_EQ(TDialogs::ShownForTesting()[0].caption, "Kayıtlı terminal bilgisi silincek..!");
    EXPECT_EQ(TDialogs::ShownForTesting()[0].text,
              "Kayıtlı terminal bilgilerini silmek istediğinizden emin misiniz?");
    EXPECT_EQ(TDialogs::ShownForTesting()[0].icon, TDialogs::Icon::Question);
}

TEST_F(ReaderEditorTest, DeletingTheLastRowKeepsASelectedReaderThatExists)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2"), MakeReader(3, "127.0.0.3")});
    auto form = MakeForm();
    SelectRow(*form, 3);
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    Click(form->langSbSil);
    ASSERT_EQ(form->Readers.size(), 2u);
    // After the last row goes, SelectedReader still names an existing reader and matches the
    // current grid row minus one.
    EXPECT_EQ(form->SelectedReader, form->sgReaders->CurrentRow() - 1);
    EXPECT_LT(form->SelectedReader, 2);
}

TEST_F(ReaderEditorTest, DeletingTheOnlyReaderLeavesNothingOfItInTheFile)
{
    SaveReaders({TReader{3, "127.0.0.3", 81, 2, 7345, "Role VAR"}});
    auto form = MakeForm();
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    Click(form->langSbSil);
    // The file records zero readers and keeps neither the deleted IP nor its password.
    EXPECT_TRUE(IniBytes().contains("count=0"));
    EXPECT_FALSE(IniBytes().contains("127.0.0.3"));
    EXPECT_FALSE(IniBytes().contains("7345"));
    // What a fresh file shows.
    ASSERT_EQ(form->Readers.size(), 1u);
    // The form then falls back to the reader a fresh settings file gives, loaded here with an
    // empty file name.
    EXPECT_EQ(form->Readers[0], TSettingsFile(QString(), Folder()).Load().readers.at(0));
}

TEST_F(ReaderEditorTest, DeletingAReaderRemovesTheSectionTheListNoLongerReaches)
{
    SaveReaders({TReader{1, "127.0.0.1", 81, 1, 11, ""}, TReader{2, "127.0.0.2", 82, 1, 22, ""},
                 TReader{3, "127.0.0.3", 83, 1, 33, ""}});
    auto form = MakeForm();
    SelectRow(*form, 2);
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    Click(form->langSbSil);
    const QByteArray bytes = IniBytes();
    // Two readers remain, so the section written for the third must go; the deleted reader's IP
    // and password line must not linger.
    EXPECT_FALSE(bytes.contains("READER_3")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("127.0.0.2"));
    EXPECT_FALSE(bytes.contains("sifre=22"));
    // The third reader moves to order 2 with its own port and password.
    EXPECT_EQ(ReadersInFile(), (std::vector<TReader>{TReader{1, "127.0.0.1", 81, 1, 11, ""},
                                                     TReader{2, "127.0.0.3", 83, 1, 33, ""}}));
}

TEST_F(ReaderEditorTest, AnOrderNumberAnotherReaderHasIsRefusedNamingIt)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2")});
    const QByteArray before = IniBytes();
    auto form = MakeForm();
    SelectRow(*form, 2);
    bool stayedOpen = false;
    WhenModal<Editor>([&](Editor& dialog) {
        // Order number 1 belongs to the first reader; F2 must refuse it with one message box,
        // queued to answer Ok, and keep the editor open unsaved.
        Retype(dialog.edSiraNo, "1");
        TDialogs::QueueAnswer(TDialogs::Button::Ok);
        QTest::keyClick(dialog.edIp, Qt::Key_F2);
        stayedOpen = dialog.isVisible() && dialog.Tag() == 0;
        // F3 then closes the editor without saving, so the file must be unchanged.
        QTest::keyClick(dialog.edIp, Qt::Key_F3);
    });
    Click(form->langSbDuzelt);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
    const QString text = TDialogs::ShownForTesting()[0].text;
    EXPECT_TRUE(text.startsWith("Sıra No 1 zaten") && text.contains("127.0.0.1")) << text.toStdString();
    EXPECT_EQ(IniBytes(), before);

    // Its own number stays its own: editing another field saves.
    WhenModal<Editor>([](Editor& dialog) {
        Retype(dialog.edIp, "127.0.0.22");
        QTest::keyClick(dialog.edIp, Qt::Key_F2);
    });
    Click(form->langSbDuzelt);
    EXPECT_EQ(ReadersInFile().at(1).Ip, "127.0.0.22");
}

TEST_F(ReaderEditorTest, F2SavesAndTheButtonsTakeTheFocus)
{
    auto form = MakeForm();
    QList<QWidget*> reached;
    int tag = -1;
    WhenModal<Editor>([&](Editor& dialog) {
        dialog.edSiraNo->setFocus();
        // Eight Tab presses from the order field must pass both buttons on the way.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
            reached << dialog.focusWidget();
        }
        Retype(dialog.edIp, "127.0.0.5");
        // F2 saves from any field, here the model combo, setting Tag 1 and appending a second
        // reader.
        QTest::keyClick(dialog.cbModel, Qt::Key_F2);
        tag = dialog.Tag();
        // Entries where no widget had focus are dropped before the check.
        reached.removeAll(nullptr);
        EXPECT_TRUE(reached.contains(dialog.langSbKaydet));
        EXPECT_TRUE(reached.contains(dialog.langSbVazgec));
    });
    Click(form->langSbYeni);
    EXPECT_EQ(tag, 1);
    ASSERT_EQ(ReadersInFile().size(), 2u);
    EXPECT_EQ(ReadersInFile().at(1).Ip, "127.0.0.5");
}

TEST_F(ReaderEditorTest, AnsweringNoToDeleteChangesNothing)
{
    SaveReaders({MakeReader(1, "127.0.0.1"), MakeReader(2, "127.0.0.2")});
    const QByteArray before = IniBytes();
    auto form = MakeForm();
    // Answering No to the delete question changes neither the list nor the file.
    TDialogs::QueueAnswer(TDialogs::Button::No);
    Click(form->langSbSil);
    EXPECT_EQ(form->Readers.size(), 2u);
    EXPECT_EQ(IniBytes(), before);
}

} // namespace
