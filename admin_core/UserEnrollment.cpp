/*
 * Wraps the terminal connection's user operations: per-user privilege, name and extra information;
 * reads, writes and clears of a single fingerprint, password or card; user removal; listings; and
 * bulk writes of enrollment data. Every call checks the link first and throws EComponentError when
 * no link is set up. Each per-user call builds a fresh record holding only the user ID, lets the
 * connection fill or send it, and copies out the one member asked for. ListUsers with AllData
 * keeps the listed records in UserArray and UserRecords, which SetAllEnrollData later writes back
 * for ticked IDs. ReadFingerprint and WriteFingerprint share the Template buffer.
 */
#include "admin_core/UserEnrollment.h"

#include "admin_core/WindowTexts.h"
#include "device/TerminalCodes.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

using namespace Kavrin_Devices_TLB;

namespace {

constexpr int RequestNumberKind = 3; // 4-byte little-endian request numbers
constexpr int ExtraDataSize = 6;

void RequireLink(const TTerminalLink& link)
{
    // This throws, so no caller below reaches the connection without a link.
    if (!link.IsSet())
        throw EComponentError("No terminal connection has been set up");
}

IUserExtPtr NewUser(const QString& userId)
{
    IUserExtPtr user = CoUserExt::Create();
    user->UserID = userId;
    return user;
}

// Enrollment record 0 of a record, made when the record has none (a component that filled the
// record may have emptied Enrolls).
IEnrollExt& FirstEnroll(IUserExt& user)
{
    // Covers both an empty Enrolls and a null slot 0; any further records are kept.
    if (user.Enrolls.empty() || !user.Enrolls.front()) {
        user.Enrolls.resize(std::max<std::size_t>(user.Enrolls.size(), 1));
        user.Enrolls.front() = std::make_shared<IEnrollExt>();
    }
    return *user.Enrolls.front();
}

bool SetUser(const TTerminalLink& link, int property, IUserExt& user)
{
    RequireLink(link);
    ByteArray extraProperty = NewByteArray(2);
    // Every call gets fresh buffers, so nothing from one exchange carries into the next.
    ByteArray extraData = NewByteArray(ExtraDataSize);
    return link.Connection->SetUserProperty(property, extraProperty, user, extraData);
}

bool GetUser(const TTerminalLink& link, int property, IUserExt& user)
{
    RequireLink(link);
    ByteArray extraProperty = NewByteArray(2);
    ByteArray extraData = NewByteArray(ExtraDataSize);
    return link.Connection->GetUserProperty(property, extraProperty, user, extraData);
}

// One call of the one-credential property: a new record for the user, its ID copied into
// enrollment record 0, prepare() setting the members the operation sends.
bool CredentialCall(const TTerminalLink& link, ByteArray& extraProperty, bool set, int operation,
                    IUserExt& user, const std::function<void(IEnrollExt&)>& prepare = {})
{
    RequireLink(link);
    // The credential operation reads the user from enrollment record 0, so the ID is copied there
    // before prepare runs.
    IEnrollExt& enroll = FirstEnroll(user);
    enroll.UserID = user.UserID;
    if (prepare)
        prepare(enroll);
    // The operation number travels as a request number in extraProperty, and the caller gets those
    // bytes back.
    extraProperty = link.Tools->NumberTextToBytes(QString::number(operation), RequestNumberKind);
    ByteArray extraData = NewByteArray(ExtraDataSize);
    return set ? link.Connection->SetUserProperty(UserProperty::EnrollOperation, extraProperty, user,
                                                  extraData)
               : link.Connection->GetUserProperty(UserProperty::EnrollOperation, extraProperty, user,
                                                  extraData);
}

bool CredentialCall(const TTerminalLink& link, bool set, int operation, IUserExt& user,
                    const std::function<void(IEnrollExt&)>& prepare = {})
{
    ByteArray extraProperty;
    // For callers that have no use for the request bytes.
    return CredentialCall(link, extraProperty, set, operation, user, prepare);
}

} // namespace

// Template holds one finger's template, filled by ReadFingerprint and sent by WriteFingerprint.
TUserEnrollment::TUserEnrollment() : Template(NewByteArray(FingerprintSize)) {}

TUserRow TUserEnrollment::RowOf(ITq5080Tools& tools, const IUserExt& user)
{
    TUserRow row;
    row.UserID = user.UserID;
    row.UserName = user.UserName;
    const IEnrollExtPtr enroll = user.Enrolls.empty() ? nullptr : user.Enrolls.front();
    if (enroll) {
        // A user with no enrollment record keeps the row's default flags.
        for (int kind = 0; kind < TUserRow::KindCount; ++kind)
            row.Enrolled[kind] = tools.IsEnrolled(enroll->EnrollType, kind) != 0;
    }
    row.Privilege = PrivilegeText(user.Privilege);
    return row;
}

QString TUserEnrollment::UserNameProblem(const QString& name)
{
    return TooLongProblem(QStringLiteral("user name"), name, UserNameTextLength);
}

QString TUserEnrollment::ExtInfoProblem(const QString& extInfo)
{
    return TooLongProblem(QStringLiteral("extra information"), extInfo, ExtInfoTextLength);
}

namespace {

QString DigitsProblem(const QString& what, const QString& text, int maxDigits)
{
    // The pattern requires at least one digit, so an empty text is refused as well.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // With maxDigits 8, "12345678" passes, while "123456789" and "12a" get the problem text.
    if (text.size() <= maxDigits && digits.match(text).hasMatch())
        return QString();
    return QStringLiteral("The %1 must be 1 to %2 digits (0-9), nothing else. Nothing was sent.")
        .arg(what)
        .arg(maxDigits);
}

} // namespace

QString TUserEnrollment::PasswordProblem(const QString& password)
{
    return DigitsProblem(QStringLiteral("password"), password, PasswordMaxDigits);
}

QString TUserEnrollment::CardProblem(const QString& card)
{
    return DigitsProblem(QStringLiteral("card number"), card, CardMaxDigits);
}

bool TUserEnrollment::SetPrivilege(const TTerminalLink& link, const QString& userId, int privilege)
{
    IUserExtPtr user = NewUser(userId);
    user->Privilege = privilege;
    // SetUser names the Privilege property, so only that member is sent.
    return SetUser(link, UserProperty::Privilege, *user);
}

bool TUserEnrollment::GetUserName(const TTerminalLink& link, const QString& userId, QString& name)
{
    IUserExtPtr user = NewUser(userId);
    if (!GetUser(link, UserProperty::Name, *user))
        return false;
    // name changes only when the terminal answered.
    name = user->UserName;
    return true;
}

bool TUserEnrollment::SetUserName(const TTerminalLink& link, const QString& userId, const QString& name)
{
    IUserExtPtr user = NewUser(userId);
    user->UserName = name;
    return SetUser(link, UserProperty::Name, *user);
}

bool TUserEnrollment::GetExtInfo(const TTerminalLink& link, const QString& userId, QString& extInfo)
{
    IUserExtPtr user = NewUser(userId);
    if (!GetUser(link, UserProperty::ExtInfo, *user))
        return false;
    extInfo = user->ExtInfo;
    return true;
}

bool TUserEnrollment::SetExtInfo(const TTerminalLink& link, const QString& userId, const QString& extInfo)
{
    IUserExtPtr user = NewUser(userId);
    user->ExtInfo = extInfo;
    return SetUser(link, UserProperty::ExtInfo, *user);
}

bool TUserEnrollment::ReadFingerprint(const TTerminalLink& link, ByteArray& extraProperty,
                                      const QString& userId, int finger)
{
    IUserExtPtr user = NewUser(userId);
    if (!CredentialCall(link, extraProperty, false, EnrollOperation::ReadFingerprint, *user,
                        [finger](IEnrollExt& enroll) { enroll.EnrollType = finger; }))
        return false;
    const IEnrollExt& enroll = FirstEnroll(*user);
    // Only the first FingerprintSize bytes of the returned data are kept, overwriting Template.
    CopyBytes(enroll.FingerprintData(), 0, Template, 0, FingerprintSize);
    return true;
}

bool TUserEnrollment::WriteFingerprint(const TTerminalLink& link, ByteArray& extraProperty,
                                       const QString& userId, int finger)
{
    IUserExtPtr user = NewUser(userId);
    // The template is placed at the finger's offset in a longer buffer, as FingerArray builds it.
    const ByteArray data = FingerArray(Template, finger);
    return CredentialCall(link, extraProperty, true, EnrollOperation::WriteFingerprint, *user,
                          [finger, &data](IEnrollExt& enroll) {
                              enroll.EnrollType = finger;
                              enroll.SetFingerprintData(data);
                          });
}

bool TUserEnrollment::ClearFingerprint(const TTerminalLink& link, ByteArray& extraProperty,
                                       const QString& userId, int finger)
{
    IUserExtPtr user = NewUser(userId);
    return CredentialCall(link, extraProperty, true, EnrollOperation::ClearFingerprint, *user,
                          [finger](IEnrollExt& enroll) {
                              enroll.EnrollType = finger;
                              // A blank buffer of one template's size is sent in place of a
                              // template.
                              enroll.SetFingerprintData(NewByteArray(FingerprintSize));
                          });
}

ByteArray TUserEnrollment::FingerArray(const ByteArray& tmpl, int finger)
{
    // For finger 2 the buffer is 3 × FingerprintSize bytes, with the template copied to offset 2 ×
    // FingerprintSize; the bytes before it are left as NewByteArray made them.
    ByteArray data = NewByteArray((finger + 1) * FingerprintSize);
    CopyBytes(tmpl, 0, data, finger * FingerprintSize, FingerprintSize);
    return data;
}

bool TUserEnrollment::ReadPassword(const TTerminalLink& link, const QString& userId, QString& password)
{
    IUserExtPtr user = NewUser(userId);
    if (!CredentialCall(link, false, EnrollOperation::ReadPassword, *user))
        return false;
    // FirstEnroll here also covers a reply whose record lost its enrollment list.
    password = FirstEnroll(*user).Password;
    return true;
}

bool TUserEnrollment::WritePassword(const TTerminalLink& link, const QString& userId, const QString& password)
{
    IUserExtPtr user = NewUser(userId);
    return CredentialCall(link, true, EnrollOperation::WritePassword, *user,
                          [&password](IEnrollExt& enroll) { enroll.Password = password; });
}

bool TUserEnrollment::ClearPassword(const TTerminalLink& link, const QString& userId)
{
    IUserExtPtr user = NewUser(userId);
    return CredentialCall(link, true, EnrollOperation::ClearPassword, *user);
}

bool TUserEnrollment::ReadCard(const TTerminalLink& link, const QString& userId, QString& card)
{
    IUserExtPtr user = NewUser(userId);
    if (!CredentialCall(link, false, EnrollOperation::ReadCard, *user))
        return false;
    card = FirstEnroll(*user).CardID;
    return true;
}

bool TUserEnrollment::WriteCard(const TTerminalLink& link, const QString& userId, const QString& card)
{
    IUserExtPtr user = NewUser(userId);
    return CredentialCall(link, true, EnrollOperation::WriteCard, *user,
                          [&card](IEnrollExt& enroll) { enroll.CardID = card; });
}

bool TUserEnrollment::ClearCard(const TTerminalLink& link, const QString& userId)
{
    IUserExtPtr user = NewUser(userId);
    return CredentialCall(link, true, EnrollOperation::ClearCard, *user);
}

bool TUserEnrollment::ClearUser(const TTerminalLink& link, const QString& userId)
{
    RequireLink(link);
    ByteArray extraProperty;
    // The user ID travels as text in the extra data of the device's Users property.
    ByteArray extraData = link.Tools->TextToBytes(userId);
    return link.Connection->SetProperty(DeviceProperty::Users, extraProperty, *link.Device, extraData);
}

bool TUserEnrollment::ClearAllUsers(const TTerminalLink& link, ByteArray& extraProperty)
{
    RequireLink(link);
    // AllUsersId in place of a user ID makes the same call remove every user.
    ByteArray extraData = link.Tools->TextToBytes(QString::fromLatin1(AllUsersId));
    return link.Connection->SetProperty(DeviceProperty::Users, extraProperty, *link.Device, extraData);
}

TUserEnrollment::TListOutcome TUserEnrollment::ListUsers(const TTerminalLink& link, ByteArray& extraProperty,
                                                         EListing listing, const QString& userId)
{
    RequireLink(link);
    TListOutcome outcome;
    extraProperty =
        link.Tools->TextToBytes(listing == EListing::ByUserId ? userId : QString::fromLatin1(AllUsersId));
    ByteArray extraData = NewByteArray(ExtraDataSize);
    if (!link.Connection->GetProperty(DeviceProperty::Users, extraProperty, *link.Device, extraData))
        return outcome;
    outcome.Listed = true;
    std::vector<IUserExtPtr> users = link.Tools->BytesToUsers(extraData);
    if (listing == EListing::AllInformation) {
        // AllInformation returns the rows just as listed, without fetching any enrollment data.
        outcome.Rows = std::move(users);
        return outcome;
    }
    if (listing == EListing::AllData) {
        // Both members hold the same records as users, so the enrollment data filled in below
        // shows in both.
        UserArray = users;
        UserRecords = users;
    }
    outcome.Rows.reserve(users.size());
    for (const IUserExtPtr& user : users) {
        // The component fills the very record it is given, so the held record gets the data.
        if (!link.Connection->GetUserProperty(UserProperty::EnrollData, extraProperty, *user, extraData)) {
            // Listing stops at the first refusal; Rows then holds only the users filled before it,
            // in listing order.
            outcome.Stopped = true;
            break;
        }
        outcome.Rows.push_back(user);
    }
    return outcome;
}

TUserEnrollment::TWriteOutcome TUserEnrollment::SetAllEnrollData(
    const TTerminalLink& link, ByteArray& extraProperty, const QStringList& tickedIds,
    const std::function<void(const QString& userId, const QString& problem)>& onFailure) const
{
    RequireLink(link);
    TWriteOutcome outcome;
    ByteArray extraData = NewByteArray(ExtraDataSize);
    // Records come from UserRecords, taken in ticked order.
    ForEachTicked(UserRecords, tickedIds, [&](const IUserExtPtr& record) {
        ++outcome.Attempted;
        // A file may hold a name the terminal cannot keep; refusing it beats having it cut.
        QString problem = UserNameProblem(record->UserName);
        if (problem.isEmpty())
            problem = ExtInfoProblem(record->ExtInfo);
        if (problem.isEmpty() &&
            link.Connection->SetUserProperty(UserProperty::EnrollData, extraProperty, *record, extraData))
            return true;
        ++outcome.Failed;
        if (onFailure)
            onFailure(record->UserID, problem.isEmpty()
                                          ? problem
                                          : QStringLiteral("User \"%1\": %2").arg(record->UserID, problem));
        // Returning false skips the remaining records that share this ID; other ticked IDs still
        // run.
        return false;
    });
    return outcome;
}

QStringList TUserEnrollment::UnheldIds(const std::vector<IUserExtPtr>& records, const QStringList& tickedIds)
{
    QSet<QString> held;
    for (const IUserExtPtr& record : records) {
        if (record)
            held.insert(record->UserID);
    }
    QStringList unheld;
    QSet<QString> named;
    for (const QString& id : tickedIds) {
        // named keeps an ID that is ticked twice from being listed twice; the order follows
        // tickedIds.
        if (!held.contains(id) && !named.contains(id)) {
            named.insert(id);
            unheld << id;
        }
    }
    return unheld;
}

void TUserEnrollment::ForEachTicked(const std::vector<IUserExtPtr>& records, const QStringList& tickedIds,
                                    const std::function<bool(const IUserExtPtr&)>& step)
{
    // Thousands of ticked rows against thousands of records: look the IDs up instead of walking
    // the records once per row. Records with the same ID keep their held order.
    QHash<QString, std::vector<std::size_t>> byId;
    byId.reserve(static_cast<qsizetype>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i])
            byId[records[i]->UserID].push_back(i);
    }
    // An ID ticked twice has its records stepped through twice; IDs with no record are skipped.
    for (const QString& id : tickedIds) {
        const auto found = byId.constFind(id);
        if (found == byId.constEnd())
            continue;
        for (std::size_t index : *found) {
            if (!step(records[index]))
                break;
        }
    }
}
