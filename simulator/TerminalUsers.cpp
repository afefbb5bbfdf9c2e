// The simulated terminal's user requests: the user list, reading, writing and deleting users and
// their credentials, and the index of the users by ID.
#include "simulator/TerminalUsers.h"

#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/RecordLayouts.h"
#include "simulator/TerminalModelRules.h"

#include <algorithm>

using namespace Kavrin_Devices_TLB;
using namespace TerminalModelRules;

namespace {

// Management-log operation codes of the user requests.
constexpr int OpDeleteFingerprint = 5;
constexpr int OpDeletePassword = 6;
constexpr int OpDeleteCard = 7;
constexpr int OpDeleteUser = 8;
constexpr int OpSetUserType = 15;

// Builds the enrollment bit mask of a user: bit n is set for each enrolled finger n, and the bits
// at EnrolledKind::Password and EnrolledKind::Card are set when a password or card is held. With
// only fingers 0 and 2 enrolled and no password or card, the mask is 0b101, that is 5.
int EnrollMask(const TTerminalUsers::TUser& user)
{
    int mask = 0;
    for (int finger = 0; finger < TTerminalUsers::FingerprintCount; ++finger) {
        if (!user.fingers[finger].empty()) {
            mask |= 1 << finger;
        }
    }
    if (!user.password.isEmpty()) {
        mask |= 1 << EnrolledKind::Password;
    }
    if (!user.card.isEmpty()) {
        mask |= 1 << EnrolledKind::Card;
    }
    return mask;
}

// The reply's user record: the caller's record with its own enrollment records, never shared with
// the request's.
IUserExt ReplyUser(const IUserExt& request)
{
    // Each enrollment record is copied into a new object, so later changes to the reply never
    // reach the request. A null pointer in the request becomes a default record.
    IUserExt user;
    user.Privilege = request.Privilege;
    user.UserID = request.UserID;
    user.UserName = request.UserName;
    user.ExtInfo = request.ExtInfo;
    for (const IEnrollExtPtr& enroll : request.Enrolls) {
        user.Enrolls.push_back(std::make_shared<IEnrollExt>(enroll ? *enroll : IEnrollExt()));
    }
    // With no enrollment records in the request, one empty record carrying the user's ID is added.
    // HandleGetUser relies on this when it takes Enrolls.front() without checking.
    if (user.Enrolls.empty()) {
        user.Enrolls.push_back(std::make_shared<IEnrollExt>());
        user.Enrolls.front()->UserID = user.UserID;
    }
    return user;
}

TCallReply UserReply(IUserExt user)
{
    TCallReply reply;
    reply.ok = true;
    reply.user = std::move(user);
    return reply;
}

} // namespace

// The index starts empty. Until the model calls RebuildUserIndex or AdoptUserIndex, FindUser finds
// no user, even when the list already holds some.
TTerminalUsers::TTerminalUsers(std::vector<TUser>& users, TManagementLog log)
    : m_users(users), m_log(std::move(log))
{}

TCallReply TTerminalUsers::ListUsers(const TCallRequest& request)
{
    QString id;
    // The wanted ID is read as text from extraProperty. Empty or unreadable text fails the
    // request.
    if (!BytesText(request.extraProperty, id) || id.isEmpty()) {
        return Fail();
    }
    std::vector<IUserExtPtr> users;
    // Each listed user carries one enrollment record that holds only the bit mask, never the
    // credentials themselves.
    const auto add = [&users](const TUser& user) {
        auto record = std::make_shared<IUserExt>();
        record->UserID = user.id;
        record->Privilege = user.privilege;
        record->UserName = user.name;
        auto enroll = std::make_shared<IEnrollExt>();
        enroll->UserID = user.id;
        enroll->EnrollType = EnrollMask(user);
        record->Enrolls.push_back(std::move(enroll));
        users.push_back(std::move(record));
    };
    // AllUsersId returns every user in list order. Any other ID returns that single user, and an
    // unknown ID fails.
    if (id == QLatin1String(AllUsersId)) {
        users.reserve(m_users.size());
        for (const TUser& user : m_users) {
            add(user);
        }
    } else {
        const TUser* user = FindUser(id);
        if (!user) {
            return Fail();
        }
        add(*user);
    }
    return Reply(EncodeUsers(users));
}

TCallReply TTerminalUsers::DeleteUsers(const TCallRequest& request)
{
    QString id;
    // Unlike ListUsers, the ID here comes from extraData.
    if (!BytesText(request.extraData, id) || id.isEmpty()) {
        return Fail();
    }
    if (id == QLatin1String(AllUsersId)) {
        Clear();
        m_log(OpDeleteUser, QString::fromLatin1(AllUsersId), 0);
        return Done();
    }
    if (!FindUser(id)) {
        return Fail();
    }
    std::erase_if(m_users, [&id](const TUser& user) { return user.id == id; });
    // Erasing shifts every later user down one place, so the stored positions go stale. If users
    // A, B and C sit at 0, 1 and 2 and A is deleted, B moves to 0 while the old index still says
    // 1. Without the rebuild, FindUser would return the wrong user or one past the end.
    RebuildUserIndex();
    m_log(OpDeleteUser, id, 0);
    return Done();
}

TCallReply TTerminalUsers::HandleGetUser(const TCallRequest& request)
{
    const TUser* stored = FindUser(request.user.UserID);
    if (!stored) {
        return Fail();
    }
    // The reply starts as a copy of the request's user, and each case below overwrites only the
    // fields of its property.
    IUserExt user = ReplyUser(request.user);
    IEnrollExt& enroll = *user.Enrolls.front();
    switch (request.property) {
    case UserProperty::Name:
        user.UserName = stored->name;
        return UserReply(std::move(user));
    case UserProperty::ExtInfo:
        user.ExtInfo = stored->extInfo;
        return UserReply(std::move(user));
    case UserProperty::Privilege:
        user.Privilege = stored->privilege;
        return UserReply(std::move(user));
    case UserProperty::EnrollData: {
        user.Privilege = stored->privilege;
        user.UserName = stored->name;
        user.ExtInfo = stored->extInfo;
        enroll.UserID = stored->id;
        enroll.EnrollType = EnrollMask(*stored);
        enroll.Password = stored->password;
        enroll.CardID = stored->card;
        // Fingerprints come back packed into FingerprintCount slots of FingerprintSize bytes each,
        // in finger order. Finger 2 starts at byte 2 * FingerprintSize, and the slot of a finger
        // that is not enrolled stays all zero.
        ByteArray fingerprints(static_cast<std::size_t>(FingerprintCount) * FingerprintSize, 0);
        for (int finger = 0; finger < FingerprintCount; ++finger) {
            const ByteArray& data = stored->fingers[finger];
            std::copy(data.begin(), data.end(), fingerprints.begin() + finger * FingerprintSize);
        }
        enroll.SetFingerprintData(fingerprints);
        return UserReply(std::move(user));
    }
    case UserProperty::EnrollOperation: {
        qint32 op = -1;
        // The operation is a 4-byte number in extraProperty. Any other length fails before the
        // number is read.
        if (request.extraProperty.size() != 4 || !ReadNumber(request.extraProperty, 0, op)) {
            return Fail();
        }
        if (op == EnrollOperation::ReadFingerprint) {
            // For this operation, EnrollType holds a finger number rather than a bit mask.
            const int finger = enroll.EnrollType;
            if (finger < 0 || finger >= FingerprintCount || stored->fingers[finger].empty()) {
                return Fail();
            }
            enroll.SetFingerprintData(stored->fingers[finger]);
        } else if (op == EnrollOperation::ReadPassword) {
            if (stored->password.isEmpty()) {
                return Fail();
            }
            enroll.Password = stored->password;
        } else if (op == EnrollOperation::ReadCard) {
            if (stored->card.isEmpty()) {
                return Fail();
            }
            enroll.CardID = stored->card;
        } else {
            return Fail();
        }
        return UserReply(std::move(user));
    }
    default:
        return Fail();
    }
}

TCallReply TTerminalUsers::HandleSetUser(const TCallRequest& request)
{
    const IUserExt& given = request.user;
    // The ID is checked before the lookup. A null `stored` means the ID is valid but not yet
    // known, and the step functions below then create the user or refuse.
    if (!ValidUserId(given.UserID)) {
        return Fail();
    }
    TUser* stored = FindUser(given.UserID);
    // Only the first enrollment record is used, and it is null when the request has none or a null
    // one.
    const IEnrollExt* enroll =
        (!given.Enrolls.empty() && given.Enrolls.front()) ? given.Enrolls.front().get() : nullptr;

    switch (request.property) {
    case UserProperty::Name:
    case UserProperty::ExtInfo:
        return SetUserText(given, request.property == UserProperty::Name, stored);
    case UserProperty::Privilege:
        return SetUserPrivilege(given, stored);
    case UserProperty::EnrollData:
        return SetEnrollData(given, enroll, stored);
    case UserProperty::EnrollOperation:
        return RunEnrollOperation(request, enroll, stored);
    default:
        return Fail();
    }
}

TCallReply TTerminalUsers::SetUserText(const IUserExt& given, bool name, TUser* stored)
{
    const QString& text = name ? given.UserName : given.ExtInfo;
    // Names and extra info longer than their limit, or containing a NUL character, are refused
    // before any user is created.
    if (text.size() > (name ? MaxUserNameLength : MaxExtInfoLength) || text.contains(QChar(0))) {
        return Fail();
    }
    if (!stored) {
        // A new user made this way gets privilege 1, and AddUser logs the registration.
        stored = &AddUser(given.UserID, 1);
    }
    (name ? stored->name : stored->extInfo) = text;
    return Done();
}

TCallReply TTerminalUsers::SetUserPrivilege(const IUserExt& given, TUser* stored)
{
    if (!ValidPrivilege(given.Privilege)) {
        return Fail();
    }
    // Creating a user logs a registration through AddUser. Changing the privilege of an existing
    // user logs OpSetUserType instead.
    if (!stored) {
        AddUser(given.UserID, given.Privilege);
    } else {
        stored->privilege = given.Privilege;
        m_log(OpSetUserType, given.UserID, 0);
    }
    return Done();
}

TCallReply TTerminalUsers::SetEnrollData(const IUserExt& given, const IEnrollExt* enroll, TUser* stored)
{
    // Enrollment data replaces everything the terminal holds for the user; it is checked whole
    // before anything is stored.
    if (!enroll || !ValidPrivilege(given.Privilege) || given.UserName.size() > MaxUserNameLength ||
        given.UserName.contains(QChar(0)) || given.ExtInfo.size() > MaxExtInfoLength) {
        return Fail();
    }
    TUser user;
    user.id = given.UserID;
    user.name = given.UserName;
    user.extInfo = given.ExtInfo;
    user.privilege = given.Privilege;
    const ByteArray& data = enroll->FingerprintData();
    for (int finger = 0; finger < FingerprintCount; ++finger) {
        // EnrollType is a bit mask here. Each set bit n needs the data to reach (n + 1) *
        // FingerprintSize bytes, and the template is taken from the last FingerprintSize of those.
        // For bit 1 that is bytes FingerprintSize up to 2 * FingerprintSize.
        if (enroll->EnrollType & (1 << finger)) {
            const std::size_t end = static_cast<std::size_t>(finger + 1) * FingerprintSize;
            if (data.size() < end) {
                return Fail();
            }
            user.fingers[finger].assign(data.begin() + (end - FingerprintSize), data.begin() + end);
        }
    }
    // An empty password or card passes and clears that credential in the new record.
    if ((!enroll->Password.isEmpty() && !IsDigits(enroll->Password, MaxPasswordLength)) ||
        (!enroll->CardID.isEmpty() && !IsDigits(enroll->CardID, MaxCardLength))) {
        return Fail();
    }
    user.password = enroll->Password;
    user.card = enroll->CardID;
    if (stored) {
        *stored = std::move(user);
        // The whole record is replaced, and the registration is logged under the new privilege.
        m_log(RegistrationOperation(stored->privilege), given.UserID, 0);
    } else {
        // AddUser logs the registration and indexes the ID. The complete record then overwrites
        // the bare one it appended.
        TUser& added = AddUser(given.UserID, user.privilege);
        added = std::move(user);
    }
    return Done();
}

TCallReply TTerminalUsers::RunEnrollOperation(const TCallRequest& request, const IEnrollExt* enroll,
                                              TUser* stored)
{
    qint32 op = -1;
    // The enrollment record is required even for the clear operations, because the finger number
    // comes from it.
    if (request.extraProperty.size() != 4 || !ReadNumber(request.extraProperty, 0, op) || !enroll) {
        return Fail();
    }
    const QString& id = request.user.UserID;
    switch (op) {
    case EnrollOperation::WriteFingerprint:
        return WriteFingerprint(id, *enroll, stored);
    case EnrollOperation::WritePassword:
    case EnrollOperation::WriteCard:
        return WritePasswordOrCard(id, *enroll, op == EnrollOperation::WritePassword, stored);
    case EnrollOperation::ClearFingerprint:
        return ClearFingerprint(id, *enroll, stored);
    case EnrollOperation::ClearPassword:
    case EnrollOperation::ClearCard:
        return ClearPasswordOrCard(id, op == EnrollOperation::ClearPassword, stored);
    default:
        return Fail();
    }
}

TCallReply TTerminalUsers::WriteFingerprint(const QString& id, const IEnrollExt& enroll, TUser* stored)
{
    const int finger = enroll.EnrollType;
    const ByteArray& data = enroll.FingerprintData();
    // The template comes last in an array sized for the finger it belongs to.
    if (finger < 0 || finger >= FingerprintCount ||
        data.size() != static_cast<std::size_t>(finger + 1) * FingerprintSize) {
        return Fail();
    }
    if (!stored) {
        // Writing to an unknown ID creates the user with privilege 1. The log then gets two
        // entries: AddUser's with kind 0 and this one with the finger number.
        stored = &AddUser(id, 1);
    }
    stored->fingers[finger].assign(data.end() - FingerprintSize, data.end());
    m_log(RegistrationOperation(stored->privilege), id, finger);
    return Done();
}

TCallReply TTerminalUsers::WritePasswordOrCard(const QString& id, const IEnrollExt& enroll, bool password,
                                               TUser* stored)
{
    const QString& value = password ? enroll.Password : enroll.CardID;
    if (!IsDigits(value, password ? MaxPasswordLength : MaxCardLength)) {
        return Fail();
    }
    if (!stored) {
        stored = &AddUser(id, 1);
    }
    (password ? stored->password : stored->card) = value;
    m_log(RegistrationOperation(stored->privilege), id,
          password ? EnrolledKind::Password : EnrolledKind::Card);
    return Done();
}

TCallReply TTerminalUsers::ClearFingerprint(const QString& id, const IEnrollExt& enroll, TUser* stored)
{
    const int finger = enroll.EnrollType;
    // Clearing needs an existing user and a finger in range.
    if (!stored || finger < 0 || finger >= FingerprintCount) {
        return Fail();
    }
    // Clearing a finger that is already empty still succeeds, but writes no log entry.
    if (!stored->fingers[finger].empty()) {
        stored->fingers[finger].clear();
        m_log(OpDeleteFingerprint, id, finger);
    }
    return Done();
}

TCallReply TTerminalUsers::ClearPasswordOrCard(const QString& id, bool password, TUser* stored)
{
    // Unlike writing, clearing never creates a user.
    if (!stored) {
        return Fail();
    }
    QString& value = password ? stored->password : stored->card;
    // As with fingers, the log gets an entry only when a value was actually removed.
    if (!value.isEmpty()) {
        value.clear();
        m_log(password ? OpDeletePassword : OpDeleteCard, id,
              password ? EnrolledKind::Password : EnrolledKind::Card);
    }
    return Done();
}

TTerminalUsers::TUser* TTerminalUsers::FindUser(const QString& id)
{
    const auto it = m_userIndex.constFind(id);
    // The returned pointer addresses an element of the vector, so it stays valid only until the
    // list next grows or shrinks.
    return it == m_userIndex.constEnd() ? nullptr : &m_users[*it];
}

TTerminalUsers::TUser& TTerminalUsers::AddUser(const QString& id, int privilege)
{
    TUser user;
    user.id = id;
    user.privilege = privilege;
    // A new user goes at the end of the list, so its position is size() - 1. Every creation logs a
    // registration with enrollment kind 0 under the given privilege.
    m_users.push_back(std::move(user));
    m_userIndex.insert(id, m_users.size() - 1);
    m_log(RegistrationOperation(privilege), id, 0);
    return m_users.back();
}

void TTerminalUsers::RebuildUserIndex()
{
    m_userIndex.clear();
    m_userIndex.reserve(static_cast<qsizetype>(m_users.size()));
    // If an ID appears twice, the later position wins, because QHash::insert replaces the earlier
    // entry.
    for (std::size_t i = 0; i < m_users.size(); ++i) {
        m_userIndex.insert(m_users[i].id, i);
    }
}

void TTerminalUsers::Clear()
{
    // The list and the index are emptied together, so no index entry outlives its user.
    m_users.clear();
    m_userIndex.clear();
}

void TTerminalUsers::AdoptUserIndex(QHash<QString, std::size_t> index)
{
    // The index is taken as given, so its positions must match the list the model has just filled.
    m_userIndex = std::move(index);
}
