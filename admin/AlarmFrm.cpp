/*
 * Builds the "Alarm Settings" window and its two button reactions around TAlarmSettings. The SN
 * combo shows 1 to AlarmCount, but its 0-based index is what Read and Write receive. "Get" reads
 * inside the busy/idle bracket and fills only the fields the entry holds. "Set" gathers the
 * controls, parses the delay before the terminal is marked busy, then writes and reports through
 * ShowTableWrite. ShowAlarmSettings opens the window modally, with AlarmForm pointing to it while
 * it is open.
 */
#include "admin/AlarmFrm.h"

#include "admin_core/AlarmSettings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

// Non-null only while ShowAdminForm's modal loop runs; ShowAdminForm sets it back to null when the
// loop ends.
QPointer<TAlarmForm> AlarmForm;

TAlarmForm::TAlarmForm(QWidget* owner) : TAdminForm(owner, QStringLiteral("Alarm Settings"))
{
    auto* group = new QGroupBox(QStringLiteral("Alarm Settings"), this);
    auto* grid = new QGridLayout(group);

    cbbAlarmDN = new QComboBox(group);
    cbbAlarmDN->setObjectName(QStringLiteral("cbbAlarmDN"));
    // The shown numbers start at 1, while the combo index passed to Read and Write starts at 0:
    // choosing SN 5 sends index 4.
    for (int sn = 1; sn <= TAlarmSettings::AlarmCount; ++sn)
        cbbAlarmDN->addItem(QString::number(sn));
    cbbAlarmDN->setCurrentIndex(0);

    cbbAlarmCycle = new QComboBox(group);
    cbbAlarmCycle->setObjectName(QStringLiteral("cbbAlarmCycle"));
    // The cycle sent is the position in this list: 0 for every day, then 1 for Sunday through 7
    // for Saturday.
    cbbAlarmCycle->addItems({QStringLiteral("Every day"), QStringLiteral("Sunday"), QStringLiteral("Monday"),
                             QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                             QStringLiteral("Thursday"), QStringLiteral("Friday"),
                             QStringLiteral("Saturday")});
    cbbAlarmCycle->setCurrentIndex(0);

    dtpAlarmTime = new QTimeEdit(QTime(0, 0), group);
    dtpAlarmTime->setObjectName(QStringLiteral("dtpAlarmTime"));
    dtpAlarmTime->setDisplayFormat(QStringLiteral("HH:mm"));

    edtAlarmDelay = new QLineEdit(QStringLiteral("0"), group);
    edtAlarmDelay->setObjectName(QStringLiteral("edtAlarmDelay"));
    // Three characters at most; whether the value fits the terminal's range is decided by
    // ParseDelay when "Set" is pressed.
    edtAlarmDelay->setMaxLength(3);

    btnAlarmGet = new QPushButton(QStringLiteral("Get"), group);
    btnAlarmGet->setObjectName(QStringLiteral("btnAlarmGet"));
    btnAlarmSet = new QPushButton(QStringLiteral("Set"), group);
    btnAlarmSet->setObjectName(QStringLiteral("btnAlarmSet"));

    grid->addWidget(new QLabel(QStringLiteral("SN:"), group), 0, 0);
    grid->addWidget(cbbAlarmDN, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Cycle:"), group), 1, 0);
    grid->addWidget(cbbAlarmCycle, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Time:"), group), 2, 0);
    grid->addWidget(dtpAlarmTime, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Delay:"), group), 3, 0);
    grid->addWidget(edtAlarmDelay, 3, 1);
    grid->addWidget(btnAlarmGet, 4, 0);
    grid->addWidget(btnAlarmSet, 4, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    // The window keeps its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnAlarmGet, &QPushButton::clicked, this, [this] { btnAlarmGetClick(); });
    connect(btnAlarmSet, &QPushButton::clicked, this, [this] { btnAlarmSetClick(); });
}

void TAlarmForm::btnAlarmGetClick()
{
    // The reading ignores the ExtraProperty, so the idle request goes out with the two zero bytes
    // it started with.
    RunBusyHandler([this](ByteArray&) {
        TAlarmEntryRead entry;
        if (!TAlarmSettings(Link()).Read(cbbAlarmDN->currentIndex(), entry)) {
            ShowMessage(QStringLiteral("Get alarm: Fail"));
            return;
        }
        // Time and cycle may be missing from what was read; a missing one leaves its control
        // unchanged, while the delay is always overwritten.
        if (entry.time)
            dtpAlarmTime->setTime(*entry.time);
        if (entry.cycle)
            cbbAlarmCycle->setCurrentIndex(*entry.cycle);
        edtAlarmDelay->setText(QString::number(entry.delay));
        // Each problem gets its own box, after the fields that could be filled have been filled.
        for (const QString& problem : entry.problems)
            ShowMessage(problem);
    });
}

void TAlarmForm::btnAlarmSetClick()
{
    // The controls are read before the reaction starts; the lambdas below capture entry and index
    // by reference, which holds because RunHandler calls them before returning.
    TAlarmEntry entry;
    entry.time = dtpAlarmTime->time();
    entry.cycle = cbbAlarmCycle->currentIndex();
    const int index = cbbAlarmDN->currentIndex();
    RunBusyHandler(
        [&] {
            // Checked before the terminal is marked busy: a delay that does not fit its byte is
            // never cut down to one that does.
            if (TAlarmSettings::ParseDelay(edtAlarmDelay->text(), entry.delay))
                return true;
            ShowMessage(QString::fromLatin1(TAlarmSettings::DelayRangeMessage));
            return false;
        },
        [&](ByteArray& extraProperty) {
            // entry.delay is the value the check stored just before; "Get alarm: Fail" is shown
            // when the table could not be read, and nothing was written.
            ShowTableWrite(TAlarmSettings(Link()).Write(index, entry, extraProperty),
                           QStringLiteral("Get alarm: Fail"), QStringLiteral("Set alarm"));
        });
}

void ShowAlarmSettings()
{
    // Only the owner reaches the constructor, because no further arguments are given.
    ShowAdminForm(AlarmForm);
}
