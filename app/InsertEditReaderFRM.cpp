/*
 * Builds and runs the modal editor for one reader: a button bar above a grid of six labelled
 * fields. The caller fills the fields with SetReader and the other readers with SetOtherReaders,
 * runs the dialog, then reads Tag and GetReader. Saving first asks OrderNumberProblem, so a clash
 * of order numbers keeps the dialog open. The key handler sends F2, F3, Esc and Enter to the same
 * two click handlers the buttons use.
 */
#include "app/InsertEditReaderFRM.h"

#include "controls/BarButton.h"
#include "controls/Dialogs.h"
#include "controls/FillBackground.h"
#include "controls/Palette.h"
#include "controls/RxCalcEdit.h"
#include "controls/kvoComboBox.h"
#include "controls/kvoEdit.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Makes a fixed 70 by 24 bar button with strong focus, so Tab can land on it and the dialog's
// Enter handling can press it.
QToolButton* BarButton(QWidget* parent, const QString& caption, const QString& hint)
{
    auto* button = new TBarButton(parent, caption, hint);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(70, 24);
    return button;
}

} // namespace

TfrmInsertEditReader::TfrmInsertEditReader(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmInsertEditReader");
    setWindowTitle("Ayarlar");
    setFixedSize(232, 158);
    FillBackground(this, kSilver);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QFrame(this);
    bar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar->setFixedHeight(30);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(3, 2, 3, 2);
    barLayout->setSpacing(2);
    langSbVazgec = BarButton(bar, "Kapat", " Vazgeç -> F3 ");
    langSbKaydet = BarButton(bar, "Kaydet", " Kaydet -> F2 ");
    barLayout->addWidget(langSbVazgec);
    barLayout->addWidget(langSbKaydet);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    auto* fields = new QWidget(this);
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(1);
    QFont labelFont("Verdana");
    labelFont.setPointSize(8);
    // Puts the label in column 0 and the editor in column 1 of the given row; it captures the
    // grid, the fields widget and the font by reference and is only called while the constructor
    // runs.
    auto addRow = [&](int row, const QString& caption, QWidget* editor) {
        auto* label = new QLabel(caption, fields);
        label->setFont(labelFont);
        label->setFixedWidth(80);
        FillBackground(label, kGrey, Qt::white);
        grid->addWidget(label, row, 0);
        grid->addWidget(editor, row, 1);
        editor->setFixedHeight(19);
    };
    // Defaults for a new reader are order number 1, port 5500, device number 1 and password 0;
    // SetReader overwrites each of them.
    edSiraNo = new kvoTRxCalcEdit(fields);
    edSiraNo->SetValue(1);
    edIp = new TkvoEdit(fields);
    edPort = new kvoTRxCalcEdit(fields);
    edPort->SetValue(5500);
    edCihazNo = new kvoTRxCalcEdit(fields);
    edCihazNo->SetValue(1);
    edSifre = new kvoTRxCalcEdit(fields);
    edSifre->SetValue(0);
    // The terminal password is a secret: typed and shown masked, and no calculator shows it.
    edSifre->setEchoMode(QLineEdit::Password);
    edSifre->CalculatorAction()->setVisible(false);
    cbModel = new TkvoComboBox(fields);
    cbModel->addItems({"Role VAR", "Role YOK"});
    // No model is selected until SetReader or the user picks one, and GetReader turns that into an
    // empty model text.
    cbModel->setCurrentIndex(-1);
    addRow(0, " Sıra No", edSiraNo);
    addRow(1, " Terminal IP", edIp);
    addRow(2, " Port No", edPort);
    addRow(3, " Cihaz No", edCihazNo);
    addRow(4, " Şifre", edSifre);
    addRow(5, " Model", cbModel);
    layout->addWidget(fields, 1);

    connect(langSbKaydet, &QToolButton::clicked, this, &TfrmInsertEditReader::langSbKaydetClick);
    connect(langSbVazgec, &QToolButton::clicked, this, &TfrmInsertEditReader::langSbVazgecClick);
    edSiraNo->setFocus();
}

void TfrmInsertEditReader::SetReader(const TReader& reader)
{
    edSiraNo->SetValue(reader.SiraNo);
    edIp->setText(reader.Ip);
    edPort->SetValue(reader.Port);
    edCihazNo->SetValue(reader.CihazNo);
    edSifre->SetValue(reader.Sifre);
    // findText gives -1 when no item equals ModelText exactly, which clears the selection; so an
    // empty ModelText from GetReader comes back as no selection.
    cbModel->setCurrentIndex(cbModel->findText(reader.ModelText, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

TReader TfrmInsertEditReader::GetReader() const
{
    TReader reader;
    reader.SiraNo = edSiraNo->Value();
    reader.Ip = edIp->text();
    reader.Port = edPort->Value();
    reader.CihazNo = edCihazNo->Value();
    reader.Sifre = edSifre->Value();
    reader.ModelText = cbModel->currentIndex() < 0 ? QString() : cbModel->currentText();
    return reader;
}

QString TfrmInsertEditReader::OrderNumberProblem() const
{
    const int siraNo = edSiraNo->Value();
    // Only the order number is compared, against every reader in m_others, and the first match
    // names that reader's trimmed IP. The edited reader itself must not be in the list, or it
    // would clash with its own number; with an empty list the result is always empty.
    for (const TReader& other : m_others) {
        if (other.SiraNo != siraNo)
            continue;
        return QStringLiteral("Sıra No %1 zaten başka bir okuyucuda var (IP %2). Aynı sıra numaralı iki "
                              "okuyucunun satırları aktarım dosyasında birbirinden ayrılamaz: bu okuyucuya "
                              "başka bir sıra numarası verin.")
            .arg(siraNo)
            .arg(other.Ip.trimmed());
    }
    return {};
}

void TfrmInsertEditReader::langSbKaydetClick()
{
    // On a clash the warning is shown, focus goes back to the order number with its text selected
    // for retyping, and the dialog stays open with its tag unchanged.
    if (const QString problem = OrderNumberProblem(); !problem.isEmpty()) {
        TDialogs::Message(this, TDialogs::Icon::Warning, QStringLiteral("Sıra No kullanılıyor"), problem);
        edSiraNo->setFocus();
        edSiraNo->selectAll();
        return;
    }
    // The tag is set before done(), so it is already 1 when the dialog's exec returns.
    m_tag = 1;
    done(QDialog::Accepted);
}

void TfrmInsertEditReader::langSbVazgecClick()
{
    m_tag = 0;
    done(QDialog::Rejected);
}

void TfrmInsertEditReader::keyPressEvent(QKeyEvent* event)
{
    // The hints promise F2 and F3; no field of the dialog takes them for itself.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F3) {
        langSbVazgecClick();
        return;
    }
    if (event->key() == Qt::Key_F2) {
        langSbKaydetClick();
        return;
    }
    // Enter must not close the dialog as a QDialog would; on a focused button it presses it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter on any focused widget that is not a tool button is swallowed.
        if (auto* button = qobject_cast<QToolButton*>(focusWidget()))
            button->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
