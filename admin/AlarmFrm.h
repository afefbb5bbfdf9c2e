#pragma once
// "Alarm Settings": one of the terminal's 24 timed alarms, read with "Get" and written with "Set".

#include "admin/AdminForm.h"

#include <QPointer>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class TAlarmForm : public TAdminForm
{
    Q_OBJECT
public:
    explicit TAlarmForm(QWidget* owner);

    QComboBox* cbbAlarmDN = nullptr;
    QComboBox* cbbAlarmCycle = nullptr;
    QTimeEdit* dtpAlarmTime = nullptr;
    QLineEdit* edtAlarmDelay = nullptr;
    QPushButton* btnAlarmGet = nullptr;
    QPushButton* btnAlarmSet = nullptr;

    void btnAlarmGetClick();
    void btnAlarmSetClick();
};

extern QPointer<TAlarmForm> AlarmForm;

void ShowAlarmSettings();
