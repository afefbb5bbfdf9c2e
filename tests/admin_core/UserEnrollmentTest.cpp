// The user window's terminal work over an in-process terminal: one user's settings and
// credentials, deleting, the three listings, writing back the ticked users, and copying users from
// one terminal to another.
#include "admin_core/UserEnrollment.h"
#include "admin_core/UserCopy.h"
#include "admin_core/WindowTexts.h"
#include "tests/admin_core/EnrollTestSupport.h"
#include "tests/support/ModelLink.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

// The name mixes Turkish letters that are not in Latin-1, so a round trip through the terminal
// shows whether any character is lost.
const QString TurkishName = QStringLiteral("Çağrı Işık İöşü");

class UserEnrollmentTest : public ::testing::Test
{
protected:
    // Stores three users: user 1 with fingers 0 and 9, a password and a card; user 2 with finger
    // 3; and user 3 with privilege 16 and nothing enrolled. Calls are then cleared so each test
    // sees only its own.
    void SetUp() override
    {
        for (const IUserExtPtr& user : {TestUser("1", TurkishName, 2, {0, 9}, "1234", "5550001"),
                                        TestUser("2", "Ayşe", 1, {3}), TestUser("3", "Mehmet", 16, {})})
            ASSERT_TRUE(StoreUser(terminal.Link(), user));
        terminal.ClearCalls();
    }

    // The bytes the extra property should hold after an enrollment operation, built from the
    // operation number through the terminal tools with width 3.
    ByteArray Code(int code) { return terminal.Tools.NumberTextToBytes(QString::number(code), 3); }

    TModelTerminal terminal;
};

TEST_F(UserEnrollmentTest, ListingsFillWhatEachOneReplaces)
{
    struct TCase
    {
        const char* name;
        TUserEnrollment::EListing listing;
        QString userId;
        QString refused;
        bool emptyTerminal;
        bool listed;
        int rows;
        bool stopped;
        // AllInformation and ByUserId leave the one record held before in place. AllData replaces
        // it with the three listed users even when reading the first one is refused and the
        // listing stops. A refused list call replaces nothing.
        int held; // UserRecords afterwards; 1 is the record held before
        QString calls;
    };
    using L = TUserEnrollment::EListing;
    const TCase cases[] = {
        {"all information", L::AllInformation, "", "", false, true, 3, false, 1, "get 14"},
        {"empty terminal", L::AllInformation, "", "", true, true, 0, false, 1, "get 14"},
        {"by user ID", L::ByUserId, "2", "", false, true, 1, false, 1, "get 14, getuser 1"},
        {"unknown user ID", L::ByUserId, "9", "", false, false, 0, false, 1, "get 14"},
        {"all data", L::AllData, "", "", false, true, 3, false, 3, "get 14, getuser 1, getuser 1, getuser 1"},
        {"unreadable user", L::AllData, "", "getuser 1", false, true, 0, true, 3, "get 14, getuser 1"},
        {"list refused", L::AllData, "", "get 14", false, false, 0, false, 1, "get 14"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TModelTerminal other;
        // emptyTerminal switches to a fresh terminal with no users, which still lists successfully
        // with zero rows.
        TModelTerminal& on = c.emptyTerminal ? other : terminal;
        on.ClearCalls();
        // Refused holds just the case's command; an empty string matches no call.
        on.Connection.Refused = {c.refused};
        TUserEnrollment enrollment;
        const IUserExtPtr before = TestUser("8", "held", 1, {});
        enrollment.UserRecords = {before};
        ByteArray extraProperty = NewByteArray(2);
        const TUserEnrollment::TListOutcome outcome =
            enrollment.ListUsers(on.Link(), extraProperty, c.listing, c.userId);
        EXPECT_EQ(outcome.Listed, c.listed);
        EXPECT_EQ(int(outcome.Rows.size()), c.rows);
        EXPECT_EQ(outcome.Stopped, c.stopped);
        EXPECT_EQ(int(enrollment.UserRecords.size()), c.held);
        EXPECT_EQ(on.CallSequence(), c.calls);
        // After an AllData listing, the held records and the listed array are the same objects.
        // The first user carries full fingerprint data for every finger slot.
        if (c.listing == L::AllData && c.held == 3) {
            // The held records are the listed ones, filled in place.
            EXPECT_EQ(enrollment.UserArray, enrollment.UserRecords);
            if (c.rows == 3) {
                EXPECT_EQ(enrollment.UserRecords[0]->Enrolls[0]->FingerprintData().size(), 4980u);
            }
        }
    }
}

TEST_F(UserEnrollmentTest, RowsShowEnrolledItemsAndPrivilegeTexts)
{
    // Only single-bit privileges have a text; 3 is two bits set and shows empty.
    const std::pair<int, const char*> privileges[] = {
        {1, "General user"}, {2, "Super user"}, {3, ""},
        {4, "Enroll user"},  {8, "View user"},  {16, "Customer"}};
    for (const auto& [privilege, text] : privileges) {
        const IUserExtPtr user = TestUser("5", "Ali", privilege, {0, 9}, "", "77");
        const TUserRow row = TUserEnrollment::RowOf(terminal.Tools, *user);
        EXPECT_EQ(row.Privilege, QString::fromLatin1(text)) << privilege;
        for (int kind = 0; kind < TUserRow::KindCount; ++kind)
            EXPECT_EQ(row.Enrolled[kind], kind == 0 || kind == 9 || kind == 11) << kind;
    }
    IUserExtPtr bare = TestUser("6", "Veli", 1, {1});
    // A user with no enroll records shows no enrolled kind at all but still shows its ID.
    bare->Enrolls.clear();
    const TUserRow row = TUserEnrollment::RowOf(terminal.Tools, *bare);
    EXPECT_EQ(row.Enrolled, (std::array<bool, TUserRow::KindCount>{}));
    EXPECT_EQ(row.UserID, "6");
}

TEST_F(UserEnrollmentTest, FingerprintsTravelAtTheFingersPlace)
{
    for (int finger : {0, 9}) {
        SCOPED_TRACE(finger);
        // FingerArray pads zero slots in front of the template so that it lands at the finger's
        // own slot. Finger 9 gives ten slots, with the template in the last one.
        const ByteArray array = TUserEnrollment::FingerArray(TestTemplate(4), finger);
        ASSERT_EQ(int(array.size()), (finger + 1) * FingerprintSize);
        EXPECT_TRUE(std::equal(array.end() - FingerprintSize, array.end(), TestTemplate(4).begin()));
        EXPECT_TRUE(
            std::all_of(array.begin(), array.end() - FingerprintSize, [](std::uint8_t b) { return b == 0; }));

        // Right after opening the template is all zero, and that is what a write sends.
        TUserEnrollment fresh;
        ByteArray extraProperty = NewByteArray(2);
        // A freshly made TUserEnrollment holds an all-zero template, and that is what this first
        // write stores for user 3.
        ASSERT_TRUE(fresh.WriteFingerprint(terminal.Link(), extraProperty, "3", finger));
        EXPECT_EQ(extraProperty, Code(EnrollOperation::WriteFingerprint));
        TUserEnrollment reader;
        reader.Template = TestTemplate(9);
        // The read overwrites the reader's nonzero template with the zeros just written.
        ASSERT_TRUE(reader.ReadFingerprint(terminal.Link(), extraProperty, "3", finger));
        EXPECT_EQ(reader.Template, NewByteArray(FingerprintSize));

        fresh.Template = TestTemplate(finger);
        ASSERT_TRUE(fresh.WriteFingerprint(terminal.Link(), extraProperty, "3", finger));
        ASSERT_TRUE(reader.ReadFingerprint(terminal.Link(), extraProperty, "3", finger));
        EXPECT_EQ(reader.Template, TestTemplate(finger));

        ASSERT_TRUE(TUserEnrollment::ClearFingerprint(terminal.Link(), extraProperty, "3", finger));
        EXPECT_EQ(extraProperty, Code(EnrollOperation::ClearFingerprint));
        // Once the finger is cleared, the read fails and leaves the last template the reader got
        // unchanged.
        EXPECT_FALSE(reader.ReadFingerprint(terminal.Link(), extraProperty, "3", finger));
        EXPECT_EQ(reader.Template, TestTemplate(finger)) << "a refused read leaves the template alone";
    }
}

TEST_F(UserEnrollmentTest, PasswordAndCardWriteReadAndClear)
{
    struct TCase
    {
        const char* name;
        // Plain function pointers let the password case and the card case run through one body.
        bool (*write)(const TTerminalLink&, const QString&, const QString&);
        bool (*read)(const TTerminalLink&, const QString&, QString&);
        bool (*clear)(const TTerminalLink&, const QString&);
        QString value;
    };
    const TCase cases[] = {
        {"password", TUserEnrollment::WritePassword, TUserEnrollment::ReadPassword,
         TUserEnrollment::ClearPassword, "4321"},
        {"card", TUserEnrollment::WriteCard, TUserEnrollment::ReadCard, TUserEnrollment::ClearCard,
         "9900112233"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TTerminalLink link = terminal.Link();
        QString value;
        // User 2 was stored with neither a password nor a card, so the first read fails.
        EXPECT_FALSE(c.read(link, "2", value));
        ASSERT_TRUE(c.write(link, "2", c.value));
        ASSERT_TRUE(c.read(link, "2", value));
        EXPECT_EQ(value, c.value);
        ASSERT_TRUE(c.clear(link, "2"));
        EXPECT_FALSE(c.read(link, "2", value));
        EXPECT_FALSE(c.write(link, "2", "12ab")) << "the terminal decides";
    }
}

TEST_F(UserEnrollmentTest, NamesPrivilegesAndDeletingUsers)
{
    const TTerminalLink link = terminal.Link();
    QString text;
    ASSERT_TRUE(TUserEnrollment::GetUserName(link, "1", text));
    EXPECT_EQ(text, TurkishName);
    ASSERT_TRUE(TUserEnrollment::SetUserName(link, "2", QStringLiteral("Gülşen Ünlü")));
    ASSERT_TRUE(TUserEnrollment::GetUserName(link, "2", text));
    EXPECT_EQ(text, QStringLiteral("Gülşen Ünlü"));
    ASSERT_TRUE(TUserEnrollment::SetExtInfo(link, "2", QStringLiteral("İzmir şubesi, öğle çıkışı")));
    ASSERT_TRUE(TUserEnrollment::GetExtInfo(link, "2", text));
    EXPECT_EQ(text, QStringLiteral("İzmir şubesi, öğle çıkışı"));
    EXPECT_FALSE(TUserEnrollment::GetUserName(link, "9", text));

    // Length is counted in characters: twenty 'ş' pass although each takes two bytes in UTF-8, and
    // 21 fail.
    EXPECT_TRUE(TUserEnrollment::UserNameProblem(QString(20, u'ş')).isEmpty());
    EXPECT_TRUE(TUserEnrollment::UserNameProblem(QString(21, u'ş')).contains("at most 20"));
    EXPECT_TRUE(TUserEnrollment::ExtInfoProblem(QString(64, u'x')).isEmpty());
    EXPECT_TRUE(TUserEnrollment::ExtInfoProblem(QString(65, u'x')).contains("at most 64"));

    // "Enroll User" in the combo grants enrolment rights, which the list calls "Enroll user".
    ASSERT_TRUE(TUserEnrollment::SetPrivilege(link, "2", PrivilegeFromIndex(1)));
    EXPECT_EQ(PrivilegeText(FetchUser(link, "2")->Privilege), QStringLiteral("Enroll user"));

    terminal.ClearCalls();
    EXPECT_TRUE(TUserEnrollment::ClearUser(link, "2"));
    // A second ClearUser on the same ID fails because the user is gone.
    EXPECT_FALSE(TUserEnrollment::ClearUser(link, "2"));
    EXPECT_EQ(terminal.Model.UserCount(), 2);
    ByteArray extraProperty = NewByteArray(2);
    EXPECT_TRUE(TUserEnrollment::ClearAllUsers(link, extraProperty));
    EXPECT_EQ(terminal.Model.UserCount(), 0);
    // Each of the three deletions sends "set 14", including the one that failed.
    EXPECT_EQ(terminal.CallSequence(), "set 14, set 14, set 14");
}

TEST_F(UserEnrollmentTest, SetAllEnrollDataWritesTheTickedHeldRecords)
{
    struct TCase
    {
        const char* name;
        QStringList ticked;
        bool holdRecords;
        int attempted;
        int failed;
        QStringList failedIds;
    };
    // Held records are user 4 with privilege 1, user 5 with privilege 3 and user 6 with a
    // 21-character name. Only ticked IDs that match a held record are attempted, in ticked order.
    // A failure does not stop the writes after it.
    const TCase cases[] = {
        {"nothing ticked", {}, true, 0, 0, {}},
        {"no held record matches", {"7"}, true, 0, 0, {}},
        {"nothing held", {"4", "5"}, false, 0, 0, {}},
        // The terminal refuses privilege 3: the first write fails, the later one succeeds.
        {"failure then success", {"5", "4"}, true, 2, 1, {"5"}},
        // A name too long for the terminal is refused before it is sent.
        {"name too long",
         {"6", "4"},
         true,
         2,
         1,
         {"6: User \"6\": The user name has 21 characters; the terminal keeps at most 20. Nothing was "
          "sent."}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TModelTerminal target;
        TUserEnrollment enrollment;
        if (c.holdRecords)
            enrollment.UserRecords = {TestUser("4", "Deniz", 1, {2}), TestUser("5", "Ece", 3, {1}),
                                      TestUser("6", QString(21, u'g'), 1, {})};
        QStringList failedIds;
        ByteArray extraProperty = NewByteArray(2);
        const TUserEnrollment::TWriteOutcome outcome = enrollment.SetAllEnrollData(
            target.Link(), extraProperty, c.ticked, [&failedIds](const QString& id, const QString& problem) {
                // The callback gets the ID and a problem text; an empty problem is recorded as the
                // bare ID.
                failedIds << (problem.isEmpty() ? id : id + ": " + problem);
            });
        EXPECT_EQ(outcome.Attempted, c.attempted);
        EXPECT_EQ(outcome.Failed, c.failed);
        EXPECT_EQ(outcome.AllSucceeded(), c.failed == 0);
        EXPECT_EQ(failedIds, c.failedIds);
        // Every attempted write that did not fail leaves exactly one user on the target.
        EXPECT_EQ(target.Model.UserCount(), c.attempted - c.failed);
    }
}

TEST(UserCopyTest, DifferencesNameWhatTheTerminalHoldsOtherwise)
{
    const IUserExtPtr wanted = TestUser("1", "Ali", 1, {0, 3}, "1234", "99");
    struct TCase
    {
        const char* name;
        std::function<void(IUserExt&)> change;
        QStringList differences;
    };
    const TCase cases[] = {
        {"same", [](IUserExt&) {}, {}},
        {"privilege", [](IUserExt& u) { u.Privilege = 2; }, {"privilege"}},
        {"name", [](IUserExt& u) { u.UserName = "Alı"; }, {"name"}},
        {"extra information", [](IUserExt& u) { u.ExtInfo.clear(); }, {"extra information"}},
        {"one byte of a template",
         [](IUserExt& u) {
             ByteArray data = u.Enrolls[0]->FingerprintData();
             // XOR with 1 flips the lowest bit of one byte; the expected difference names finger
             // 3, where that offset falls.
             data[3 * FingerprintSize + 497] ^= 1;
             u.Enrolls[0]->SetFingerprintData(data);
         },
         {"finger 3"}},
        {"a finger more", [](IUserExt& u) { u.Enrolls[0]->EnrollType |= 1 << 7; }, {"finger 7"}},
        {"password and card",
         [](IUserExt& u) {
             u.Enrolls[0]->Password = "4321";
             u.Enrolls[0]->CardID.clear();
             // Differences are listed in a fixed order, with password before card.
             u.Enrolls[0]->EnrollType &= ~(1 << EnrolledKind::Card);
         },
         {"password", "card"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IUserExtPtr stored = TestUser("1", "Ali", 1, {0, 3}, "1234", "99");
        c.change(*stored);
        EXPECT_EQ(TUserCopy::Differences(*wanted, *stored), c.differences);
    }
}

TEST(UserCopyTest, CopyPlansWritesAndVerifiesEveryUser)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TModelTerminal source;
    TModelTerminal target;
    // Source user 1 has all ten fingers. On the target, user 2 matches the source, while user 3
    // differs in name and has finger 5, which the source does not.
    for (const IUserExtPtr& user :
         {TestUser("1", TurkishName, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "1234", "5550001"),
          TestUser("2", "Ayşe", 4, {3}), TestUser("3", "Mehmet", 16, {})})
        ASSERT_TRUE(StoreUser(source.Link(), user));
    ASSERT_TRUE(StoreUser(target.Link(), TestUser("2", "Ayşe", 4, {3})));
    ASSERT_TRUE(StoreUser(target.Link(), TestUser("3", "Mehmet Can", 16, {5})));

    const QString file = dir.filePath("users.fpt");
    int count = 0;
    QString problem;
    ASSERT_TRUE(TUserCopy::Export(source.Link(), file, count, problem)) << problem.toStdString();
    EXPECT_EQ(count, 3);
    std::vector<IUserExtPtr> wanted;
    ASSERT_TRUE(TUserCopy::OpenFile(file, wanted, problem)) << problem.toStdString();

    std::vector<TUserCopy::TPlanLine> plan;
    ASSERT_TRUE(TUserCopy::Plan(target.Link(), wanted, plan, problem)) << problem.toStdString();
    QStringList lines;
    for (const TUserCopy::TPlanLine& line : plan)
        lines << line.Text();
    // Plan lines are tab-separated: ID, state, and for a changed user the differences joined by ",
    // ".
    EXPECT_EQ(lines, QStringList({"1\tnew", "2\tunchanged", "3\tchanged\tname, finger 5"}));

    // A terminal that refuses enrollment data: every user to write is reported, nothing verified.
    TModelTerminal refusing;
    // The plan was made against the target. Applying it to an empty, refusing terminal still
    // writes only users 1 and 3, skips "unchanged" user 2, and reports both refusals in plan
    // order.
    refusing.Connection.Refused = {"setuser 1"};
    const std::vector<TUserCopy::TWriteProblem> refused = TUserCopy::Write(refusing.Link(), wanted, plan);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[1].UserID, "3");

    target.ClearCalls();
    EXPECT_TRUE(TUserCopy::Write(target.Link(), wanted, plan).empty());
    // Inside a "set 16" bracket, Write stores the two users it must and then reads each back to
    // verify it; unchanged user 2 is neither written nor read.
    EXPECT_EQ(target.CallSequence(), "set 16, setuser 1, setuser 1, getuser 1, getuser 1, set 16");
    // All three users, the unchanged one included, must then match the file with no differences.
    for (const IUserExtPtr& user : wanted) {
        const IUserExtPtr copied = FetchUser(target.Link(), user->UserID);
        ASSERT_TRUE(copied);
        EXPECT_TRUE(TUserCopy::Differences(*user, *copied).isEmpty()) << user->UserID.toStdString();
    }
    EXPECT_EQ(FetchUser(target.Link(), "1")->UserName, TurkishName);
}

} // namespace
