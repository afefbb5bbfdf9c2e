/*
 * Declares the window whose editors mirror one message entry's fields; its two click handlers move
 * that entry between the editors and the terminal, and MessageForm tracks the single open
 * instance.
 */
#pragma once
// "Message Settings": one of the terminal's 10 short messages, read with "Get" and written with
// "Set".

#include "admin/AdminForm.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class TMessageForm : public TAdminForm
{
    Q_OBJECT
public:
    explicit TMessageForm(QWidget* owner);

    // Item i stands for slot i, shown to the operator as i + 1.
    QComboBox* cbbDN = nullptr;
    QCheckBox* chkEnable = nullptr;
    QComboBox* cbbMessageType = nullptr;
    QLineEdit* edtMessageID = nullptr;
    QDateEdit* dtpBeginDate = nullptr;
    QTimeEdit* dtpBeginTime = nullptr;
    QDateEdit* dtpEndDate = nullptr;
    QTimeEdit* dtpEndTime = nullptr;
    QComboBox* cbbSoundType = nullptr;
    QLineEdit* edtContent = nullptr;
    QPushButton* btnPowerGet = nullptr;
    QPushButton* btnPowerSet = nullptr;

    void FormCreate();
    void btnPowerGetClick();
    void btnPowerSetClick();
};

extern QPointer<TMessageForm> MessageForm;

void ShowMessageSettings();
