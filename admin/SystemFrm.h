#pragma once
// "System Settings": the open terminal's system parameters, clock, timer-off entries, record
// counters, titles, firmware version, model and MAC address, its initialisation and the custom
// sound upload. The terminal work is TSystemSettings'; the window copies controls to and from it.

#include "admin/AdminForm.h"
#include "admin_core/SystemSettings.h"

#include <QPointer>

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class TSystemForm : public TAdminForm
{
    Q_OBJECT
public:
    explicit TSystemForm(QWidget* owner);

    void btnParamValueGetClick();
    void btnParamValueSetClick();
    void btnGetTimeClick();
    void btnSetTimeClick();
    void btnPowerGetClick();
    void btnPowerSetClick();
    void btnSystemGetClick();
    void btnGetWelcomeClick();
    void btnSetWelcomeClick();
    void btnGetStandbyClick();
    void btnSetStandbyClick();
    void btnGetFirmwareVersionClick();
    void btnGetModelClick();
    void btnGetMacAddressClick();
    void btnResetClick();
    void btnUploadSoundTypeClick();

    // The checks of the sound file; shows its own refusal. Sets WaveDataOffset.
    bool CheckWave(const ByteArray& file);
    bool UploadSound(const ByteArray& file);
    int WaveDataOffset = 0;

    // System Parameters Setting
    QComboBox* cbbParam = nullptr;
    QLineEdit* edtParamValue = nullptr;
    QPushButton* btnParamValueGet = nullptr;
    QPushButton* btnParamValueSet = nullptr;
    // Timer Settings
    QLineEdit* edtTime = nullptr;
    QPushButton* btnGetTime = nullptr;
    QPushButton* btnSetTime = nullptr;
    // Timer Off Settings
    QComboBox* cbbPowerType = nullptr;
    QComboBox* cbbDN = nullptr;
    QTimeEdit* dtpPowerTime = nullptr;
    QCheckBox* chkPowerTimeOff = nullptr;
    QPushButton* btnPowerGet = nullptr;
    QPushButton* btnPowerSet = nullptr;
    // Device Record Information Settings, in the order of Counters()
    QLineEdit* edtUserCount = nullptr;
    QLineEdit* edtAdminCount = nullptr;
    QLineEdit* edtFingerCount = nullptr;
    QLineEdit* edtCardCount = nullptr;
    QLineEdit* edtPwdCount = nullptr;
    QLineEdit* edtSLogCount = nullptr;
    QLineEdit* edtGLogCount = nullptr;
    QLineEdit* edtHisSLogCount = nullptr;
    QLineEdit* edtHisGLogCount = nullptr;
    QPushButton* btnSystemGet = nullptr;
    // Title Settings
    QLineEdit* edtWelcome = nullptr;
    QLineEdit* edtStandby = nullptr;
    QPushButton* btnGetWelcome = nullptr;
    QPushButton* btnSetWelcome = nullptr;
    QPushButton* btnGetStandby = nullptr;
    QPushButton* btnSetStandby = nullptr;
    // Device Information
    QLineEdit* edtFirmwareVersion = nullptr;
    QLineEdit* edtModel = nullptr;
    QPushButton* btnGetFirmwareVersion = nullptr;
    QPushButton* btnGetModel = nullptr;
    // Upload Sound
    QComboBox* cbbSoundType = nullptr;
    QPushButton* btnUploadSoundType = nullptr;
    // Outside the groups
    QPushButton* btnGetMacAddress = nullptr;
    QPushButton* btnReset = nullptr;

private:
    using TextReader = bool (TSystemSettings::*)(QString&) const;
    using TitleWriter = bool (TSystemSettings::*)(const QString&) const;

    TSystemSettings Settings() const { return TSystemSettings(Link()); }
    // The Get buttons that fill one edit from the terminal, and the two title Set buttons.
    void GetText(QLineEdit* edit, TextReader read, const QString& failText);
    void SetTitle(QLineEdit* edit, TitleWriter write, const QString& what, const QString& success,
                  const QString& fail);
    std::array<QLineEdit*, CounterCount> CounterEdits() const;
};

extern QPointer<TSystemForm> SystemForm;

void ShowSystemSettings();
