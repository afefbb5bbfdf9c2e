/*
 * Exports users from a terminal to a file and copies a file's users into a terminal, through
 * TUserEnrollment and the device connection. Export reads every user with enrollment data via
 * ReadAll and saves the users to a file; OpenFile loads such a file. Plan labels each file user
 * new, changed or unchanged against the terminal. Write sends the new and changed users, then
 * reads each back and compares it with Differences. Every terminal exchange runs inside RunBusy,
 * whose refusal text becomes the problem. Write pairs wanted and plan by index, so it needs the
 * plan that Plan built from the same wanted vector.
 */
#include "admin_core/UserCopy.h"

#include "device/TerminalCodes.h"
#include "kavrin_devices/EnrollFile.h"
#include "kavrin_devices/PropertyNumbers.h"

#include <QDir>
#include <QSet>

using namespace Kavrin_Devices_TLB;

namespace {

const IEnrollExt* FirstEnroll(const IUserExt& user)
{
    // Only enrollment record 0 is examined; a user with none gives nullptr, which the helpers
    // below treat as nothing enrolled.
    return user.Enrolls.empty() ? nullptr : user.Enrolls.front().get();
}

bool Enrolled(const IEnrollExt* enroll, int kind)
{
    // EnrollType is a bit set: kind k is enrolled when bit k is 1, so 0b101 holds kinds 0 and 2.
    return enroll && ((enroll->EnrollType >> kind) & 1) != 0;
}

// Template of finger k inside the enrollment data (finger k at k × FingerprintSize); empty when
// the data is too short to hold it.
ByteArray FingerTemplate(const IEnrollExt* enroll, int finger)
{
    if (!enroll)
        return {};
    const ByteArray& data = enroll->FingerprintData();
    // For finger 2, end is 3 × FingerprintSize, and the copy takes the bytes from 2 ×
    // FingerprintSize up to end.
    const std::size_t end = static_cast<std::size_t>(finger + 1) * FingerprintSize;
    if (data.size() < end)
        return {};
    return ByteArray(data.begin() + static_cast<std::ptrdiff_t>(end - FingerprintSize),
                     data.begin() + static_cast<std::ptrdiff_t>(end));
}

// The enrollment data the terminal holds for one user; nullptr when it refuses it.
IUserExtPtr ReadStored(const TTerminalLink& link, const QString& userId)
{
    // A fresh record holding only the ID, so everything else in it comes from the terminal.
    IUserExtPtr stored = CoUserExt::Create();
    stored->UserID = userId;
    ByteArray userProperty = NewByteArray(2);
    ByteArray extraData = NewByteArray(6);
    if (!link.Connection->GetUserProperty(UserProperty::EnrollData, userProperty, *stored, extraData))
        return nullptr;
    return stored;
}

bool RunBusy(const TTerminalLink& link, const std::function<void()>& operation, QString& problem)
{
    ByteArray extraProperty = NewByteArray(2);
    QString message;
    // Each message from the bracket is appended, joined with "; ", and becomes the problem only
    // when the bracket did not run.
    const bool ran = link.RunBusy(extraProperty, operation, [&message](const QString& text) {
        message += (message.isEmpty() ? QString() : QStringLiteral("; ")) + text;
    });
    if (!ran)
        problem = message;
    return ran;
}

} // namespace

QString TUserCopy::TPlanLine::Text() const
{
    switch (Change) {
    case EChange::New:
        return UserID + QStringLiteral("\tnew");
    case EChange::Changed:
        return UserID + QStringLiteral("\tchanged\t") + Differences.join(QStringLiteral(", "));
    case EChange::Unchanged:
        break;
    }
    // Reached for Unchanged and for any value outside the enumeration.
    return UserID + QStringLiteral("\tunchanged");
}

QStringList TUserCopy::Differences(const IUserExt& wanted, const IUserExt& stored)
{
    QStringList differences;
    // The checks run in a fixed order, so every user's list reads alike: privilege, name, extra
    // information, fingers, password, card.
    if (wanted.Privilege != stored.Privilege)
        differences << QStringLiteral("privilege");
    if (wanted.UserName != stored.UserName)
        differences << QStringLiteral("name");
    if (wanted.ExtInfo != stored.ExtInfo)
        differences << QStringLiteral("extra information");
    const IEnrollExt* want = FirstEnroll(wanted);
    const IEnrollExt* have = FirstEnroll(stored);
    for (int finger = 0; finger < FingerprintCount; ++finger) {
        const bool wantFinger = Enrolled(want, finger);
        // Templates are compared only when both sides hold the finger as enrolled; a template too
        // short to extract comes back empty on that side.
        if (wantFinger != Enrolled(have, finger) ||
            (wantFinger && FingerTemplate(want, finger) != FingerTemplate(have, finger)))
            differences << QStringLiteral("finger %1").arg(finger);
    }
    // A missing enrollment record reads as an empty password or card.
    const auto text = [](const IEnrollExt* enroll, bool password) {
        return enroll ? (password ? enroll->Password : enroll->CardID) : QString();
    };
    // A password differs when either its text or its enrolled bit differs, so an enrolled empty
    // password still differs from none; the card is judged the same way.
    if (text(want, true) != text(have, true) ||
        Enrolled(want, EnrolledKind::Password) != Enrolled(have, EnrolledKind::Password))
        differences << QStringLiteral("password");
    if (text(want, false) != text(have, false) ||
        Enrolled(want, EnrolledKind::Card) != Enrolled(have, EnrolledKind::Card))
        differences << QStringLiteral("card");
    return differences;
}

bool TUserCopy::ReadAll(const TTerminalLink& link, std::vector<IUserExtPtr>& users, QString& problem)
{
    TUserEnrollment enrollment;
    TUserEnrollment::TListOutcome outcome;
    if (!RunBusy(
            link,
            [&] {
                ByteArray extraProperty;
                // AllData keeps the listed records in enrollment.UserArray and fills each one with
                // its enrollment data.
                outcome =
                    enrollment.ListUsers(link, extraProperty, TUserEnrollment::EListing::AllData, QString());
            },
            problem))
        return false;
    if (!outcome.Listed) {
        problem = QStringLiteral("the terminal refused the user list");
        return false;
    }
    if (outcome.Stopped) {
        // Rows holds the users filled before the refusal, in listing order, so its size is the
        // index of the refused user in UserArray; with 2 rows filled, UserArray[2] is the refused
        // one.
        const std::size_t failed = outcome.Rows.size();
        problem =
            QStringLiteral("the terminal refused the enrollment data of user \"%1\"")
                .arg(failed < enrollment.UserArray.size() ? enrollment.UserArray[failed]->UserID : QString());
        return false;
    }
    // users is changed only on success.
    users = std::move(enrollment.UserArray);
    return true;
}

bool TUserCopy::Export(const TTerminalLink& link, const QString& fileName, int& count, QString& problem)
{
    std::vector<IUserExtPtr> users;
    if (!ReadAll(link, users, problem))
        return false;
    if (!CoTq5080EnrollFile::Create()->SaveAll(fileName, users)) {
        problem =
            QStringLiteral("the file \"%1\" could not be written").arg(QDir::toNativeSeparators(fileName));
        return false;
    }
    // count is set only on success.
    count = static_cast<int>(users.size());
    return true;
}

bool TUserCopy::OpenFile(const QString& fileName, std::vector<IUserExtPtr>& users, QString& problem)
{
    if (!CoTq5080EnrollFile::Create()->OpenAll(fileName, users)) {
        problem = QStringLiteral("the file \"%1\" is missing or is not an intact all-enrollment file")
                      .arg(QDir::toNativeSeparators(fileName));
        return false;
    }
    return true;
}

bool TUserCopy::Plan(const TTerminalLink& link, const std::vector<IUserExtPtr>& wanted,
                     std::vector<TPlanLine>& plan, QString& problem)
{
    bool listed = false;
    QString refusedUser;
    std::vector<TPlanLine> lines;
    if (!RunBusy(
            link,
            [&] {
                ByteArray extraProperty;
                TUserEnrollment enrollment;
                // AllInformation lists the terminal's users without their enrollment data; only
                // their IDs are needed here.
                const TUserEnrollment::TListOutcome present = enrollment.ListUsers(
                    link, extraProperty, TUserEnrollment::EListing::AllInformation, QString());
                if (!(listed = present.Listed))
                    return;
                QSet<QString> onTerminal;
                for (const IUserExtPtr& user : present.Rows)
                    onTerminal.insert(user->UserID);
                for (const IUserExtPtr& user : wanted) {
                    // A line starts as New and stays New for a user the terminal does not list.
                    TPlanLine line;
                    line.UserID = user->UserID;
                    if (onTerminal.contains(user->UserID)) {
                        // Full data is read one user at a time, and only for users the terminal
                        // lists.
                        const IUserExtPtr stored = ReadStored(link, user->UserID);
                        if (!stored) {
                            refusedUser = user->UserID;
                            // The first refusal ends the whole plan; the ID is kept so that the
                            // problem can name it after the bracket.
                            return;
                        }
                        line.Differences = Differences(*user, *stored);
                        line.Change = line.Differences.isEmpty() ? EChange::Unchanged : EChange::Changed;
                    }
                    lines.push_back(std::move(line));
                }
            },
            problem))
        return false;
    if (!listed) {
        problem = QStringLiteral("the terminal refused the user list");
        return false;
    }
    if (!refusedUser.isNull()) {
        problem = QStringLiteral("the terminal refused the enrollment data of user \"%1\"").arg(refusedUser);
        return false;
    }
    // plan is left untouched by every failure.
    plan = std::move(lines);
    return true;
}

std::vector<TUserCopy::TWriteProblem> TUserCopy::Write(const TTerminalLink& link,
                                                       const std::vector<IUserExtPtr>& wanted,
                                                       const std::vector<TPlanLine>& plan)
{
    std::vector<TWriteProblem> problems;
    QString busyProblem;
    const bool ran = RunBusy(
        link,
        [&] {
            std::vector<IUserExtPtr> written;
            // wanted[i] and plan[i] describe the same user because Plan builds one line per wanted
            // user, in order; the shorter vector bounds the loop.
            for (std::size_t i = 0; i < wanted.size() && i < plan.size(); ++i) {
                if (plan[i].Change == EChange::Unchanged)
                    continue;
                const IUserExtPtr& user = wanted[i];
                // A name or extra information the terminal cannot keep is refused here, before
                // anything is sent for that user.
                QString refused = TUserEnrollment::UserNameProblem(user->UserName);
                if (refused.isEmpty())
                    refused = TUserEnrollment::ExtInfoProblem(user->ExtInfo);
                if (!refused.isEmpty()) {
                    problems.push_back({user->UserID, refused});
                    continue;
                }
                ByteArray extraProperty = NewByteArray(2);
                ByteArray extraData = NewByteArray(6);
                if (!link.Connection->SetUserProperty(UserProperty::EnrollData, extraProperty, *user,
                                                      extraData)) {
                    problems.push_back(
                        {user->UserID, QStringLiteral("the terminal refused the enrollment data")});
                    continue;
                }
                // Read-back waits for a second pass, after every write has been sent.
                written.push_back(user);
            }
            for (const IUserExtPtr& user : written) {
                const IUserExtPtr stored = ReadStored(link, user->UserID);
                if (!stored) {
                    problems.push_back({user->UserID, QStringLiteral("written, but cannot be read back")});
                    continue;
                }
                // Comparing with Differences catches data that the terminal changed or dropped
                // while storing it.
                const QStringList differences = Differences(*user, *stored);
                if (!differences.isEmpty())
                    problems.push_back({user->UserID, QStringLiteral("differs after writing: ") +
                                                          differences.join(QStringLiteral(", "))});
            }
        },
        busyProblem);
    if (!ran)
        problems.push_back({QString(), busyProblem});
    return problems;
}
