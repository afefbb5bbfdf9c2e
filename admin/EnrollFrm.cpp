/*
 * Builds the enrollment window: user fields and credential buttons at the top left, the
 * fingerprint hex text and the file buttons at the top right, and the user list below. Every
 * button goes through RunHandler, or through RunBusyHandler for the fingerprint, clear-all,
 * listing and set-all work that carries an ExtraProperty. Terminal work goes to TUserEnrollment,
 * and files go to TEnrollFiles and the enroll-file object. The handlers share m_enrollment:
 * Template is what the hex text shows, UserArray is what "Save All Enroll" writes, and UserRecords
 * backs the list that "Save One Enroll" matches ticked IDs against. m_openName, m_saveName and
 * m_openMany carry the file choices from one dialog to the next.
 */
#include "admin/EnrollFrm.h"

#include "admin/UserListModel.h"
#include "admin_core/EnrollFiles.h"
#include "admin_core/WindowTexts.h"
#include "controls/Dialogs.h"
#include "controls/ListColumns.h"
#include "device/TerminalCodes.h"
#include "kavrin_devices/EnrollFile.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

using namespace Kavrin_Devices_TLB;

// Non-null only while ShowAdminForm's modal loop runs.
QPointer<TEnrollForm> EnrollForm;

namespace {

// The file dialog's filter from the window's "description|pattern" form; the description already
// names the pattern in brackets, which is the form the dialog reads.
QString DialogFilter(const char* filter)
{
    // Keeps the text before the first '|': "Data (*.fpt)|*.fpt" gives "Data (*.fpt)".
    return QString::fromLatin1(filter).section(u'|', 0, 0);
}

} // namespace

void ShowEnrollManager()
{
    ShowAdminForm(EnrollForm);
}

TEnrollForm::TEnrollForm(QWidget* owner) : TAdminForm(owner, QStringLiteral("EnrollForm"))
{
    // The window starts at 793 by 545 and cannot be made smaller than that.
    MakeResizable(QSize(793, 545));

    // Auto-default is off, so Enter pressed in one of the edits does not fire the focused push
    // button.
    const auto button = [this](const char* caption, void (TEnrollForm::*handler)()) {
        auto* pushButton = new QPushButton(QString::fromLatin1(caption), this);
        pushButton->setAutoDefault(false);
        connect(pushButton, &QPushButton::clicked, this, handler);
        return pushButton;
    };

    edtDN = new QLineEdit(QStringLiteral("1"), this);
    cbbFingerNo = new QComboBox(this);
    // Each item's text equals its index, from 0 to FingerprintCount - 1, and FingerNo returns that
    // index.
    for (int finger = 0; finger < FingerprintCount; ++finger)
        cbbFingerNo->addItem(QString::number(finger));
    cbbPrivilege = new QComboBox(this);
    // The combo's index is turned back into a privilege by PrivilegeFromIndex when "Set Privilege"
    // is pressed.
    cbbPrivilege->addItems(PrivilegeComboTexts());
    edtPassword = new QLineEdit(this);
    edtCardID = new QLineEdit(this);
    edtUserName = new QLineEdit(this);
    edtExtInfo = new QLineEdit(this);
    mmoFingerprint = new QPlainTextEdit(this);
    mmoFingerprint->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnSetPrivilege = button("Set Privilege", &TEnrollForm::btnSetPrivilegeClick);
    btnGetUserName = button("Get", &TEnrollForm::btnGetUserNameClick);
    btnSetUserName = button("Set", &TEnrollForm::btnSetUserNameClick);
    btnExtInfoGet = button("Get", &TEnrollForm::btnExtInfoGetClick);
    btnExtInfoSet = button("Set", &TEnrollForm::btnExtInfoSetClick);
    btnReadFP = button("Read FP Data", &TEnrollForm::btnReadFPClick);
    btnWriteFP = button("Write FP Data", &TEnrollForm::btnWriteFPClick);
    btnClearFP = button("Clear FP Data", &TEnrollForm::btnClearFPClick);
    btnReadPwd = button("Read PWD", &TEnrollForm::btnReadPwdClick);
    btnWritePwd = button("Write PWD", &TEnrollForm::btnWritePwdClick);
    btnClearPwd = button("Clear PWD", &TEnrollForm::btnClearPwdClick);
    btnReadCard = button("Read Card", &TEnrollForm::btnReadCardClick);
    btnWriteCard = button("Write Card", &TEnrollForm::btnWriteCardClick);
    btnClearCard = button("Clear Card", &TEnrollForm::btnClearCardClick);
    btnClearUser = button("Clear User", &TEnrollForm::btnClearUserClick);
    btnClearAllUser = button("Clear All User", &TEnrollForm::btnClearAllUserClick);
    btnGetAllEnrollInfo = button("Get All Enroll Information", &TEnrollForm::btnGetAllEnrollInfoClick);
    btnGetEnrollByID = button("Get Enroll Information By User ID", &TEnrollForm::btnGetEnrollByIDClick);
    btnGetAllEnrollData = button("Get All Enroll Data", &TEnrollForm::btnGetAllEnrollDataClick);
    btnSetAllEnrollData = button("Set All Enroll Data", &TEnrollForm::btnSetAllEnrollDataClick);
    btnSelectAll = button("Select All", &TEnrollForm::btnSelectAllClick);
    btnOpenFPData = button("Open FP Data", &TEnrollForm::btnOpenFPDataClick);
    btnSaveFPData = button("Save FP Data", &TEnrollForm::btnSaveFPDataClick);
    btnSaveAll = button("Save All Enroll", &TEnrollForm::btnSaveAllClick);
    btnOpenAll = button("Open All Enroll", &TEnrollForm::btnOpenAllClick);
    btnSaveOne = button("Save One Enroll", &TEnrollForm::btnSaveOneClick);
    btnOpenOne = button("Open One Enroll", &TEnrollForm::btnOpenOneClick);

    m_userList = new TUserListModel(this);
    lvRecord = new QTableView(this);
    lvRecord->setModel(m_userList);
    lvRecord->setShowGrid(true);
    lvRecord->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvRecord->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvRecord->verticalHeader()->hide();
    lvRecord->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    TListColumns::Install(lvRecord);
    // The default of 40 applies to the Y/N columns between column 2 and the last one; showEvent
    // narrows them once the list's width is known.
    lvRecord->horizontalHeader()->setDefaultSectionSize(40);
    lvRecord->setColumnWidth(0, 50);
    lvRecord->setColumnWidth(TUserListModel::UserIdColumn, 80);
    lvRecord->setColumnWidth(2, 100);
    lvRecord->setColumnWidth(TUserListModel::ColumnCount - 1, 100);
    for (const QString& privilege :
         {PrivilegeText(PrivilegeGeneral), PrivilegeText(PrivilegeSuper), PrivilegeText(PrivilegeEnroll),
          PrivilegeText(PrivilegeView), PrivilegeText(PrivilegeCustomer)})
        TListColumns::FitText(lvRecord, TUserListModel::ColumnCount - 1, privilege);

    const auto label = [this](const char* text) { return new QLabel(QString::fromLatin1(text), this); };

    auto* user = new QGridLayout;
    user->addWidget(label("User ID:"), 0, 0);
    user->addWidget(edtDN, 0, 1);
    user->addWidget(label("Finger SN:"), 0, 2);
    user->addWidget(cbbFingerNo, 0, 3);
    user->addWidget(label("Privilege:"), 1, 0);
    user->addWidget(cbbPrivilege, 1, 1);
    user->addWidget(btnSetPrivilege, 1, 2, 1, 2);
    user->addWidget(label("User Name:"), 2, 0);
    user->addWidget(edtUserName, 2, 1);
    user->addWidget(btnGetUserName, 2, 2);
    user->addWidget(btnSetUserName, 2, 3);
    user->addWidget(label("ExtInfo:"), 3, 0);
    user->addWidget(edtExtInfo, 3, 1);
    user->addWidget(btnExtInfoGet, 3, 2);
    user->addWidget(btnExtInfoSet, 3, 3);
    user->addWidget(label("Password:"), 4, 0);
    user->addWidget(edtPassword, 4, 1);
    user->addWidget(label("Card ID:"), 5, 0);
    user->addWidget(edtCardID, 5, 1);

    auto* credentials = new QGridLayout;
    // A null cell stays empty. The const_cast only undoes the array's own const; the buttons
    // themselves are not const.
    const QPushButton* const grid[4][3] = {{btnReadFP, btnWriteFP, btnClearFP},
                                           {btnReadPwd, btnWritePwd, btnClearPwd},
                                           {btnReadCard, btnWriteCard, btnClearCard},
                                           {btnClearUser, btnClearAllUser, nullptr}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (grid[row][column])
                credentials->addWidget(const_cast<QPushButton*>(grid[row][column]), row, column);
        }
    }

    auto* fingerprint = new QVBoxLayout;
    fingerprint->addWidget(label("Fingerprint data:"));
    fingerprint->addWidget(mmoFingerprint);
    auto* files = new QGridLayout;
    files->addWidget(btnOpenFPData, 0, 0);
    files->addWidget(btnSaveFPData, 0, 1);
    files->addWidget(btnSaveAll, 1, 0);
    files->addWidget(btnOpenAll, 1, 1);
    files->addWidget(btnSaveOne, 2, 0);
    files->addWidget(btnOpenOne, 2, 1);
    fingerprint->addLayout(files);

    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addLayout(user);
    left->addLayout(credentials);
    // The user side gets three parts of the width and the fingerprint side gets two.
    top->addLayout(left, 3);
    top->addLayout(fingerprint, 2);

    auto* listButtons = new QHBoxLayout;
    for (QPushButton* listButton :
         {btnGetAllEnrollInfo, btnGetEnrollByID, btnGetAllEnrollData, btnSetAllEnrollData, btnSelectAll})
        listButtons->addWidget(listButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(listButtons);
    // The list takes all the extra height when the window grows.
    layout->addWidget(lvRecord, 1);

    // What the user fields show belongs to the user they were read for: kept after the ID changes,
    // "Set" would give one user's name to another.
    connect(edtDN, &QLineEdit::textChanged, this, [this] {
        for (QLineEdit* field : {edtUserName, edtExtInfo, edtPassword, edtCardID})
            field->clear();
    });

    FormCreate();
}

void TEnrollForm::showEvent(QShowEvent* event)
{
    TAdminForm::showEvent(event);
    // This runs only on the first show: before it the viewport width is not final, and later shows
    // keep whatever widths the operator has dragged.
    if (m_columnsFitted)
        return;
    m_columnsFitted = true;
    // At 40 pixels each the twelve Y/N columns pushed "Privilege" past the list's right edge. They
    // give up what they need beyond their captions, so the whole row shows at the window's size.
    QHeaderView* header = lvRecord->horizontalHeader();
    const int firstKind = 3;
    const int privilege = TUserListModel::ColumnCount - 1;
    int fixed = 0;
    for (int column : {0, int(TUserListModel::UserIdColumn), 2, privilege})
        fixed += lvRecord->columnWidth(column);
    // Worked example: a viewport 800 wide with fixed columns of 50+80+100+100 = 330, spread over
    // 12 Y/N columns, gives (800-330)/12 = 39. If the viewport is narrower than the fixed columns,
    // room turns negative and each caption's own width wins.
    const int room = (lvRecord->viewport()->width() - fixed) / (privilege - firstKind);
    const int margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 2;
    for (int column = firstKind; column < privilege; ++column) {
        const int caption = header->fontMetrics().horizontalAdvance(
            m_userList->headerData(column, Qt::Horizontal).toString());
        // A column never grows here. It shrinks to room, unless its caption needs more: a caption
        // of 20 with a margin of 10 gives max(39,30) = 39, so min(40,39) = 39, while a caption of
        // 35 gives 45, so the column stays at 40.
        lvRecord->setColumnWidth(column,
                                 std::min(lvRecord->columnWidth(column), std::max(room, caption + margin)));
    }
}

void TEnrollForm::FormCreate()
{
    // The template is sized to FingerprintSize before any read or open, so "Save FP Data" has a
    // full-size buffer from the start.
    m_enrollment.Template = NewByteArray(FingerprintSize);
}

QString TEnrollForm::UserId() const
{
    // Only surrounding blanks are removed; an empty ID is passed on as it is, and the terminal
    // call decides.
    return edtDN->text().trimmed();
}

int TEnrollForm::FingerNo() const
{
    // An empty combo reports -1, which is sent as finger 0.
    return std::max(cbbFingerNo->currentIndex(), 0);
}

void TEnrollForm::ShowRecords(const std::vector<IUserExtPtr>& records)
{
    // The link is taken once, and every row is built with the same Tools.
    const TTerminalLink link = Link();
    std::vector<TUserRow> rows;
    rows.reserve(records.size());
    for (const IUserExtPtr& record : records)
        rows.push_back(TUserEnrollment::RowOf(*link.Tools, *record));
    // The list is replaced, not extended: rows and ticks from the previous listing are gone.
    m_userList->Clear();
    m_userList->AddRows(rows);
}

void TEnrollForm::ShowTemplate()
{
    mmoFingerprint->setPlainText(BytesToHex(m_enrollment.Template));
}

// Single-user settings.

void TEnrollForm::btnSetPrivilegeClick()
{
    // Privilege, name, ext info, password, card and single-user clearing run without the busy/idle
    // bracket; only the fingerprint, clear-all and list-wide work is bracketed.
    RunHandler([this] {
        const bool ok =
            TUserEnrollment::SetPrivilege(Link(), UserId(), PrivilegeFromIndex(cbbPrivilege->currentIndex()));
        ShowMessage(ok ? QStringLiteral("set user privilege: Success")
                       : QStringLiteral("set user privilege: Fail"));
    });
}

void TEnrollForm::btnGetUserNameClick()
{
    RunHandler([this] {
        QString name;
        if (TUserEnrollment::GetUserName(Link(), UserId(), name))
            edtUserName->setText(name);
        else
            ShowMessage(QStringLiteral("get user name: Fail"));
    });
}

void TEnrollForm::btnSetUserNameClick()
{
    // The trimmed text is checked by UserNameProblem first, and nothing is sent when it names a
    // problem.
    WriteChecked(edtUserName, &TUserEnrollment::UserNameProblem, &TUserEnrollment::SetUserName,
                 QStringLiteral("set user name: success"), QStringLiteral("set user name: Fail"));
}

void TEnrollForm::btnExtInfoGetClick()
{
    RunHandler([this] {
        QString extInfo;
        if (TUserEnrollment::GetExtInfo(Link(), UserId(), extInfo))
            edtExtInfo->setText(extInfo);
        else
            ShowMessage(QStringLiteral("get user extinfo: Fail"));
    });
}

void TEnrollForm::btnExtInfoSetClick()
{
    WriteChecked(edtExtInfo, &TUserEnrollment::ExtInfoProblem, &TUserEnrollment::SetExtInfo,
                 QStringLiteral("set user extinfo: success"), QStringLiteral("set user extinfo: Fail"));
}

// Fingerprint, password and card.

void TEnrollForm::btnReadFPClick()
{
    RunBusyHandler([this](ByteArray& extraProperty) {
        // The hex text changes only after a successful read; on failure it keeps the template
        // shown before.
        if (m_enrollment.ReadFingerprint(Link(), extraProperty, UserId(), FingerNo()))
            ShowTemplate();
        else
            ShowMessage(QStringLiteral("get fp: Fail"));
    });
}

void TEnrollForm::btnWriteFPClick()
{
    RunBusyHandler([this](ByteArray& extraProperty) {
        const bool ok = m_enrollment.WriteFingerprint(Link(), extraProperty, UserId(), FingerNo());
        ShowMessage(ok ? QStringLiteral("set fp: Sucess") : QStringLiteral("set fp: Fail"));
    });
}

void TEnrollForm::btnClearFPClick()
{
    RunBusyHandler([this](ByteArray& extraProperty) {
        const bool ok = TUserEnrollment::ClearFingerprint(Link(), extraProperty, UserId(), FingerNo());
        ShowMessage(ok ? QStringLiteral("clear fp: Sucess") : QStringLiteral("clear fp: Fail"));
    });
}

void TEnrollForm::btnReadPwdClick()
{
    RunHandler([this] {
        QString password;
        if (TUserEnrollment::ReadPassword(Link(), UserId(), password))
            edtPassword->setText(password);
        else
            ShowMessage(QStringLiteral("get Password: Fail"));
    });
}

void TEnrollForm::btnWritePwdClick()
{
    WriteChecked(edtPassword, &TUserEnrollment::PasswordProblem, &TUserEnrollment::WritePassword,
                 QStringLiteral("set password: Success"), QStringLiteral("set password: Fail"));
}

void TEnrollForm::btnClearPwdClick()
{
    RunHandler([this] {
        const bool ok = TUserEnrollment::ClearPassword(Link(), UserId());
        ShowMessage(ok ? QStringLiteral("clear password: Success") : QStringLiteral("clear password: Fail"));
    });
}

void TEnrollForm::btnReadCardClick()
{
    RunHandler([this] {
        QString card;
        if (TUserEnrollment::ReadCard(Link(), UserId(), card))
            edtCardID->setText(card);
        else
            ShowMessage(QStringLiteral("get card: Fail"));
    });
}

void TEnrollForm::btnWriteCardClick()
{
    WriteChecked(edtCardID, &TUserEnrollment::CardProblem, &TUserEnrollment::WriteCard,
                 QStringLiteral("set card: Success"), QStringLiteral("set card: Fail"));
}

void TEnrollForm::btnClearCardClick()
{
    RunHandler([this] {
        const bool ok = TUserEnrollment::ClearCard(Link(), UserId());
        ShowMessage(ok ? QStringLiteral("clear card: Success") : QStringLiteral("clear card: Fail"));
    });
}

// Deleting users.

void TEnrollForm::btnClearUserClick()
{
    RunHandler([this] {
        const bool ok = TUserEnrollment::ClearUser(Link(), UserId());
        ShowMessage(ok ? QStringLiteral("Clear one user: Success") : QStringLiteral("Clear one user: Fail"));
    });
}

void TEnrollForm::btnClearAllUserClick()
{
    // One click would otherwise delete every user and fingerprint of the terminal.
    if (!Confirm(
            QStringLiteral("Delete every user of the terminal, with all fingerprints, passwords and cards?")))
        return;
    // The question comes before the reaction starts, so answering No sends nothing, not even the
    // busy request.
    RunBusyHandler([this](ByteArray& extraProperty) {
        const bool ok = TUserEnrollment::ClearAllUsers(Link(), extraProperty);
        ShowMessage(ok ? QStringLiteral("Clear All users: Success")
                       : QStringLiteral("Clear All users: Fail"));
    });
}

// Listing users.

void TEnrollForm::RunListing(TUserEnrollment::EListing listing, const QString& listFail,
                             const QString& stopFail)
{
    // listFail and stopFail are captured by reference; this holds because RunBusyHandler runs the
    // lambda before RunListing returns.
    RunBusyHandler([&](ByteArray& extraProperty) {
        const TUserEnrollment::TListOutcome outcome =
            m_enrollment.ListUsers(Link(), extraProperty, listing, UserId());
        // A failed listing leaves the list as it was.
        if (!outcome.Listed) {
            ShowMessage(listFail);
            return;
        }
        ShowRecords(outcome.Rows);
        // Rows fetched before the stop are still shown, and the stop message comes after them.
        if (outcome.Stopped)
            ShowMessage(stopFail);
    });
}

void TEnrollForm::btnGetAllEnrollInfoClick()
{
    // Passes an empty stop text.
    RunListing(TUserEnrollment::EListing::AllInformation, QStringLiteral("get all enroll: Fail"), QString());
}

void TEnrollForm::btnGetEnrollByIDClick()
{
    RunListing(TUserEnrollment::EListing::ByUserId, QStringLiteral("get user enroll: Fail"),
               QStringLiteral("Get enroll data fail"));
}

void TEnrollForm::btnGetAllEnrollDataClick()
{
    RunListing(TUserEnrollment::EListing::AllData, QStringLiteral("get all enroll: Fail"),
               QStringLiteral("Get all enroll data fail"));
}

void TEnrollForm::btnSetAllEnrollDataClick()
{
    // The check runs before the busy request: with nothing ticked, nothing reaches the terminal.
    RunBusyHandler([this] { return RequireTickedRows(QStringLiteral("Set All Enroll Data")); },
                   [this](ByteArray& extraProperty) {
                       const TUserEnrollment::TWriteOutcome outcome = m_enrollment.SetAllEnrollData(
                           Link(), extraProperty, m_userList->TickedUserIds(),
                           [this](const QString&, const QString& problem) {
                               // This is called once for each failed write; an empty problem falls
                               // back to the generic failure text.
                               ShowMessage(problem.isEmpty() ? QStringLiteral("set all enroll data fail")
                                                             : problem);
                           });
                       // Success only when every write succeeded: a later success must not hide an earlier
                       // failure.
                       if (outcome.AllSucceeded())
                           ShowMessage(QStringLiteral("set all enroll data success"));
                       else
                           ShowMessage(QStringLiteral("set all enroll data fail: %1 of %2 writes failed")
                                           .arg(outcome.Failed)
                                           .arg(outcome.Attempted));
                   });
}

// Shared by the four "Set"/"Write" text fields. The same trimmed text is checked and written, so "
// 42 " is checked and sent as "42".
void TEnrollForm::WriteChecked(QLineEdit* edit, QString (*problemOf)(const QString&),
                               bool (*write)(const TTerminalLink&, const QString&, const QString&),
                               const QString& okText, const QString& failText)
{
    RunHandler([&] {
        const QString text = edit->text().trimmed();
        // An empty problem text means the value may be sent.
        const QString problem = problemOf(text);
        if (!problem.isEmpty()) {
            ShowMessage(problem);
            return;
        }
        ShowMessage(write(Link(), UserId(), text) ? okText : failText);
    });
}

bool TEnrollForm::RequireTickedRows(const QString& operation)
{
    // The ticked IDs are read again at write time, after the check has passed.
    if (!m_userList->TickedUserIds().empty())
        return true;
    ShowMessage(QStringLiteral("No row of the list is ticked, so \"%1\" has nothing to do. Tick the users "
                               "first (or \"Select All\").")
                    .arg(operation));
    return false;
}

void TEnrollForm::btnSelectAllClick()
{
    // Runs as a reaction only so that it cannot tick rows while another reaction is using the
    // list.
    RunHandler([this] { m_userList->SelectAll(); });
}

// Files.

QString TEnrollForm::ChooseOpenFile(const char* filter)
{
    QString name;
    // Once "Open One Enroll" has set m_openMany, the other open buttons use the multi-file dialog
    // too and take only its first choice; value(0) gives an empty name when nothing was chosen.
    if (m_openMany)
        name = TDialogs::OpenFiles(this, m_openName, DialogFilter(filter)).value(0);
    else
        name = TDialogs::OpenFile(this, m_openName, DialogFilter(filter));
    // A cancelled dialog keeps the previous name as the next starting point.
    if (!name.isEmpty())
        m_openName = name;
    return name;
}

void TEnrollForm::btnSaveFPDataClick()
{
    RunHandler([this] {
        const QString chosen =
            TDialogs::SaveFile(this, m_saveName, DialogFilter(TEnrollFiles::FingerprintFilter));
        if (chosen.isEmpty())
            return;
        // The name is remembered with its extension and offered again by the next save dialog.
        m_saveName = TEnrollFiles::WithFptExtension(chosen);
        QString problem;
        if (!TEnrollFiles::SaveTemplate(m_saveName, m_enrollment.Template, problem))
            ShowError(problem);
    });
}

void TEnrollForm::btnOpenFPDataClick()
{
    RunHandler([this] {
        const QString chosen = ChooseOpenFile(TEnrollFiles::FingerprintFilter);
        if (chosen.isEmpty())
            return;
        // The open works on a copy, so a failed or partial open leaves the held template and the
        // hex text as they were.
        ByteArray opened = m_enrollment.Template;
        QString problem;
        if (!TEnrollFiles::OpenTemplate(TEnrollFiles::WithFptExtension(chosen), opened, problem)) {
            ShowError(problem);
            return;
        }
        m_enrollment.Template = opened;
        ShowTemplate();
    });
}

void TEnrollForm::btnSaveAllClick()
{
    RunHandler([this] {
        // A file of no users would look like a backup and restore nothing.
        if (m_enrollment.UserArray.empty()) {
            ShowMessage(QStringLiteral("There is nothing to save: the list of enroll data is empty. Fetch it "
                                       "from the terminal with \"Get All Enroll Data\" first."));
            return;
        }
        // Save All always suggests the fixed AllEnrollFileName rather than the last saved name,
        // but the name chosen is still remembered.
        const QString chosen = TDialogs::SaveFile(this, QString::fromLatin1(TEnrollFiles::AllEnrollFileName),
                                                  DialogFilter(TEnrollFiles::FingerprintFilter));
        if (chosen.isEmpty())
            return;
        m_saveName = TEnrollFiles::WithFptExtension(chosen);
        const bool ok = CoTq5080EnrollFile::Create()->SaveAll(m_saveName, m_enrollment.UserArray);
        ShowMessage(ok ? QStringLiteral("save all enroll success") : QStringLiteral("save all enroll fail"));
    });
}

void TEnrollForm::btnOpenAllClick()
{
    RunHandler([this] {
        const QString chosen = ChooseOpenFile(TEnrollFiles::FingerprintFilter);
        if (chosen.isEmpty())
            return;
        // This works on a copy, as the template open does. On success the opened users become both
        // the data to save and the records the list and "Save One Enroll" use.
        std::vector<IUserExtPtr> opened = m_enrollment.UserArray;
        if (!CoTq5080EnrollFile::Create()->OpenAll(TEnrollFiles::WithFptExtension(chosen), opened)) {
            ShowMessage(QStringLiteral("open all enroll fail"));
            return;
        }
        m_enrollment.UserArray = opened;
        m_enrollment.UserRecords = opened;
        ShowRecords(m_enrollment.UserRecords);
        ShowMessage(QStringLiteral("open all enroll success"));
    });
}

void TEnrollForm::btnSaveOneClick()
{
    RunHandler([this] {
        if (!RequireTickedRows(QStringLiteral("Save One Enroll")))
            return;
        // A listing of users alone ("Get All Enroll Information") holds no enroll data to save.
        const QStringList unheld =
            TUserEnrollment::UnheldIds(m_enrollment.UserRecords, m_userList->TickedUserIds());
        // Ten IDs at most are named: with 12 unheld users the text lists the first ten and then
        // "and 2 more".
        const QString unheldText =
            QStringLiteral("The enroll data of user(s) %1 is not held in this window, so no file was written "
                           "for them: \"Get All Enroll Information\" lists the users only. Fetch their data "
                           "with \"Get All Enroll Data\" (or open it with \"Open All Enroll\" or \"Open "
                           "One Enroll\"), tick them and save again.")
                .arg(unheld.size() <= 10 ? unheld.join(QStringLiteral(", "))
                                         : unheld.first(10).join(QStringLiteral(", ")) +
                                               QStringLiteral(" and %1 more").arg(unheld.size() - 10));
        QString problem;
        // The folder is made before any file is written; when that fails, nothing is attempted.
        if (!TEnrollFiles::MakeUserDataFolder(problem)) {
            ShowError(problem);
            return;
        }
        const IEnrollFilePtr file = CoTq5080EnrollFile::Create();
        const TEnrollFiles::TSaveOutcome outcome = TEnrollFiles::SaveOne(
            *file, m_enrollment.UserRecords, m_userList->TickedUserIds(),
            [this](const QString& refused) { ShowError(refused); },
            [this](const QString&) { ShowMessage(QStringLiteral("save one enroll to file fail")); });
        // The order decides which message appears: nothing written, then any failed file, then a
        // partial save because some users were unheld, and success only when none of these apply.
        // For example, 3 written with 2 unheld gives "3 file(s) written" followed by the unheld
        // text.
        if (outcome.Attempted == 0)
            ShowMessage(QStringLiteral("save one enroll to file fail: nothing was written. ") + unheldText);
        else if (!outcome.AllSucceeded())
            ShowMessage(QStringLiteral("save one enroll to file fail: %1 of %2 files failed")
                            .arg(outcome.Failed)
                            .arg(outcome.Attempted));
        else if (!unheld.isEmpty())
            ShowMessage(
                QStringLiteral("save one enroll to file fail: %1 file(s) written. ").arg(outcome.Attempted) +
                unheldText);
        else
            ShowMessage(QStringLiteral("save one enroll to file success"));
    });
}

void TEnrollForm::btnOpenOneClick()
{
    RunHandler([this] {
        m_openMany = true;
        // The dialog starts at the last opened file, or at the user data folder when nothing has
        // been opened yet.
        const QString folder = m_openName.isEmpty() ? TEnrollFiles::UserDataFolder() : m_openName;
        const QStringList chosen =
            TDialogs::OpenFiles(this, folder, DialogFilter(TEnrollFiles::OneEnrollFilter));
        if (chosen.isEmpty())
            return;
        // Only the first chosen file is remembered, as the starting point of the next open.
        m_openName = chosen.first();
        const IEnrollFilePtr file = CoTq5080EnrollFile::Create();
        // All or nothing: a following "Set All Enroll Data" must not match ticked rows against a
        // half-replaced set of records.
        if (TEnrollFiles::OpenOne(*file, chosen, m_enrollment.UserRecords) >= 0) {
            ShowMessage(QStringLiteral("open one enroll file fail"));
            return;
        }
        ShowRecords(m_enrollment.UserRecords);
        ShowMessage(QStringLiteral("open one enroll file success"));
    });
}
