/*
 * Builds the System Settings window: labelled groups of fields and buttons, each button connected
 * to one handler. Every handler goes through RunHandler, RunBusyHandler or RunBusy and asks
 * Settings() to read or write one terminal setting. Results go into the group's fields, or into a
 * message when there is nothing to fill. The sound upload keeps state across calls: CheckWave
 * stores the wave data offset in WaveDataOffset, and UploadSound reads it back, so CheckWave must
 * run first on the same file.
 */
#include "admin/SystemFrm.h"

#include "controls/Dialogs.h"
#include "device/TerminalCodes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <stdexcept>

QPointer<TSystemForm> SystemForm;

void ShowSystemSettings()
{
    ShowAdminForm(SystemForm);
}

namespace {

const QString WaveFilter = QStringLiteral("WAV (*.wav)");

} // namespace

TSystemForm::TSystemForm(QWidget* owner) : TAdminForm(owner, QStringLiteral("System Settings"))
{
    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        // Turns auto-default off so that, if the window is a dialog, pressing Enter in a field
        // does not click the nearest button.
        b->setAutoDefault(false);
        return b;
    };
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        return e;
    };
    auto combo = [this](const char* name, const QStringList& items) {
        auto* c = new QComboBox(this);
        c->setObjectName(name);
        c->addItems(items);
        c->setCurrentIndex(0);
        return c;
    };
    // Label texts are plain ASCII literals, so Latin-1 decoding keeps them as written.
    auto label = [this](const char* text) { return new QLabel(QString::fromLatin1(text), this); };

    // System Parameters Setting
    cbbParam = combo("cbbParam", SystemParameterNames());
    edtParamValue = edit("edtParamValue");
    btnParamValueGet = button("btnParamValueGet", "Get");
    btnParamValueSet = button("btnParamValueSet", "Set");
    auto* parameters = new QGroupBox(QStringLiteral("System Parameters Setting"), this);
    auto* parametersLayout = new QGridLayout(parameters);
    parametersLayout->addWidget(label("Parmeters:"), 0, 0);
    parametersLayout->addWidget(cbbParam, 0, 1);
    parametersLayout->addWidget(label("Value:"), 1, 0);
    parametersLayout->addWidget(edtParamValue, 1, 1);
    parametersLayout->addWidget(btnParamValueGet, 0, 2);
    parametersLayout->addWidget(btnParamValueSet, 1, 2);

    // Timer Settings
    edtTime = edit("edtTime");
    btnGetTime = button("btnGetTime", "Get");
    btnSetTime = button("btnSetTime", "Synchronize the device time");
    auto* timer = new QGroupBox(QStringLiteral("Timer Settings"), this);
    auto* timerLayout = new QGridLayout(timer);
    timerLayout->addWidget(label("Time:"), 0, 0);
    timerLayout->addWidget(edtTime, 0, 1);
    timerLayout->addWidget(btnGetTime, 0, 2);
    timerLayout->addWidget(btnSetTime, 1, 1, 1, 2);

    // Timer Off Settings
    cbbPowerType = combo("cbbPowerType", {QStringLiteral("Shutdown")});
    QStringList sns;
    // The SN list is shown counting from 1. The handlers pass cbbDN's index, which counts from 0,
    // so SN "1" is entry 0.
    for (int sn = 1; sn <= TimerOffGroupSize; ++sn)
        sns << QString::number(sn);
    cbbDN = combo("cbbDN", sns);
    dtpPowerTime = new QTimeEdit(this);
    dtpPowerTime->setObjectName("dtpPowerTime");
    dtpPowerTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    chkPowerTimeOff = new QCheckBox(QStringLiteral("Enable"), this);
    chkPowerTimeOff->setObjectName("chkPowerTimeOff");
    btnPowerGet = button("btnPowerGet", "Get");
    btnPowerSet = button("btnPowerSet", "Set");
    auto* timerOff = new QGroupBox(QStringLiteral("Timer Off Settings"), this);
    auto* timerOffLayout = new QGridLayout(timerOff);
    timerOffLayout->addWidget(label("Type:"), 0, 0);
    timerOffLayout->addWidget(cbbPowerType, 0, 1);
    timerOffLayout->addWidget(label("SN:"), 0, 2);
    timerOffLayout->addWidget(cbbDN, 0, 3);
    timerOffLayout->addWidget(label("Time:"), 1, 0);
    timerOffLayout->addWidget(dtpPowerTime, 1, 1);
    timerOffLayout->addWidget(chkPowerTimeOff, 1, 2, 1, 2);
    timerOffLayout->addWidget(btnPowerGet, 0, 4);
    timerOffLayout->addWidget(btnPowerSet, 1, 4);

    // Device Record Information Settings
    edtUserCount = edit("edtUserCount");
    edtAdminCount = edit("edtAdminCount");
    edtFingerCount = edit("edtFingerCount");
    edtCardCount = edit("edtCardCount");
    edtPwdCount = edit("edtPwdCount");
    edtSLogCount = edit("edtSLogCount");
    edtGLogCount = edit("edtGLogCount");
    edtHisSLogCount = edit("edtHisSLogCount");
    edtHisGLogCount = edit("edtHisGLogCount");
    btnSystemGet = button("btnSystemGet", "Get");
    auto* records = new QGroupBox(QStringLiteral("Device Record Information Settings"), this);
    auto* recordsLayout = new QGridLayout(records);
    // Each counter takes a label and a field, three counters to a row. For example, counter 4 goes
    // on row 1, with its label in column 2 and its field in column 3. Counters() and
    // CounterEdits() are indexed together, so both must keep the same order.
    const auto edits = CounterEdits();
    for (int i = 0; i < CounterCount; ++i) {
        const int row = i / 3;
        const int column = (i % 3) * 2;
        recordsLayout->addWidget(label(Counters()[static_cast<std::size_t>(i)].label), row, column);
        recordsLayout->addWidget(edits[static_cast<std::size_t>(i)], row, column + 1);
    }
    // The Get button goes on row 3, in the last column the counter pairs use.
    recordsLayout->addWidget(btnSystemGet, 3, 5);

    // Title Settings
    edtWelcome = edit("edtWelcome");
    edtStandby = edit("edtStandby");
    btnGetWelcome = button("btnGetWelcome", "Get");
    btnSetWelcome = button("btnSetWelcome", "Set");
    btnGetStandby = button("btnGetStandby", "Get");
    btnSetStandby = button("btnSetStandby", "Set");
    auto* titles = new QGroupBox(QStringLiteral("Title Settings"), this);
    auto* titlesLayout = new QGridLayout(titles);
    titlesLayout->addWidget(label("Welcome Title:"), 0, 0);
    titlesLayout->addWidget(edtWelcome, 0, 1);
    titlesLayout->addWidget(btnGetWelcome, 0, 2);
    titlesLayout->addWidget(btnSetWelcome, 0, 3);
    titlesLayout->addWidget(label("Standby Title:"), 1, 0);
    titlesLayout->addWidget(edtStandby, 1, 1);
    titlesLayout->addWidget(btnGetStandby, 1, 2);
    titlesLayout->addWidget(btnSetStandby, 1, 3);

    // Device Information
    edtFirmwareVersion = edit("edtFirmwareVersion");
    edtModel = edit("edtModel");
    btnGetFirmwareVersion = button("btnGetFirmwareVersion", "Get");
    btnGetModel = button("btnGetModel", "Get");
    auto* information = new QGroupBox(QStringLiteral("Device Information"), this);
    auto* informationLayout = new QGridLayout(information);
    informationLayout->addWidget(label("FirmwareVersion:"), 0, 0);
    informationLayout->addWidget(edtFirmwareVersion, 0, 1);
    informationLayout->addWidget(btnGetFirmwareVersion, 0, 2);
    informationLayout->addWidget(label("Model:"), 1, 0);
    informationLayout->addWidget(edtModel, 1, 1);
    informationLayout->addWidget(btnGetModel, 1, 2);

    // Upload Sound
    cbbSoundType =
        combo("cbbSoundType", {QStringLiteral("User Defined 1"), QStringLiteral("User Defined 2")});
    btnUploadSoundType = button("btnUploadSoundType", "Upload");
    auto* sound = new QGroupBox(QStringLiteral("Upload Sound"), this);
    auto* soundLayout = new QHBoxLayout(sound);
    soundLayout->addWidget(label("Type:"));
    soundLayout->addWidget(cbbSoundType, 1);
    soundLayout->addWidget(btnUploadSoundType);

    btnGetMacAddress = button("btnGetMacAddress", "Get MAC Address");
    btnReset = button("btnReset", "Device Init");
    auto* loose = new QHBoxLayout;
    loose->addStretch(1);
    loose->addWidget(btnGetMacAddress);
    loose->addWidget(btnReset);

    auto* grid = new QGridLayout(this);
    grid->addWidget(parameters, 0, 0);
    grid->addWidget(timer, 0, 1);
    grid->addWidget(timerOff, 1, 0);
    grid->addWidget(titles, 1, 1);
    grid->addWidget(records, 2, 0, 1, 2);
    grid->addWidget(information, 3, 0);
    grid->addWidget(sound, 3, 1);
    grid->addLayout(loose, 4, 0, 1, 2);
    // The window takes the size its layout asks for and cannot be resized.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // Pairs each button with the member function it runs. A new button needs an entry here, or it
    // is never connected.
    const std::pair<QPushButton*, void (TSystemForm::*)()> handlers[] = {
        {btnParamValueGet, &TSystemForm::btnParamValueGetClick},
        {btnParamValueSet, &TSystemForm::btnParamValueSetClick},
        {btnGetTime, &TSystemForm::btnGetTimeClick},
        {btnSetTime, &TSystemForm::btnSetTimeClick},
        {btnPowerGet, &TSystemForm::btnPowerGetClick},
        {btnPowerSet, &TSystemForm::btnPowerSetClick},
        {btnSystemGet, &TSystemForm::btnSystemGetClick},
        {btnGetWelcome, &TSystemForm::btnGetWelcomeClick},
        {btnSetWelcome, &TSystemForm::btnSetWelcomeClick},
        {btnGetStandby, &TSystemForm::btnGetStandbyClick},
        {btnSetStandby, &TSystemForm::btnSetStandbyClick},
        {btnGetFirmwareVersion, &TSystemForm::btnGetFirmwareVersionClick},
        {btnGetModel, &TSystemForm::btnGetModelClick},
        {btnGetMacAddress, &TSystemForm::btnGetMacAddressClick},
        {btnReset, &TSystemForm::btnResetClick},
        {btnUploadSoundType, &TSystemForm::btnUploadSoundTypeClick},
    };
    for (const auto& [b, handler] : handlers)
        connect(b, &QPushButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
}

std::array<QLineEdit*, CounterCount> TSystemForm::CounterEdits() const
{
    // The order here is the order ReadCounters fills its array in and the order Counters() gives
    // labels in.
    return {edtUserCount, edtAdminCount, edtFingerCount,  edtCardCount,   edtPwdCount,
            edtSLogCount, edtGLogCount,  edtHisSLogCount, edtHisGLogCount};
}

void TSystemForm::btnParamValueGetClick()
{
    RunHandler([this] {
        QString value;
        // The combo's index is the parameter number sent to the terminal, so the order of
        // SystemParameterNames decides which parameter each entry reads.
        if (Settings().ReadParameter(cbbParam->currentIndex(), value))
            edtParamValue->setText(value);
        else
            ShowMessage(QStringLiteral("System Parameters get: Fail"));
    });
}

void TSystemForm::btnParamValueSetClick()
{
    RunHandler([this] {
        // The value is checked first. When ParameterProblem returns any text, that text is shown
        // and nothing is written.
        const QString problem = ParameterProblem(cbbParam->currentIndex(), edtParamValue->text());
        if (!problem.isEmpty()) {
            ShowMessage(problem);
            return;
        }
        ShowOutcome(QStringLiteral("System Parameters Set"),
                    Settings().WriteParameter(cbbParam->currentIndex(), edtParamValue->text()));
    });
}

void TSystemForm::btnGetTimeClick()
{
    RunHandler([this] {
        QString text;
        if (Settings().ReadClock(text))
            edtTime->setText(text);
        else
            ShowMessage(QStringLiteral("Get the device time: Fail"));
    });
}

void TSystemForm::btnSetTimeClick()
{
    RunHandler([this] {
        ShowOutcome(QStringLiteral("Synchronize the device time"), Settings().SynchroniseClock());
    });
}

void TSystemForm::btnPowerGetClick()
{
    // RunBusyHandler supplies the extraProperty buffer, which the timer-off read goes through.
    RunBusyHandler([this](ByteArray& extraProperty) {
        TTimerOffEntry entry;
        switch (Settings().ReadTimerOff(extraProperty, cbbPowerType->currentIndex(), cbbDN->currentIndex(),
                                        entry)) {
        case TTimerOffResult::Done:
            // Only hour and minute are stored, so the seconds shown are always set to 0.
            dtpPowerTime->setTime(QTime(entry.hour, entry.minute, 0));
            chkPowerTimeOff->setChecked(entry.enabled);
            break;
        // The terminal held values that QTime cannot form. The time field and check box are left
        // unchanged, and the message gives the raw numbers.
        case TTimerOffResult::BadEntry:
            ShowMessage(
                QStringLiteral("Timer off entry %1 SN %2 holds hour %3 and minute %4, which is not a time "
                               "of day; the window shows the values it had.")
                    .arg(cbbPowerType->currentText(), cbbDN->currentText())
                    .arg(entry.hour)
                    .arg(entry.minute));
            break;
        // Any other result, such as a refused read, is reported as a plain failure.
        default:
            ShowMessage(QStringLiteral("Get power time: Fail"));
            break;
        }
    });
}

void TSystemForm::btnPowerSetClick()
{
    RunBusyHandler([this](ByteArray& extraProperty) {
        const QTime time = dtpPowerTime->time();
        // The seconds in the time field are dropped, because an entry holds only hour, minute and
        // the enabled flag.
        const TTimerOffEntry entry{time.hour(), time.minute(), chkPowerTimeOff->isChecked()};
        const TTimerOffResult result = Settings().WriteTimerOff(extraProperty, cbbPowerType->currentIndex(),
                                                                cbbDN->currentIndex(), entry);
        // WriteTimerOff can answer ReadRefused, which is reported with the same text as a failed
        // Get. Any other result except Done counts as a failed set.
        if (result == TTimerOffResult::ReadRefused)
            ShowMessage(QStringLiteral("Get power time: Fail"));
        else
            ShowOutcome(QStringLiteral("Set power time"), result == TTimerOffResult::Done);
    });
}

void TSystemForm::btnSystemGetClick()
{
    RunHandler([this] {
        std::array<QString, CounterCount> counters;
        // The fields are filled only when the whole read succeeds. On failure every field keeps
        // its previous text.
        if (!Settings().ReadCounters(counters)) {
            ShowMessage(QStringLiteral("System Parameters get: Fail"));
            return;
        }
        const auto edits = CounterEdits();
        for (std::size_t i = 0; i < edits.size(); ++i)
            edits[i]->setText(counters[i]);
    });
}

void TSystemForm::GetText(QLineEdit* edit, TextReader read, const QString& failText)
{
    // The lambda captures the arguments by reference, so RunHandler must call it before GetText
    // returns. The same holds for SetTitle.
    RunHandler([&] {
        QString text;
        // read is a TSystemSettings member that fills text and reports success. One helper serves
        // every read-only text field this way.
        if ((Settings().*read)(text))
            edit->setText(text);
        else
            ShowMessage(failText);
    });
}

void TSystemForm::SetTitle(QLineEdit* edit, TitleWriter write, const QString& what, const QString& success,
                           const QString& fail)
{
    RunHandler([&] {
        // The title is checked before anything is sent. When TitleProblem returns text, that text
        // is shown and the write is skipped.
        const QString problem = TitleProblem(what, edit->text());
        if (!problem.isEmpty()) {
            ShowMessage(problem);
            return;
        }
        ShowMessage((Settings().*write)(edit->text()) ? success : fail);
    });
}

void TSystemForm::btnGetWelcomeClick()
{
    GetText(edtWelcome, &TSystemSettings::ReadWelcomeTitle, QStringLiteral("Get Welcome title: Fail"));
}

void TSystemForm::btnSetWelcomeClick()
{
    SetTitle(edtWelcome, &TSystemSettings::WriteWelcomeTitle, QStringLiteral("welcome title"),
             QStringLiteral("Set welcome title: success"), QStringLiteral("Set welcome title: Fail"));
}

void TSystemForm::btnGetStandbyClick()
{
    GetText(edtStandby, &TSystemSettings::ReadStandbyTitle, QStringLiteral("Get standby title: Fail"));
}

void TSystemForm::btnSetStandbyClick()
{
    SetTitle(edtStandby, &TSystemSettings::WriteStandbyTitle, QStringLiteral("standby title"),
             QStringLiteral("Set standby title: success"), QStringLiteral("Set standby title: Fail"));
}

void TSystemForm::btnGetFirmwareVersionClick()
{
    GetText(edtFirmwareVersion, &TSystemSettings::ReadFirmwareVersion,
            QStringLiteral("Get Firmwar eVersion: Fail"));
}

void TSystemForm::btnGetModelClick()
{
    GetText(edtModel, &TSystemSettings::ReadModel, QStringLiteral("Get Model: Fail"));
}

void TSystemForm::btnGetMacAddressClick()
{
    RunHandler([this] {
        QString text;
        // The MAC address has no field of its own, so it is shown in a message.
        ShowMessage(Settings().ReadMacAddress(text) ? text : QStringLiteral("Get MAC: Fail"));
    });
}

void TSystemForm::btnResetClick()
{
    RunHandler([this] {
        // An initialisation throws away the terminal's users, logs and settings.
        if (!Confirm(
                QStringLiteral("Initialise the terminal? Its users, attendance and management records and "
                               "settings are erased.")))
            return;
        // The initialisation runs only after the user confirms. It goes through RunBusy, which
        // supplies the extraProperty buffer it needs.
        RunBusy([this](ByteArray& extraProperty) {
            ShowOutcome(QStringLiteral("reset device"), Settings().InitialiseTerminal(extraProperty));
        });
    });
}

bool TSystemForm::CheckWave(const ByteArray& file)
{
    // The scope qualifier reaches the free function of the same name. Unqualified, this call would
    // pick this member and call itself without end.
    const TWaveCheck check = ::CheckWave(file);
    // The offset is stored even when the check fails, and UploadSound uses whatever value is
    // stored here.
    WaveDataOffset = check.dataOffset;
    if (!check.ok)
        ShowMessage(check.refusal);
    return check.ok;
}

bool TSystemForm::UploadSound(const ByteArray& file)
{
    // Entry 0 of cbbSoundType uploads as UserDefined1, and any other entry as UserDefined2.
    return Settings().UploadSound(file, WaveDataOffset,
                                  cbbSoundType->currentIndex() == 0 ? TSoundType::UserDefined1
                                                                    : TSoundType::UserDefined2);
}

void TSystemForm::btnUploadSoundTypeClick()
{
    RunHandler([this] {
        if (!Settings().UsbConnection()) {
            ShowMessage(QString::fromLatin1(UsbOnlyMessage));
            return;
        }
        // Clears any offset left by an earlier file, so a cancelled pick or failed read leaves no
        // stale offset.
        WaveDataOffset = 0;
        const QString fileName = TDialogs::OpenFile(this, QString(), WaveFilter);
        // An empty name means the file dialog was cancelled.
        if (fileName.isEmpty())
            return;
        QFile wave(fileName);
        if (!wave.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("Cannot open the sound file %1: %2")
                                         .arg(fileName, wave.errorString())
                                         .toStdString());
        const QByteArray content = wave.readAll();
        // readAll can return partial data without reporting it, so the device error state is
        // checked after reading.
        if (wave.error() != QFileDevice::NoError)
            throw std::runtime_error(QStringLiteral("Cannot read the sound file %1: %2")
                                         .arg(fileName, wave.errorString())
                                         .toStdString());
        wave.close();
        // The Qt bytes are copied into the ByteArray type that CheckWave and UploadSound take.
        const ByteArray file(content.begin(), content.end());
        if (!CheckWave(file))
            return;
        ShowMessage(UploadSound(file) ? QStringLiteral("upload sound success")
                                      : QStringLiteral("upload sound fail"));
    });
}
