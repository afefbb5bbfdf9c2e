/*
 * Builds the "Message Settings" window and moves one message entry between its editors and the
 * terminal through TMessageSettings. "Get" reads the slot picked in cbbDN, copies into the editors
 * only the fields the read produced, then shows every field problem in one box. "Set" gathers all
 * editors into a TMessageEntry first, checks it before the terminal is marked busy, and writes it
 * only when the check finds nothing.
 */
#include "admin/MessageFrm.h"

#include "admin_core/MessageSettings.h"
#include "core/Environment.h"
#include "device/TerminalDates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

QPointer<TMessageForm> MessageForm;

namespace {

// Shared by the begin and end pickers so both keep the same format and the terminal's date range.
QDateEdit* NewDatePicker(const QString& name, QWidget* parent)
{
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // Limits the picker to dates the terminal can store, as the log window does.
    picker->setDateRange(FirstTerminalDate(), LastTerminalDate());
    picker->setCalendarPopup(true);
    return picker;
}

QTimeEdit* NewTimePicker(const QString& name, const QTime& time, QWidget* parent)
{
    auto* picker = new QTimeEdit(time, parent);
    picker->setObjectName(name);
    picker->setDisplayFormat(QStringLiteral("HH:mm"));
    return picker;
}

} // namespace

TMessageForm::TMessageForm(QWidget* owner) : TAdminForm(owner, QStringLiteral("Message Settings"))
{
    auto* group = new QGroupBox(QStringLiteral("Message Settings"), this);
    auto* grid = new QGridLayout(group);

    cbbDN = new QComboBox(group);
    cbbDN->setObjectName(QStringLiteral("cbbDN"));
    // Items are shown from 1 but the slot is taken as currentIndex, so item "1" is slot 0 and item
    // "10" is slot 9.
    for (int sn = 1; sn <= TMessageSettings::MessageCount; ++sn)
        cbbDN->addItem(QString::number(sn));
    chkEnable = new QCheckBox(QStringLiteral("Enable"), group);
    chkEnable->setObjectName(QStringLiteral("chkEnable"));
    cbbMessageType = new QComboBox(group);
    cbbMessageType->setObjectName(QStringLiteral("cbbMessageType"));
    cbbMessageType->addItems({QStringLiteral("All"), QStringLiteral("User"), QStringLiteral("Group")});
    // The ID starts as "0" until a read or the operator changes it.
    edtMessageID = new QLineEdit(QStringLiteral("0"), group);
    edtMessageID->setObjectName(QStringLiteral("edtMessageID"));
    dtpBeginDate = NewDatePicker(QStringLiteral("dtpBeginDate"), group);
    dtpBeginTime = NewTimePicker(QStringLiteral("dtpBeginTime"), QTime(0, 0), group);
    dtpEndDate = NewDatePicker(QStringLiteral("dtpEndDate"), group);
    dtpEndTime = NewTimePicker(QStringLiteral("dtpEndTime"), QTime(23, 59), group);
    cbbSoundType = new QComboBox(group);
    cbbSoundType->setObjectName(QStringLiteral("cbbSoundType"));
    cbbSoundType->addItems(
        {QStringLiteral("Default"), QStringLiteral("User Defined 1"), QStringLiteral("User Defined 2")});
    edtContent = new QLineEdit(group);
    edtContent->setObjectName(QStringLiteral("edtContent"));
    btnPowerGet = new QPushButton(QStringLiteral("Get"), group);
    btnPowerGet->setObjectName(QStringLiteral("btnPowerGet"));
    btnPowerSet = new QPushButton(QStringLiteral("Set"), group);
    btnPowerSet->setObjectName(QStringLiteral("btnPowerSet"));

    grid->addWidget(new QLabel(QStringLiteral("SN:"), group), 0, 0);
    grid->addWidget(cbbDN, 0, 1);
    grid->addWidget(chkEnable, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Type:"), group), 1, 0);
    grid->addWidget(cbbMessageType, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("ID:"), group), 1, 2);
    grid->addWidget(edtMessageID, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Begin Time:"), group), 2, 0);
    grid->addWidget(dtpBeginDate, 2, 1);
    grid->addWidget(dtpBeginTime, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("End Time:"), group), 3, 0);
    grid->addWidget(dtpEndDate, 3, 1);
    grid->addWidget(dtpEndTime, 3, 2);
    grid->addWidget(new QLabel(QStringLiteral("Sound Type:"), group), 4, 0);
    grid->addWidget(cbbSoundType, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("Content:"), group), 5, 0);
    grid->addWidget(edtContent, 5, 1, 1, 3);
    grid->addWidget(btnPowerGet, 6, 1);
    grid->addWidget(btnPowerSet, 6, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    // The window takes the layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnPowerGet, &QPushButton::clicked, this, [this] { btnPowerGetClick(); });
    connect(btnPowerSet, &QPushButton::clicked, this, [this] { btnPowerSetClick(); });
    FormCreate();
}

void TMessageForm::FormCreate()
{
    const QDate today = TEnvironment::Now().date();
    dtpBeginDate->setDate(today);
    // Defaults cover today 00:00 to tomorrow 23:59, with the times set in the constructor.
    dtpEndDate->setDate(today.addDays(1));
}

void TMessageForm::btnPowerGetClick()
{
    // The read needs no extra property, so the busy bracket's one is ignored.
    RunBusyHandler([this](ByteArray&) {
        TMessageEntryRead entry;
        if (!TMessageSettings(Link()).Read(cbbDN->currentIndex(), entry)) {
            ShowMessage(QStringLiteral("Get message: Fail"));
            return;
        }
        chkEnable->setChecked(entry.enabled);
        // Optional fields the read did not produce leave the editor as it was, so a partly failed
        // read shows a mix of old and new values.
        if (entry.type)
            cbbMessageType->setCurrentIndex(*entry.type);
        if (entry.sound)
            cbbSoundType->setCurrentIndex(*entry.sound);
        if (entry.beginTime)
            dtpBeginTime->setTime(*entry.beginTime);
        if (entry.beginDate)
            dtpBeginDate->setDate(*entry.beginDate);
        if (entry.endTime)
            dtpEndTime->setTime(*entry.endTime);
        if (entry.endDate)
            dtpEndDate->setDate(*entry.endDate);
        // ID and content are always overwritten, even when a read field had a problem.
        edtMessageID->setText(entry.id);
        edtContent->setText(entry.content);
        // One box for the whole entry: an empty slot fails several fields at once.
        if (!entry.problems.isEmpty())
            ShowMessage(entry.problems.join(QLatin1Char('\n')));
    });
}

void TMessageForm::btnPowerSetClick()
{
    // Every editor is read here, before either lambda runs; both lambdas capture entry and index
    // by reference, so RunBusyHandler must run them before this method returns.
    TMessageEntry entry;
    entry.enabled = chkEnable->isChecked();
    entry.type = cbbMessageType->currentIndex();
    entry.sound = cbbSoundType->currentIndex();
    entry.beginDate = dtpBeginDate->date();
    entry.beginTime = dtpBeginTime->time();
    entry.endDate = dtpEndDate->date();
    entry.endTime = dtpEndTime->time();
    entry.id = edtMessageID->text();
    entry.content = edtContent->text();
    // Taken once so the check and the write address the same slot.
    const int index = cbbDN->currentIndex();
    RunBusyHandler(
        [&] {
            // Checked before the terminal is marked busy: content too long for its field is never
            // cut and can never reach the next entry.
            const QString problem = TMessageSettings(Link()).Check(entry);
            // An empty problem text means the entry passed, and only then does the busy part run.
            if (!problem.isEmpty())
                ShowMessage(problem);
            return problem.isEmpty();
        },
        [&](ByteArray& extraProperty) {
            // The write's result and the two texts go to ShowTableWrite, which reports the
            // outcome.
            ShowTableWrite(TMessageSettings(Link()).Write(index, entry, extraProperty),
                           QStringLiteral("Get message: Fail"), QStringLiteral("Set message"));
        });
}

void ShowMessageSettings()
{
    // Reuses the open window when MessageForm still points at one.
    ShowAdminForm(MessageForm);
}
