#pragma once
// The user and enrollment window: one user's privilege, name, extra information, fingerprints,
// password and card; deleting users; the user list with its three listings and the writing back of
// the ticked users' enrollment data; the template, all-enrollment and one-enrollment files. The
// terminal and file work lives in TUserEnrollment and TEnrollFiles.

#include "admin/AdminForm.h"
#include "admin_core/UserEnrollment.h"

#include <QPointer>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class TUserListModel;

class TEnrollForm : public TAdminForm
{
    Q_OBJECT
public:
    explicit TEnrollForm(QWidget* owner = nullptr);

    QLineEdit* edtDN = nullptr;
    QComboBox* cbbFingerNo = nullptr;
    QComboBox* cbbPrivilege = nullptr;
    QLineEdit* edtPassword = nullptr;
    QLineEdit* edtCardID = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLineEdit* edtExtInfo = nullptr;
    QPlainTextEdit* mmoFingerprint = nullptr;
    QTableView* lvRecord = nullptr;

    QPushButton* btnSetPrivilege = nullptr;
    QPushButton* btnGetUserName = nullptr;
    QPushButton* btnSetUserName = nullptr;
    QPushButton* btnExtInfoGet = nullptr;
    QPushButton* btnExtInfoSet = nullptr;
    QPushButton* btnReadFP = nullptr;
    QPushButton* btnWriteFP = nullptr;
    QPushButton* btnClearFP = nullptr;
    QPushButton* btnReadPwd = nullptr;
    QPushButton* btnWritePwd = nullptr;
    QPushButton* btnClearPwd = nullptr;
    QPushButton* btnReadCard = nullptr;
    QPushButton* btnWriteCard = nullptr;
    QPushButton* btnClearCard = nullptr;
    QPushButton* btnClearUser = nullptr;
    QPushButton* btnClearAllUser = nullptr;
    QPushButton* btnGetAllEnrollInfo = nullptr;
    QPushButton* btnGetEnrollByID = nullptr;
    QPushButton* btnGetAllEnrollData = nullptr;
    QPushButton* btnSetAllEnrollData = nullptr;
    QPushButton* btnSelectAll = nullptr;
    QPushButton* btnOpenFPData = nullptr;
    QPushButton* btnSaveFPData = nullptr;
    QPushButton* btnSaveAll = nullptr;
    QPushButton* btnOpenAll = nullptr;
    QPushButton* btnSaveOne = nullptr;
    QPushButton* btnOpenOne = nullptr;

    // The window's state: Template, UserRecords, UserArray.
    TUserEnrollment& Enrollment() { return m_enrollment; }
    TUserListModel& UserList() { return *m_userList; }

    void btnSetPrivilegeClick();
    void btnGetUserNameClick();
    void btnSetUserNameClick();
    void btnExtInfoGetClick();
    void btnExtInfoSetClick();
    void btnReadFPClick();
    void btnWriteFPClick();
    void btnClearFPClick();
    void btnReadPwdClick();
    void btnWritePwdClick();
    void btnClearPwdClick();
    void btnReadCardClick();
    void btnWriteCardClick();
    void btnClearCardClick();
    void btnClearUserClick();
    void btnClearAllUserClick();
    void btnGetAllEnrollInfoClick();
    void btnGetEnrollByIDClick();
    void btnGetAllEnrollDataClick();
    void btnSetAllEnrollDataClick();
    void btnSelectAllClick();
    void btnSaveFPDataClick();
    void btnOpenFPDataClick();
    void btnSaveAllClick();
    void btnOpenAllClick();
    void btnSaveOneClick();
    void btnOpenOneClick();

private:
    void FormCreate();
    QString UserId() const;
    int FingerNo() const;
    // Clears the list and adds a row per record, as AddUserRow does one by one.
    void ShowRecords(const std::vector<Kavrin_Devices_TLB::IUserExtPtr>& records);
    // Sends the trimmed text of edit for the user of "User ID" unless problemOf finds fault with it
    // (then only that is shown, nothing is sent); shows okText or failText by the terminal's answer.
    void WriteChecked(QLineEdit* edit, QString (*problemOf)(const QString&),
                      bool (*write)(const TTerminalLink&, const QString&, const QString&),
                      const QString& okText, const QString& failText);
    // True when a row is ticked; otherwise says that operation has nothing to do.
    bool RequireTickedRows(const QString& operation);
    void showEvent(QShowEvent* event) override;
    bool m_columnsFitted = false;
    void ShowTemplate();
    void RunListing(TUserEnrollment::EListing listing, const QString& listFail, const QString& stopFail);
    // The open dialog's file: one name, also after "Open One Enroll" switched on several.
    QString ChooseOpenFile(const char* filter);

    TUserEnrollment m_enrollment;
    TUserListModel* m_userList = nullptr;
    QString m_saveName; // the save dialog's last name
    QString m_openName; // the open dialog's last name
    bool m_openMany = false;
};

// Opens the window modally on the terminal of the main window's open connection.
void ShowEnrollManager();

extern QPointer<TEnrollForm> EnrollForm;
