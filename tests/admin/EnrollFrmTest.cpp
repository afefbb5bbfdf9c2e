// The user and enrollment window, driven by its buttons with every box answered through the dialog
// seam: over the in-process terminal, and once over two reader-sims, copying users from one to the
// other as an administrator replacing a terminal would.
#include "admin/EnrollFrm.h"
#include "admin/UserListModel.h"
#include "admin_core/UserCopy.h"
#include "controls/Dialogs.h"
#include "controls/ListColumns.h"
#include "core/Environment.h"
#include "device/ReaderConnection.h"
#include "device/TerminalCodes.h"
#include "tests/admin_core/EnrollTestSupport.h"
#include "tests/support/DialogSeamTest.h"
#include "tests/support/ModelLink.h"
#include "tests/support/SimProcess.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

using B = TDialogs::Button;

// Each test gets a temporary folder as the executable folder, so saved files and the "userdata"
// folder land inside it, and three users are stored on the in-process terminal before the form is
// linked to it.
class EnrollFrmTest : public DialogSeamTest
{
protected:
    void SetUp() override
    {
        DialogSeamTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        TEnvironment::SetExecutableFolderForTesting(dir.path());
        // User 1 has fingers 0 and 9, a password and a card; user 2 has finger 3; user 3 has no
        // finger. Their third arguments are listed below as Super user, Enroll user and Customer.
        for (const IUserExtPtr& user :
             {TestUser("1", QStringLiteral("Çağrı Işık"), 2, {0, 9}, "1234", "5550001"),
              TestUser("2", QStringLiteral("Ayşe"), 1, {3}), TestUser("3", QStringLiteral("Mehmet"), 16, {})})
            ASSERT_TRUE(StoreUser(terminal.Link(), user));
        form.SetLinkForTesting(terminal.Link());
        // Calls made while storing the users are dropped, so each test's CallSequence starts
        // empty.
        terminal.ClearCalls();
    }
    void TearDown() override
    {
        DialogSeamTest::TearDown();
        // Test mode is switched off and the environment reset, so a later test does not inherit
        // dialog answers or the temporary folder.
        TDialogs::SetTestMode(false);
        TEnvironment::ResetForTesting();
    }

    // Clicks the button with the given answers and file names queued; returns what was shown, a
    // box as its text, a file dialog as "<kind> <filter> [<proposed name>]".
    QStringList Press(QPushButton* button, const std::vector<B>& answers = {B::Ok},
                      const QList<QStringList>& files = {})
    {
        // Answers and file names are queued before the press; afterwards every queued answer must
        // have been used, so a press that shows fewer boxes than expected fails, labelled with the
        // button's text.
        TDialogs::ClearForTesting();
        for (B answer : answers)
            TDialogs::QueueAnswer(answer);
        for (const QStringList& names : files)
            TDialogs::QueueFileNames(names);
        terminal.ClearCalls();
        button->click();
        EXPECT_TRUE(TDialogs::AllAnswersUsed()) << button->text().toStdString();
        QStringList shown;
        for (const TDialogs::Shown& s : TDialogs::ShownForTesting())
            shown << (s.kind == "message" ? s.text : s.kind + ' ' + s.text + " [" + s.folder + ']');
        return shown;
    }

    QStringList Column(int column) const
    {
        QStringList cells;
        // Reads every row of one column of the form's user list as strings, in list order.
        TUserListModel& list = const_cast<TEnrollForm&>(form).UserList();
        for (int row = 0; row < list.rowCount(); ++row)
            cells << list.data(list.index(row, column)).toString();
        return cells;
    }

    QString File(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    TModelTerminal terminal;
    TEnrollForm form;
};

TEST_F(EnrollFrmTest, OperatorListsSavesClearsAndRestoresTheUsers)
{
    EXPECT_EQ(form.windowTitle(), "EnrollForm");
    EXPECT_EQ(form.size(), QSize(793, 545));

    // Spaces around the id are accepted, and setting the privilege sends a single "setuser 5" call
    // without the busy pair.
    form.edtDN->setText(" 2 ");
    form.cbbPrivilege->setCurrentText("Enroll User");
    EXPECT_EQ(Press(form.btnSetPrivilege), QStringList{"set user privilege: Success"});
    EXPECT_EQ(terminal.CallSequence(), "setuser 5");

    // No answers are queued because a listing that succeeds shows no box.
    EXPECT_EQ(Press(form.btnGetAllEnrollData, {}), QStringList());
    // One "get 14" reads the user ids, then one "getuser 1" per stored user: three here.
    EXPECT_EQ(terminal.CallSequence(), "set 16, get 14, getuser 1, getuser 1, getuser 1, set 16");
    EXPECT_EQ(Column(0), QStringList({"1", "2", "3"}));
    EXPECT_EQ(Column(2), QStringList({QStringLiteral("Çağrı Işık"), QStringLiteral("Ayşe"), "Mehmet"}));
    EXPECT_EQ(Column(3), QStringList({"Y", "N", "N"}));  // FP 0
    EXPECT_EQ(Column(12), QStringList({"Y", "N", "N"})); // FP 9
    EXPECT_EQ(Column(13), QStringList({"Y", "N", "N"})); // PWD
    EXPECT_EQ(Column(15), QStringList({"Super user", "Enroll user", "Customer"}));

    // The dialog is given "all" with no suffix and the file is written as all.fpt, checked on the
    // next line.
    EXPECT_EQ(Press(form.btnSaveAll, {B::Ok}, {{File("all")}}),
              QStringList({"save Fingerprint File(*.fpt) [AllEnrollData.fpt]", "save all enroll success"}));
    ASSERT_TRUE(QFile::exists(File("all.fpt")));

    // Answering No to the question sends nothing; Yes and then OK clears the terminal down to zero
    // users.
    EXPECT_EQ(Press(form.btnClearAllUser, {B::No}).size(), 1);
    EXPECT_EQ(terminal.CallSequence(), "");
    EXPECT_EQ(Press(form.btnClearAllUser, {B::Yes, B::Ok}).last(), "Clear All users: Success");
    EXPECT_EQ(terminal.CallSequence(), "set 16, set 14, set 16");
    EXPECT_EQ(terminal.Model.UserCount(), 0);

    // The open dialog proposes no name, shown by the empty brackets.
    EXPECT_EQ(Press(form.btnOpenAll, {B::Ok}, {{File("all.fpt")}}),
              QStringList({"open Fingerprint File(*.fpt) []", "open all enroll success"}));
    // Every row is ticked first because Set All Enroll Data writes only ticked rows.
    form.btnSelectAll->click();
    EXPECT_EQ(Press(form.btnSetAllEnrollData), QStringList{"set all enroll data success"});
    EXPECT_EQ(terminal.CallSequence(), "set 16, setuser 1, setuser 1, setuser 1, set 16");
    // Each held record, once written, matches the terminal's copy field by field.
    for (const IUserExtPtr& held : form.Enrollment().UserRecords)
        EXPECT_TRUE(TUserCopy::Differences(*held, *FetchUser(terminal.Link(), held->UserID)).isEmpty());

    // A template read from one user's finger, saved, and refused back from a file of the wrong size.
    form.edtDN->setText("1");
    // Index 9 picks finger 9, which user 1 has.
    form.cbbFingerNo->setCurrentIndex(9);
    EXPECT_EQ(Press(form.btnReadFP, {}), QStringList());
    EXPECT_EQ(form.mmoFingerprint->toPlainText(), BytesToHex(TestTemplate(19)));
    EXPECT_EQ(form.mmoFingerprint->toPlainText().size(), 1494);
    // The save dialog proposes the name last chosen in it.
    EXPECT_EQ(Press(form.btnSaveFPData, {}, {{File("finger")}}),
              QStringList{"save Fingerprint File(*.fpt) [" + File("all.fpt") + "]"});
    QFile saved(File("finger.fpt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.size(), FingerprintSize);
    QFile::copy(File("all.fpt"), File("other.fpt"));
    // all.fpt has a different size from one template, so the open is refused with a box naming its
    // size, and the template read earlier stays held.
    const QStringList refused = Press(form.btnOpenFPData, {B::Ok}, {{File("other.fpt")}});
    ASSERT_EQ(refused.size(), 2);
    EXPECT_TRUE(refused[1].contains(QStringLiteral("holds %1 bytes").arg(QFileInfo(File("all.fpt")).size())));
    EXPECT_EQ(form.Enrollment().Template, TestTemplate(19));

    // One file per ticked user in userdata, opened back in the dialog's order, all or nothing.
    EXPECT_EQ(Press(form.btnSaveOne), QStringList{"save one enroll to file success"});
    // Save One writes one OD_<id>.db per ticked user under "userdata" in the executable folder.
    const QString userdata = dir.filePath("userdata");
    EXPECT_EQ(QDir(userdata).entryList(QDir::Files), QStringList({"OD_1.db", "OD_2.db", "OD_3.db"}));
    // The files are handed back in the order 3, 1, 2: column 0 stays 1, 2, 3 while column 1
    // follows the dialog's order.
    const QStringList order = {userdata + "/OD_3.db", userdata + "/OD_1.db", userdata + "/OD_2.db"};
    EXPECT_EQ(Press(form.btnOpenOne, {B::Ok}, {order}).last(), "open one enroll file success");
    EXPECT_EQ(TDialogs::ShownForTesting().first().text, "OneEnrollData File(OD_*.DB)");
    EXPECT_EQ(Column(0), QStringList({"1", "2", "3"}));
    EXPECT_EQ(Column(1), QStringList({"3", "1", "2"}));
    const std::vector<IUserExtPtr> held = form.Enrollment().UserRecords;
    // A .fpt among the names makes the whole open fail, and both the list and the held records
    // stay exactly as they were.
    EXPECT_EQ(Press(form.btnOpenOne, {B::Ok}, {{order[1], File("finger.fpt"), order[0]}}).last(),
              "open one enroll file fail");
    EXPECT_EQ(Column(1), QStringList({"3", "1", "2"}));
    EXPECT_EQ(form.Enrollment().UserRecords, held);
}

TEST_F(EnrollFrmTest, RefusalsEndInTheirOwnMessages)
{
    // A case sets which call the terminal refuses and whether the busy step is refused, then gives
    // the boxes and call sequence expected.
    struct TCase
    {
        const char* name;
        QPushButton* button;
        std::vector<B> answers;
        QString refused;
        bool refuseBusy;
        QStringList shown;
        QString calls;
    };
    const QString busyFail = "Setting device communication status to busy: Fail.";
    // "Set All Enroll Data" needs ticked rows before it asks the terminal anything.
    Press(form.btnGetAllEnrollData, {});
    form.btnSelectAll->click();
    const TCase cases[] = {
        {"busy refused: read FP", form.btnReadFP, {B::Ok}, "", true, {busyFail}, "set 16"},
        {"busy refused: clear all users",
         form.btnClearAllUser,
         {B::Yes, B::Ok},
         "",
         true,
         {"", busyFail},
         "set 16"},
        {"busy refused: list", form.btnGetAllEnrollInfo, {B::Ok}, "", true, {busyFail}, "set 16"},
        {"busy refused: set all", form.btnSetAllEnrollData, {B::Ok}, "", true, {busyFail}, "set 16"},
        {"list refused",
         form.btnGetAllEnrollData,
         {B::Ok},
         "get 14",
         false,
         {"get all enroll: Fail"},
         "set 16, get 14, set 16"},
        {"user unreadable",
         form.btnGetEnrollByID,
         {B::Ok},
         "getuser 1",
         false,
         {"Get enroll data fail"},
         "set 16, get 14, getuser 1, set 16"},
        {"write FP refused",
         form.btnWriteFP,
         {B::Ok},
         "setuser 7",
         false,
         {"set fp: Fail"},
         "set 16, setuser 7, set 16"},
        {"card refused", form.btnReadCard, {B::Ok}, "getuser 7", false, {"get card: Fail"}, "getuser 7"},
        {"one user", form.btnClearUser, {B::Ok}, "set 14", false, {"Clear one user: Fail"}, "set 14"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.Connection.Refused = {c.refused};
        terminal.Connection.RefuseBusy = c.refuseBusy;
        QStringList shown = Press(c.button, c.answers);
        // An empty first expected text stands for the confirmation question, whose wording is not
        // compared.
        if (c.shown.first().isEmpty())
            shown[0].clear(); // the question before
        EXPECT_EQ(shown, c.shown);
        // With the busy step refused only "set 16" is sent; the card and single-user cases send no
        // busy pair at all.
        EXPECT_EQ(terminal.CallSequence(), c.calls);
    }
}

TEST_F(EnrollFrmTest, SetAllSaysHowManyFailedAndLongNamesAreRefused)
{
    Press(form.btnGetAllEnrollData, {});
    form.btnSelectAll->click();
    // Row 1 is unticked, so two of the three rows are written; both writes are refused, giving one
    // box per failure and then the "2 of 2" summary.
    form.UserList().SetTicked(1, false);
    terminal.Connection.Refused = {"setuser 1"};
    EXPECT_EQ(Press(form.btnSetAllEnrollData, {B::Ok, B::Ok, B::Ok}),
              QStringList({"set all enroll data fail", "set all enroll data fail",
                           "set all enroll data fail: 2 of 2 writes failed"}));
    EXPECT_EQ(terminal.CallSequence(), "set 16, setuser 1, setuser 1, set 16");

    // 21 characters, one over the limit of 20, refused before any call.
    form.edtUserName->setText(QString(21, u'ğ'));
    const QStringList shown = Press(form.btnSetUserName);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("at most 20"));
    EXPECT_EQ(terminal.CallSequence(), "");
}

TEST_F(EnrollFrmTest, NothingToSaveOrSendIsSaidInsteadOfSuccess)
{
    // Nothing listed yet: no file dialog, no file, and the step before is named.
    const QStringList empty = Press(form.btnSaveAll);
    ASSERT_EQ(empty.size(), 1);
    EXPECT_TRUE(empty[0].contains("list of enroll data is empty") &&
                empty[0].contains("\"Get All Enroll Data\""))
        << empty[0].toStdString();
    // The folder holds no files, so the empty list stopped the save before any dialog.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    Press(form.btnGetAllEnrollData, {});
    ASSERT_EQ(form.UserList().rowCount(), 3);
    const struct
    {
        QPushButton* button;
        const char* operation;
    } unticked[] = {{form.btnSaveOne, "Save One Enroll"}, {form.btnSetAllEnrollData, "Set All Enroll Data"}};
    for (const auto& u : unticked) {
        const QStringList shown = Press(u.button);
        ASSERT_EQ(shown.size(), 1) << u.operation;
        EXPECT_TRUE(
            shown[0].startsWith(QStringLiteral("No row of the list is ticked, so \"%1\"").arg(u.operation)))
            << shown[0].toStdString();
        EXPECT_EQ(terminal.CallSequence(), "") << u.operation;
    }
    EXPECT_FALSE(QDir(dir.filePath("userdata")).exists());
    EXPECT_EQ(TDialogs::ShownForTesting().last().caption, "EnrollForm");
}

TEST_F(EnrollFrmTest, SaveOneAfterAListingAloneSaysWhyNothingWasWritten)
{
    // Listing the users alone holds no enrollment data, so Save One has nothing to write and names
    // all three users.
    Press(form.btnGetAllEnrollInfo, {});
    ASSERT_EQ(form.UserList().rowCount(), 3);
    form.btnSelectAll->click();
    const QStringList shown = Press(form.btnSaveOne);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("save one enroll to file fail: nothing was written."))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains("user(s) 1, 2, 3") && shown[0].contains("\"Get All Enroll Data\""))
        << shown[0].toStdString();
    EXPECT_TRUE(QDir(dir.filePath("userdata")).entryList(QDir::Files).isEmpty());

    // Held data for some of the ticked users: theirs are written, the others named.
    Press(form.btnGetAllEnrollData, {});
    // Dropping the last held record leaves only users 1 and 2 writable, so two files are written
    // and user 3 is named.
    form.Enrollment().UserRecords.pop_back(); // user 3's data is no longer held
    form.btnSelectAll->click();
    const QStringList partly = Press(form.btnSaveOne);
    ASSERT_EQ(partly.size(), 1);
    EXPECT_TRUE(partly[0].startsWith("save one enroll to file fail: 2 file(s) written.") &&
                partly[0].contains("user(s) 3 "))
        << partly[0].toStdString();
    EXPECT_EQ(QDir(dir.filePath("userdata")).entryList(QDir::Files), QStringList({"OD_1.db", "OD_2.db"}));
}

TEST_F(EnrollFrmTest, ChangingTheUserIdClearsTheFieldsOfThePreviousUser)
{
    // The window is shown so that setFocus and the typed keys reach the id field.
    form.show();
    form.edtDN->setText("1");
    EXPECT_EQ(Press(form.btnGetUserName, {}), QStringList());
    EXPECT_EQ(form.edtUserName->text(), QStringLiteral("Çağrı Işık"));
    EXPECT_EQ(Press(form.btnReadPwd, {}), QStringList());
    EXPECT_EQ(Press(form.btnReadCard, {}), QStringList());
    form.edtExtInfo->setText("vardiya A");
    ASSERT_FALSE(form.edtPassword->text().isEmpty());
    ASSERT_FALSE(form.edtCardID->text().isEmpty());

    // Typed as the operator types it: the name must not be left for "Set" to give to user 2.
    form.edtDN->setFocus();
    form.edtDN->selectAll();
    // Typing "2" over the selected id must clear the name, extra info, password and card left by
    // user 1.
    QTest::keyClicks(form.edtDN, "2");
    for (QLineEdit* field : {form.edtUserName, form.edtExtInfo, form.edtPassword, form.edtCardID})
        EXPECT_TRUE(field->text().isEmpty()) << field->text().toStdString();
    EXPECT_EQ(Press(form.btnGetUserName, {}), QStringList());
    EXPECT_EQ(form.edtUserName->text(), QStringLiteral("Ayşe"));
}

TEST_F(EnrollFrmTest, PasswordAndCardFormsAreCheckedBeforeSending)
{
    form.edtDN->setText("2");
    const struct
    {
        QLineEdit* edit;
        QPushButton* button;
        const char* value;
        const char* shown;
    } cases[] = {
        {form.edtPassword, form.btnWritePwd, "12345678", "set password: Success"},
        {form.edtPassword, form.btnWritePwd, "123456789",
         "The password must be 1 to 8 digits (0-9), nothing else. Nothing was sent."},
        {form.edtPassword, form.btnWritePwd, "12a4",
         "The password must be 1 to 8 digits (0-9), nothing else. Nothing was sent."},
        {form.edtPassword, form.btnWritePwd, " ",
         "The password must be 1 to 8 digits (0-9), nothing else. Nothing was sent."},
        {form.edtCardID, form.btnWriteCard, "1234567890", "set card: Success"},
        {form.edtCardID, form.btnWriteCard, "12345678901",
         "The card number must be 1 to 10 digits (0-9), nothing else. Nothing was sent."},
        {form.edtCardID, form.btnWriteCard, "-5",
         "The card number must be 1 to 10 digits (0-9), nothing else. Nothing was sent."},
    };
    for (const auto& c : cases) {
        c.edit->setText(c.value);
        EXPECT_EQ(Press(c.button), QStringList{c.shown}) << c.value;
        // A call sequence appears exactly when the expected box ends in "Success"; every refused
        // value sends nothing.
        EXPECT_EQ(terminal.CallSequence().isEmpty(), !QString(c.shown).endsWith("Success")) << c.value;
    }
}

TEST_F(EnrollFrmTest, ThePrivilegeColumnIsReadableAtTheWindowsSize)
{
    form.show();
    Press(form.btnGetAllEnrollData, {});
    QTableView* view = form.findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    // The privilege column is the last one of the list.
    const int privilege = TUserListModel::ColumnCount - 1;
    // Its right edge fits inside the viewport at the window's default size, so no scrolling is
    // needed to read it, and it can still be resized by hand.
    EXPECT_LE(view->columnViewportPosition(privilege) + view->columnWidth(privilege),
              view->viewport()->width());
    for (int row = 0; row < form.UserList().rowCount(); ++row)
        EXPECT_FALSE(TListColumns::IsCut(view, form.UserList().index(row, privilege))) << row;
    EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(privilege), QHeaderView::Interactive);
}

TEST(EnrollManagerTest, ShowsTheWindowModallyAndFreesIt)
{
    bool shown = false;
    // ShowEnrollManager returns only when the modal window closes, so a zero-delay timer checks
    // the window from inside its event loop and then rejects it.
    QTimer::singleShot(0, [&shown] {
        shown = EnrollForm && EnrollForm->isVisible() && EnrollForm->isModal();
        if (EnrollForm)
            EnrollForm->reject();
    });
    ShowEnrollManager();
    EXPECT_TRUE(shown);
    // Once the window has closed and been freed, the EnrollForm pointer is null.
    EXPECT_TRUE(EnrollForm.isNull());
}

// Done as a new user would: the users of one reader-sim listed, saved, opened and written into a
// second, empty reader-sim, which then lists the same users with the same fingers.
TEST(EnrollFrmSimTest, UsersMoveFromOneReaderSimToAnother)
{
    // This test has no fixture, so dialog test mode and the shown list are set up here and undone
    // at its end.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto source = StartSim({"--users", "25"});
    const auto target = StartSim();
    ASSERT_FALSE(::testing::Test::HasFailure());
    TDialogs::SetTestMode(true);
    TDialogs::ClearForTesting();
    QObject owner;
    // Each call creates the current objects under owner, points the current device at the given
    // sim's port and counts a positive Open result as success.
    const auto openReader = [&owner](const TSimProcess& sim) {
        TReaderConnection::CreateCurrentObjects(&owner);
        TReaderConnection::ConfigureDevice(*CurrentDevice, LocalReader(sim.Port()));
        return TReaderConnection::Open() > 0;
    };

    ASSERT_TRUE(openReader(*source));
    TEnrollForm first;
    first.btnGetAllEnrollData->click();
    ASSERT_EQ(first.UserList().rowCount(), 25);
    const QString file = dir.filePath("AllEnrollData.fpt");
    // Save All takes a file name and then an OK; Open All below does the same, Set All needs one
    // OK, and the listings show no box.
    TDialogs::QueueFileName(file);
    TDialogs::QueueAnswer(B::Ok);
    first.btnSaveAll->click();

    ASSERT_TRUE(openReader(*target));
    TEnrollForm second;
    TDialogs::QueueFileName(file);
    TDialogs::QueueAnswer(B::Ok);
    second.btnOpenAll->click();
    second.btnSelectAll->click();
    TDialogs::QueueAnswer(B::Ok);
    second.btnSetAllEnrollData->click();
    // Listing the target again reads back what was just written, so the comparison below is
    // against the terminal and not the opened file.
    second.btnGetAllEnrollData->click();
    EXPECT_TRUE(TDialogs::AllAnswersUsed());
    EXPECT_EQ(TDialogs::ShownForTesting().last().text, "set all enroll data success");

    ASSERT_EQ(second.UserList().rowCount(), 25);
    // Rows are compared pairwise, which relies on both terminals listing the 25 users in the same
    // order.
    for (int row = 0; row < 25; ++row) {
        const TUserRow& want = first.UserList().Row(row);
        const TUserRow& have = second.UserList().Row(row);
        EXPECT_EQ(have.UserID, want.UserID);
        EXPECT_EQ(have.UserName, want.UserName);
        EXPECT_EQ(have.Enrolled, want.Enrolled) << want.UserID.toStdString();
        EXPECT_EQ(have.Privilege, want.Privilege);
        EXPECT_TRUE(TUserCopy::Differences(*first.Enrollment().UserRecords[row],
                                           *second.Enrollment().UserRecords[row])
                        .isEmpty());
    }
    // Releases the current objects created by openReader before test mode is switched off.
    TReaderConnection::ReleaseCurrentObjects();
    TDialogs::ClearForTesting();
    TDialogs::SetTestMode(false);
}

} // namespace
