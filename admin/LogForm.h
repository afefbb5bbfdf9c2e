#pragma once
// The window behind both log managers: the attendance log ("GLog Manager") and the management log
// ("SLog Manager") differ only by their kind table (admin_core/LogManager.h).

#include "admin/AdminForm.h"
#include "admin_core/LogManager.h"

class QCheckBox;
class QDateEdit;
class QPushButton;
class QTableView;
class TLogRecordModel;

class TLogForm : public TAdminForm
{
    Q_OBJECT
public:
    TLogForm(QWidget* owner, TLogKind kind);

    TLogKind Kind() const { return m_kind; }
    const TLogRecordModel& Records() const { return *m_model; }

    void FormCreate();
    void btnDownloadNewClick();
    void btnDownloadAllClick();
    void btnClearClick();
    void AddRecordRow(const Kavrin_Devices_TLB::IRecordExt& record);

    QTableView* lvRecord = nullptr;
    QDateEdit* dtpFromDate = nullptr;
    QDateEdit* dtpToDate = nullptr;
    QCheckBox* chkNewFlag = nullptr;
    QPushButton* btnDownloadNew = nullptr;
    QPushButton* btnDownloadAll = nullptr;
    QPushButton* btnClear = nullptr;

private:
    void Download(bool newOnly);
    // Widens the columns whose texts the filled list would cut; never narrows one the user widened.
    void FitColumns();

    TLogKind m_kind;
    TLogRecordModel* m_model = nullptr;
    QString m_widestCodeText;
};
