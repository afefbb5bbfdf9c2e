/*
 * Builds and runs the main window: a top band with the transfer, clock and close buttons and
 * hidden administration buttons, a left column with the reader grid and the transfer options, a
 * log pane, and a bottom band of folder and file fields. The constructor builds the widgets, wires
 * every click through RunShowingErrors, and only then loads the settings. Editing or deleting a
 * reader changes the Readers vector, saves the settings and reloads them, so the grid shows what
 * was saved. SelectedReader is a zero-based index kept in step with the grid's one-based current
 * row.
 */
#include "app/CMFrm.h"

#include "admin/AlarmFrm.h"
#include "admin/EnrollFrm.h"
#include "admin/GLogFrm.h"
#include "admin/MessageFrm.h"
#include "admin/RealTimeFrm.h"
#include "admin/SLogFrm.h"
#include "admin/SystemFrm.h"
#include "app/BandGlyphs.h"
#include "app/InsertEditReaderFRM.h"
#include "app/ReaderGrid.h"
#include "controls/BarButton.h"
#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/FillBackground.h"
#include "controls/LogPane.h"
#include "controls/Palette.h"
#include "controls/RxCalcEdit.h"
#include "controls/kvoEdit.h"
#include "core/PrivateFiles.h"
#include "core/Version.h"
#include "device/ReaderConnection.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// The glyph is set, and the icon sized to it, only when a picture was given. The Expanding policy
// lets the two band buttons share their panel's height.
QToolButton* BandButton(QWidget* parent, const QString& caption, const QString& hint, const QPixmap& glyph)
{
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    if (!glyph.isNull()) {
        button->setIcon(QIcon(glyph));
        button->setIconSize(glyph.size());
    }
    QFont font("Tahoma");
    font.setPointSize(10);
    font.setBold(true);
    button->setFont(font);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

QToolButton* BarButton(QWidget* parent, const QString& caption)
{
    auto* button = new TBarButton(parent, caption);
    button->setMinimumWidth(60);
    button->setFixedHeight(26);
    return button;
}

QLabel* BandLabel(QWidget* parent, const QString& caption, int width)
{
    auto* label = new QLabel(caption, parent);
    QFont font("Tahoma");
    font.setPointSize(8);
    label->setFont(font);
    label->setFixedWidth(width);
    FillBackground(label, kGrey, Qt::white);
    return label;
}

QLabel* OptionLabel(QWidget* parent, const QString& caption)
{
    auto* label = new QLabel(caption, parent);
    QFont font("Verdana");
    font.setPointSize(8);
    label->setFont(font);
    FillBackground(label, kMaroon, Qt::white);
    return label;
}

void SetLabelColour(QLabel* label, const QColor& colour)
{
    FillBackground(label, colour, Qt::white);
}

// A check box set from code runs its click reaction, as it does when clicked; setting it to the
// state it already has runs nothing.
template <class F> void SetChecked(QCheckBox* box, bool checked, F&& reaction)
{
    // QCheckBox::setChecked does not emit clicked, so the reaction a click would run is called
    // explicitly. Skipping it when nothing changes keeps two boxes that set each other from
    // calling each other without end.
    if (box->isChecked() == checked)
        return;
    box->setChecked(checked);
    reaction();
}

} // namespace

// The second argument to IniFile depends only on the edition. The window title's build number also
// follows the edition: "0004" for TEdition::Orvelo and "0001" otherwise.
TCMForm::TCMForm(const QString& settingsFileName, const QString& executableFolder, TEdition edition,
                 QWidget* parent)
    : QWidget(parent), IniFile(settingsFileName, executableFolder, edition == TEdition::Orvelo),
      m_edition(edition)
{
    setObjectName("CMForm");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(
        QStringLiteral("%1 Veri Aktarım Modülü [Ver : %2 Build %3]")
            .arg(edition == TEdition::Orvelo ? QStringLiteral("Orvelo") : QStringLiteral("TQC 5080"),
                 QLatin1String(OrveloVersion),
                 edition == TEdition::Orvelo ? QStringLiteral("0004") : QStringLiteral("0001")));
    // Made larger, the log pane and the grid take the room: long reasons and summaries stay readable.
    setMinimumSize(885, 657);
    resize(885, 657);
    FillBackground(this, kSilver);
    // An administration window found the opened terminal gone: the buttons show it closed, so
    // "Open Device" is there to connect again.
    TReaderConnection::SetConnectionLostHandler([this] { SetConnected(false); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    BuildTopBand();
    layout->addWidget(pnTop);

    auto* middle = new QWidget(this);
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(0);
    auto* column = new QWidget(middle);
    column->setFixedWidth(358);
    BuildLeftColumn(column);
    middleLayout->addWidget(column);
    mLog = new TLogPane(middle);
    middleLayout->addWidget(mLog, 1);
    layout->addWidget(middle, 1);

    auto* bottom = new QFrame(this);
    bottom->setFixedHeight(105);
    BuildBottomBand(bottom);
    layout->addWidget(bottom);

    // The order matters. WireHandlers needs every button and the grid built, and FormCreate's
    // LoadSettings writes to mLog and to all the fields, so it runs last.
    WireHandlers();
    FormCreate();
}

TCMForm::~TCMForm()
{
    TReaderConnection::SetConnectionLostHandler({});
}

void TCMForm::WireHandlers()
{
    // Every reaction runs through RunShowingErrors so an error reaches the user as a message.
    auto wire = [this](QToolButton* button, void (TCMForm::*handler)()) {
        // The member pointer is captured by value, so one lambda serves every button. A thrown
        // error becomes a message through RunShowingErrors instead of leaving the slot.
        connect(button, &QToolButton::clicked, this,
                [this, handler] { RunShowingErrors(this, [this, handler] { (this->*handler)(); }); });
    };
    auto wirePush = [this](QPushButton* button, void (TCMForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { RunShowingErrors(this, [this, handler] { (this->*handler)(); }); });
    };
    wire(langSbKayitlariAktar, &TCMForm::langSbKayitlariAktarClick);
    wire(langSbSaatTarihAyarla, &TCMForm::langSbSaatTarihAyarlaClick);
    wire(langSbKapat, &TCMForm::langSbKapatClick);
    wire(langSbYeni, &TCMForm::langSbYeniClick);
    wire(langSbDuzelt, &TCMForm::langSbDuzeltClick);
    wire(langSbSil, &TCMForm::langSbSilClick);
    // The file-conversion button exists only in TEdition::Orvelo, where BuildLeftColumn creates
    // it, so it is null otherwise.
    if (langSbCsvDenDonustur)
        wire(langSbCsvDenDonustur, &TCMForm::langSbCsvDenDonusturClick);
    wire(sbCsvAc, &TCMForm::sbCsvAcClick);
    wire(sbTxtAc, &TCMForm::sbTxtAcClick);
    wirePush(btnOpen, &TCMForm::btnOpenClick);
    wirePush(btnClose, &TCMForm::btnCloseClick);
    wirePush(btnSysSettings, &TCMForm::btnSysSettingsClick);
    wirePush(btnAlarmSettings, &TCMForm::btnAlarmSettingsClick);
    wirePush(btnMessageSettings, &TCMForm::btnMessageSettingsClick);
    wirePush(btnEmp, &TCMForm::btnEmpClick);
    wirePush(btnSLog, &TCMForm::btnSLogClick);
    wirePush(btnGLog, &TCMForm::btnGLogClick);
    wirePush(btnRealTime, &TCMForm::btnRealTimeClick);
    connect(cbSil, &QCheckBox::clicked, this, [this] { cbSilClick(); });
    connect(cbTumKayitlar, &QCheckBox::clicked, this, [this] { cbTumKayitlarClick(); });
    connect(cbYeniKayitlar, &QCheckBox::clicked, this, [this] { cbYeniKayitlarClick(); });
    // The grid reports zero-based rows, while sgReadersSelectCell takes one-based ones, hence row
    // + 1. A row of -1 (no current cell) or an unchanged row leaves SelectedReader as it was.
    connect(sgReaders, &QTableWidget::currentCellChanged, this, [this](int row, int, int previousRow, int) {
        if (row >= 0 && row != previousRow)
            sgReadersSelectCell(row + 1);
        // The viewport is repainted on every change of the current cell, including a column change
        // within the same row.
        sgReaders->viewport()->update();
    });
    connect(sgReaders, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { RunShowingErrors(this, [this] { sgReadersDblClick(); }); });
    // The grid's keys do what the buttons under it do.
    connect(sgReaders, &TReaderGrid::EditRequested, this,
            [this] { RunShowingErrors(this, [this] { langSbDuzeltClick(); }); });
    connect(sgReaders, &TReaderGrid::InsertRequested, this,
            [this] { RunShowingErrors(this, [this] { langSbYeniClick(); }); });
    connect(sgReaders, &TReaderGrid::DeleteRequested, this,
            [this] { RunShowingErrors(this, [this] { langSbSilClick(); }); });
}

void TCMForm::BuildTopBand()
{
    pnTop = new QFrame(this);
    pnTop->setFixedHeight(132);
    auto* band = new QHBoxLayout(pnTop);
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(0);
    // Only TEdition::Orvelo gets the drawn logos. The other editions keep the two framed labels
    // empty.
    const bool pictures = m_edition == TEdition::Orvelo;

    auto* pnButtons = new QFrame(pnTop);
    pnButtons->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnButtons->setFixedWidth(230);
    FillBackground(pnButtons, kLightBlue);
    auto* buttons = new QVBoxLayout(pnButtons);
    buttons->setContentsMargins(2, 2, 2, 2);
    buttons->setSpacing(2);
    langSbSaatTarihAyarla =
        BandButton(pnButtons, "SAAT && TARİH AYARLA", " SAAT - TARİH AYARLA", TBandGlyphs::Clock());
    langSbKayitlariAktar =
        BandButton(pnButtons, "KAYITLARI  AKTAR", " KAYITLARI AKTAR", TBandGlyphs::Transfer());
    buttons->addWidget(langSbSaatTarihAyarla);
    buttons->addWidget(langSbKayitlariAktar);
    band->addWidget(pnButtons);

    imgLogo1 = new QLabel(pnTop);
    imgLogo1->setObjectName(QStringLiteral("imgLogo1"));
    imgLogo2 = new QLabel(pnTop);
    imgLogo2->setObjectName(QStringLiteral("imgLogo2"));
    for (QLabel* logo : {imgLogo1, imgLogo2}) {
        logo->setFrameStyle(QFrame::Panel | QFrame::Raised);
        logo->setAlignment(Qt::AlignCenter);
        FillBackground(logo, kSilver);
        // The pictures give way to the administration panel when an administrator shows it.
        logo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        band->addWidget(logo, 1);
    }
    if (pictures) {
        imgLogo1->setPixmap(TBandGlyphs::Logo("ORVELO", "Personel Devam Kontrol", QColor(0, 70, 140)));
        imgLogo2->setPixmap(TBandGlyphs::Logo("AKTARIM", "Veri Aktarım Modülü", QColor(0, 110, 90)));
    }

    // The administration panels: built and wired, shown only where the settings file asks for them
    // ("yonetim=1" in [OPTIONS]).
    Panel13 = new QFrame(pnTop);
    auto* panel13Layout = new QHBoxLayout(Panel13);
    Panel12 = new QFrame(Panel13);
    Panel14 = new QFrame(Panel13);
    panel13Layout->addWidget(Panel12);
    panel13Layout->addWidget(Panel14);
    auto* panel12Layout = new QVBoxLayout(Panel12);
    auto* panel14Layout = new QVBoxLayout(Panel14);
    // Five buttons one above the other must fit the band's 132 pixels.
    for (QBoxLayout* box : {static_cast<QBoxLayout*>(panel13Layout), static_cast<QBoxLayout*>(panel12Layout),
                            static_cast<QBoxLayout*>(panel14Layout)}) {
        box->setContentsMargins(2, 2, 2, 2);
        box->setSpacing(1);
    }
    panel12Layout->setAlignment(Qt::AlignTop);
    panel14Layout->setAlignment(Qt::AlignTop);
    auto adminButton = [](QFrame* panel, QVBoxLayout* to, const QString& caption) {
        auto* button = new QPushButton(caption, panel);
        button->setFixedHeight(24);
        button->setMinimumWidth(button->sizeHint().width());
        to->addWidget(button);
        return button;
    };
    btnOpen = adminButton(Panel12, panel12Layout, "Open Device");
    btnClose = adminButton(Panel12, panel12Layout, "Close Device");
    btnSysSettings = adminButton(Panel12, panel12Layout, "System Settings");
    btnAlarmSettings = adminButton(Panel12, panel12Layout, "Alarm Settings");
    btnMessageSettings = adminButton(Panel12, panel12Layout, "Message Settings");
    btnEmp = adminButton(Panel14, panel14Layout, "Empployee Manage");
    btnSLog = adminButton(Panel14, panel14Layout, "SLog Management");
    btnGLog = adminButton(Panel14, panel14Layout, "GLog Management");
    btnRealTime = adminButton(Panel14, panel14Layout, "Real Time Log");
    // Real Time Log starts hidden along with its panel. LoadSettings shows or hides both according
    // to yonetim.
    btnRealTime->setVisible(false);
    Panel13->setVisible(false);
    band->addWidget(Panel13);

    auto* pnClose = new QFrame(pnTop);
    pnClose->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnClose->setFixedWidth(120);
    FillBackground(pnClose, kLightBlue);
    auto* closeLayout = new QVBoxLayout(pnClose);
    closeLayout->setContentsMargins(2, 2, 2, 2);
    langSbKapat = BandButton(pnClose, "KAPAT", "KAPAT", TBandGlyphs::Close());
    closeLayout->addWidget(langSbKapat);
    band->addWidget(pnClose);
}

void TCMForm::BuildLeftColumn(QWidget* column)
{
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sgReaders = new TReaderGrid(column);
    layout->addWidget(sgReaders, 1);

    // Each row reparents the given widgets into itself. The two halves of a two-widget row get
    // equal stretch.
    auto optionRow = [column](QWidget* left, QWidget* right = nullptr) {
        auto* row = new QWidget(column);
        row->setFixedHeight(21);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 1, 0, 1);
        rowLayout->setSpacing(1);
        left->setParent(row);
        rowLayout->addWidget(left, 1);
        if (right) {
            right->setParent(row);
            rowLayout->addWidget(right, 1);
        }
        return row;
    };
    // A label with its check box at the right end, on the label's colour.
    auto labelledBox = [](QLabel* label, QCheckBox* box) {
        auto* labelLayout = new QHBoxLayout(label);
        labelLayout->setContentsMargins(0, 0, 4, 0);
        labelLayout->addStretch(1);
        box->setParent(label);
        labelLayout->addWidget(box);
        return label;
    };
    lbSil = OptionLabel(column, " Veri aktarımı tamamlandıktan sonra kayıtları sil");
    cbSil = new QCheckBox(column);
    layout->addWidget(optionRow(labelledBox(lbSil, cbSil)));
    lbTumKayitlar = OptionLabel(column, " Tüm Kayıtları Aktar");
    cbTumKayitlar = new QCheckBox(column);
    lbYeniKayitlar = OptionLabel(column, " Yeni Kayıtları Aktar");
    cbYeniKayitlar = new QCheckBox(column);
    layout->addWidget(
        optionRow(labelledBox(lbTumKayitlar, cbTumKayitlar), labelledBox(lbYeniKayitlar, cbYeniKayitlar)));
    // Only the New Records box starts checked, with its label teal, so one of the two transfer
    // options is chosen from the start.
    cbYeniKayitlar->setChecked(true);
    SetLabelColour(lbYeniKayitlar, kTeal);
    SetLabelColour(lbTumKayitlar, kMaroon);

    auto* bar = new QFrame(column);
    bar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar->setFixedHeight(32);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(2, 2, 2, 2);
    barLayout->setSpacing(2);
    langSbYeni = BarButton(bar, "Yeni");
    langSbDuzelt = BarButton(bar, "Düzelt");
    langSbSil = BarButton(bar, "Sil");
    barLayout->addWidget(langSbYeni);
    barLayout->addWidget(langSbDuzelt);
    barLayout->addWidget(langSbSil);
    barLayout->addStretch(1);
    if (m_edition == TEdition::Orvelo) {
        langSbCsvDenDonustur = BarButton(bar, "Dosyadan  Dönüştür");
        langSbCsvDenDonustur->setMinimumWidth(120);
        barLayout->addWidget(langSbCsvDenDonustur);
    }
    layout->addWidget(bar);
}

void TCMForm::BuildBottomBand(QWidget* band)
{
    auto* layout = new QVBoxLayout(band);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    auto newRow = [band](QWidget* owner) {
        // A null owner puts the row directly in the band, while the CSV rows pass pnCsvRows so
        // they can be hidden together.
        auto* row = new QWidget(owner ? owner : band);
        row->setFixedHeight(19);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        return std::make_pair(row, rowLayout);
    };
    auto fileEdit = [](QWidget* owner) { return new TkvoEdit(owner); };

    {
        auto [row, rowLayout] = newRow(nullptr);
        rowLayout->addWidget(BandLabel(row, " Aktarım Klasörü", 110));
        edVeriYolu = new TDirectoryEdit(row);
        rowLayout->addWidget(edVeriYolu, 3);
        rowLayout->addWidget(BandLabel(row, " Aktarım Dosyası", 110));
        edVeriDosyasi = fileEdit(row);
        rowLayout->addWidget(edVeriDosyasi, 2);
        layout->addWidget(row);
    }
    {
        auto [row, rowLayout] = newRow(nullptr);
        rowLayout->addWidget(BandLabel(row, " Yedek Klasörü", 110));
        edYedekYolu = new TDirectoryEdit(row);
        rowLayout->addWidget(edYedekYolu, 3);
        rowLayout->addWidget(BandLabel(row, " Yedek Dosyası", 110));
        edYedekDosyasi = fileEdit(row);
        rowLayout->addWidget(edYedekDosyasi, 2);
        layout->addWidget(row);
    }

    pnCsvRows = new QWidget(band);
    auto* csvLayout = new QVBoxLayout(pnCsvRows);
    csvLayout->setContentsMargins(0, 0, 0, 0);
    csvLayout->setSpacing(1);
    auto smallButton = [](QWidget* owner) {
        auto* button = new QToolButton(owner);
        button->setText("...");
        button->setToolTip("Kaynak CSV Dosyasını Seç");
        button->setFixedSize(22, 19);
        return button;
    };
    {
        auto [row, rowLayout] = newRow(pnCsvRows);
        rowLayout->addWidget(BandLabel(row, " Dosya Klasörü", 110));
        edCsvDosyaYolu = new TDirectoryEdit(row);
        rowLayout->addWidget(edCsvDosyaYolu, 1);
        csvLayout->addWidget(row);
    }
    {
        auto [row, rowLayout] = newRow(pnCsvRows);
        rowLayout->addWidget(BandLabel(row, " CSV Dosyası", 110));
        edCsvDosyasi = fileEdit(row);
        rowLayout->addWidget(edCsvDosyasi, 1);
        sbCsvAc = smallButton(row);
        rowLayout->addWidget(sbCsvAc);
        csvLayout->addWidget(row);
    }
    {
        auto [row, rowLayout] = newRow(pnCsvRows);
        rowLayout->addWidget(BandLabel(row, " TXT Dosyası", 110));
        edTxtDosyasi = fileEdit(row);
        rowLayout->addWidget(edTxtDosyasi, 1);
        sbTxtAc = smallButton(row);
        rowLayout->addWidget(sbTxtAc);
        csvLayout->addWidget(row);
    }
    layout->addWidget(pnCsvRows);
    layout->addStretch(1);
    // For TEdition::Velmor the CSV and TXT rows are hidden but still built, so their fields are
    // still loaded and saved.
    if (m_edition == TEdition::Velmor)
        pnCsvRows->setVisible(false);
}

// --- Grid ---------------------------------------------------------------------------------------

void TCMForm::RebuildGrid()
{
    sgReaders->ShowReaders(Readers);
    // The selected reader always names an existing reader, also after the list has shrunk.
    if (SelectedReader >= static_cast<int>(Readers.size()))
        SelectedReader = CurrentRow() - 1;
}

void TCMForm::SetStatusCell(int row, const QString& text)
{
    sgReaders->SetStatusCell(row, text);
}

void TCMForm::SetStatusReason(int row, const QString& text)
{
    sgReaders->SetStatusReason(row, text);
}

QString TCMForm::StatusReason(int row) const
{
    return sgReaders->StatusReason(row);
}

void TCMForm::SetCurrentRow(int row)
{
    // Rows are one-based: 1 to rowCount is accepted, and anything else is ignored. The explicit
    // call to sgReadersSelectCell updates SelectedReader even when the cell was already current
    // and no change signal fires.
    if (row < 1 || row > sgReaders->rowCount())
        return;
    sgReaders->setCurrentCell(row - 1, 0);
    sgReadersSelectCell(row);
}

int TCMForm::CurrentRow() const
{
    return sgReaders->CurrentRow();
}

// --- Settings -----------------------------------------------------------------------------------

void TCMForm::LoadSettings()
{
    const TSettings settings = IniFile.Load();
    // This only warns in the log. Loading goes on either way, and the message includes the command
    // to run.
    if (PrivateFiles::ReadableByOthers(IniFile.FileName()))
        mLog->AddLines(
            {QStringLiteral("-- Ayar dosyası \"%1\" bu bilgisayarın başka kullanıcılarınca da okunabiliyor; "
                            "içinde okuyucuların şifreleri var. Yalnızca sizin okuyabilmeniz için bir "
                            "terminalde şunu çalıştırın: %2")
                 .arg(IniFile.FileName(), PrivateFiles::ChmodCommand(IniFile.FileName()))});
    edVeriYolu->SetText(settings.path);
    edVeriYolu->SetInitialDir(settings.path);
    edVeriDosyasi->setText(settings.pathFile);
    edYedekYolu->SetText(settings.backup);
    edYedekYolu->SetInitialDir(settings.backup);
    edCsvDosyaYolu->SetText(settings.csvFilePath);
    edCsvDosyasi->setText(settings.csvFile);
    edTxtDosyasi->setText(settings.txtFile);
    edYedekDosyasi->setText(settings.backupFile);
    // Through SetChecked, the label is recoloured only if the loaded value differs from the box's
    // state. FormCreate recolours it in any case.
    SetChecked(cbSil, settings.scSil, [this] { cbSilClick(); });
    Readers = settings.readers;
    RebuildGrid();
    // Hidden unless an administrator asked for them in the settings file.
    for (QWidget* administration : {static_cast<QWidget*>(Panel13), static_cast<QWidget*>(Panel12),
                                    static_cast<QWidget*>(Panel14), static_cast<QWidget*>(btnRealTime)})
        administration->setVisible(settings.yonetim);
}

void TCMForm::SaveSettings(TStaleReaders stale)
{
    TSettings settings;
    settings.path = edVeriYolu->Text();
    settings.pathFile = edVeriDosyasi->text();
    settings.backup = edYedekYolu->Text();
    settings.backupFile = edYedekDosyasi->text();
    settings.scSil = cbSil->isChecked();
    settings.csvFile = edCsvDosyasi->text();
    settings.txtFile = edTxtDosyasi->text();
    settings.csvFilePath = edCsvDosyaYolu->Text();
    // All readers are written together with the fields. The stale argument decides what happens to
    // settings sections that the list no longer reaches.
    settings.readers = Readers;
    IniFile.Save(settings, stale);
}

// --- Window events ------------------------------------------------------------------------------

void TCMForm::FormCreate()
{
    LoadSettings();
    // The label colour follows the box from the start, whether or not loading changed it.
    cbSilClick();
    SetConnected(false);
    SelectedReader = 0;
}

bool TCMForm::FormCloseQuery()
{
    // A running operation processes messages; closing under it would pull the window away. A
    // transfer or clock run may be stopped instead.
    if (Running()) {
        AskToStopRun();
        return false;
    }
    return TDialogs::Message(this, TDialogs::Icon::Question, "Program kapatılacak!",
                             "Programı kapatmak istediğinizden eminmisiniz?", TDialogs::Buttons::YesNo,
                             TDialogs::Button::No) == TDialogs::Button::Yes;
}

void TCMForm::FormClose()
{
    SaveSettings();
}

void TCMForm::closeEvent(QCloseEvent* event)
{
    // The question comes first and the save second. Answering No leaves the window open without
    // saving.
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    try {
        FormClose();
    } catch (const std::exception& error) {
        // The settings could not be saved: say so and stay open, so nothing typed is lost and
        // the user can fix the cause and close again.
        TDialogs::Error(this, QString::fromUtf8(error.what()));
        event->ignore();
        return;
    }
    event->accept();
}

void TCMForm::langSbKapatClick()
{
    close();
}

// --- Options ------------------------------------------------------------------------------------

void TCMForm::cbSilClick()
{
    SetLabelColour(lbSil, cbSil->isChecked() ? kTeal : kMaroon);
}

void TCMForm::cbTumKayitlarClick()
{
    // Checking All Records colours it teal and unchecks New Records. Unchecking it while New
    // Records is also unchecked re-checks New Records, so one of the two always stays checked.
    if (cbTumKayitlar->isChecked()) {
        SetLabelColour(lbTumKayitlar, kTeal);
        SetLabelColour(lbYeniKayitlar, kMaroon);
        SetChecked(cbYeniKayitlar, false, [this] { cbYeniKayitlarClick(); });
    } else if (!cbYeniKayitlar->isChecked()) {
        SetChecked(cbYeniKayitlar, true, [this] { cbYeniKayitlarClick(); });
    }
}

void TCMForm::cbYeniKayitlarClick()
{
    if (cbYeniKayitlar->isChecked()) {
        SetLabelColour(lbYeniKayitlar, kTeal);
        SetLabelColour(lbTumKayitlar, kMaroon);
        SetChecked(cbTumKayitlar, false, [this] { cbTumKayitlarClick(); });
    } else if (!cbTumKayitlar->isChecked()) {
        // Unchecking New Records while All Records is unchecked checks New Records again. Its
        // reaction then recolours both labels.
        SetChecked(cbYeniKayitlar, true, [this] { cbYeniKayitlarClick(); });
    }
}

// --- Grid events --------------------------------------------------------------------------------

void TCMForm::sgReadersSelectCell(int row)
{
    SelectedReader = row - 1;
}

void TCMForm::sgReadersDblClick()
{
    langSbDuzeltClick();
}

// --- Reader editor ------------------------------------------------------------------------------

void TCMForm::EditReader(bool isNew)
{
    // If another operation holds m_operation, the scope does not start and the editor is not
    // opened.
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    const int index = CurrentRow() - 1;
    // Editing needs a current row within Readers. A new reader does not, and gets SiraNo
    // Readers.size() + 1; with 3 readers, that is 4.
    if (!isNew && (index < 0 || index >= static_cast<int>(Readers.size())))
        return;

    TfrmInsertEditReader dialog(this);
    if (isNew)
        dialog.edSiraNo->SetValue(static_cast<int>(Readers.size()) + 1);
    else
        dialog.SetReader(Readers[static_cast<size_t>(index)]);
    // The dialog receives every reader except the one being edited. When editing row 2 of 3, index
    // 1 is erased, leaving readers 1 and 3.
    std::vector<TReader> others = Readers;
    if (!isNew)
        others.erase(others.begin() + index);
    dialog.SetOtherReaders(std::move(others));
    dialog.exec();
    // Only Tag() 1 stores the dialog's reader. Any other tag leaves Readers and the file
    // unchanged.
    if (dialog.Tag() != 1)
        return;
    if (isNew)
        Readers.push_back(dialog.GetReader());
    else
        Readers[static_cast<size_t>(index)] = dialog.GetReader();
    // Reloading right after saving rebuilds the grid from the saved settings, and RebuildGrid
    // keeps SelectedReader in range.
    SaveSettings();
    LoadSettings();
}

void TCMForm::langSbYeniClick()
{
    EditReader(true);
}

void TCMForm::langSbDuzeltClick()
{
    EditReader(false);
}

void TCMForm::langSbSilClick()
{
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    if (TDialogs::Message(this, TDialogs::Icon::Question, "Kayıtlı terminal bilgisi silincek..!",
                          "Kayıtlı terminal bilgilerini silmek istediğinizden emin misiniz?",
                          TDialogs::Buttons::YesNo, TDialogs::Button::Yes) != TDialogs::Button::Yes)
        return;
    // With no current row, removed is -1, every reader is kept and only the numbering is
    // rewritten.
    const int removed = CurrentRow() - 1;
    std::vector<TReader> kept;
    for (int i = 0; i < static_cast<int>(Readers.size()); ++i) {
        if (i == removed)
            continue;
        TReader reader = Readers[static_cast<size_t>(i)];
        // SiraNo is renumbered without gaps. Removing row 2 of 4 leaves readers numbered 1, 2 and
        // 3.
        reader.SiraNo = static_cast<int>(kept.size()) + 1;
        kept.push_back(reader);
    }
    Readers = kept;
    // The section the list no longer reaches would keep the deleted reader's address and password.
    SaveSettings(TStaleReaders::Remove);
    LoadSettings();
}

// --- Administration ----------------------------------------------------------------------------

void TCMForm::SetConnected(bool Connected)
{
    // Open Device is enabled exactly when the other listed administration buttons are disabled.
    // Real Time Log is not in the list, so its state does not change here.
    btnOpen->setEnabled(!Connected);
    for (QPushButton* button :
         {btnClose, btnSysSettings, btnAlarmSettings, btnMessageSettings, btnEmp, btnSLog, btnGLog})
        button->setEnabled(Connected);
}

// The administration windows each work on the terminal that "Open Device" opened; they are
// created on demand, shown modally and destroyed on close.
void TCMForm::btnSysSettingsClick()
{
    ShowSystemSettings();
}

void TCMForm::btnAlarmSettingsClick()
{
    ShowAlarmSettings();
}

void TCMForm::btnMessageSettingsClick()
{
    ShowMessageSettings();
}

void TCMForm::btnEmpClick()
{
    ShowEnrollManager();
}

void TCMForm::btnSLogClick()
{
    ShowSLogManager();
}

void TCMForm::btnGLogClick()
{
    ShowGLogManager();
}

void TCMForm::btnRealTimeClick()
{
    // Unlike the other windows, the real-time monitor is given the whole reader list.
    ShowRealTimeMonitor(Readers);
}
