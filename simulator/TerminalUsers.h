#pragma once
// The simulated terminal's users: their records and credentials, the index of them by ID, and the
// user requests (the user list, reading, writing and deleting users and their credentials).
// TTerminalModel holds one and hands it the user requests; the users list itself stays in the
// model's state, the one thing the state file saves, and every change a request makes is told to
// the management-log sink the model gives, so this class knows nothing of the model.
//
// Not thread-safe on its own: the model's lock guards it with the rest of the terminal's data.

#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "kavrin_devices/TerminalLayouts.h"
#include "simulator/TerminalCall.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

class TTerminalUsers
{
public:
    static constexpr int FingerprintSize = Kavrin_Devices_TLB::FingerprintSize;
    static constexpr int FingerprintCount = Kavrin_Devices_TLB::FingerprintCount;
    static constexpr int MaxUserIdLength = Kavrin_Devices_TLB::IdTextLength;
    static constexpr int MaxUserNameLength = Kavrin_Devices_TLB::UserNameTextLength;
    static constexpr int MaxExtInfoLength = Kavrin_Devices_TLB::ExtInfoTextLength;
    static constexpr int MaxPasswordLength = 8; // digits
    static constexpr int MaxCardLength = 10;    // digits

    struct TUser
    {
        QString id;
        QString name;
        QString extInfo;
        int privilege = 1;
        std::array<Kavrin_Devices_TLB::ByteArray, FingerprintCount> fingers; // empty = not enrolled
        QString password;                                                    // empty = none
        QString card;                                                        // empty = none
    };

    // Where a change is recorded: the management-log code, the user it concerns and the enrolment
    // kind (finger number, password or card).
    using TManagementLog = std::function<void(int operation, const QString& userId, int enrollKind)>;

    // `users` is the list the requests work on and must outlive this object.
    TTerminalUsers(std::vector<TUser>& users, TManagementLog log);
    TTerminalUsers(const TTerminalUsers&) = delete;
    TTerminalUsers& operator=(const TTerminalUsers&) = delete;

    TCallReply ListUsers(const TCallRequest& request);
    TCallReply DeleteUsers(const TCallRequest& request);
    TCallReply HandleGetUser(const TCallRequest& request);
    TCallReply HandleSetUser(const TCallRequest& request);

    // For the model's own changes of the list: it emptied it, filled it anew, or took a list read
    // from the state file together with its index.
    void Clear();
    void RebuildUserIndex();
    void AdoptUserIndex(QHash<QString, std::size_t> index);

private:
    // The steps of HandleSetUser, one per property or enrollment operation; `stored` is the user
    // as the terminal holds it, nullptr for a new one.
    TCallReply SetUserText(const Kavrin_Devices_TLB::IUserExt& given, bool name, TUser* stored);
    TCallReply SetUserPrivilege(const Kavrin_Devices_TLB::IUserExt& given, TUser* stored);
    TCallReply SetEnrollData(const Kavrin_Devices_TLB::IUserExt& given,
                             const Kavrin_Devices_TLB::IEnrollExt* enroll, TUser* stored);
    TCallReply RunEnrollOperation(const TCallRequest& request, const Kavrin_Devices_TLB::IEnrollExt* enroll,
                                  TUser* stored);
    TCallReply WriteFingerprint(const QString& id, const Kavrin_Devices_TLB::IEnrollExt& enroll,
                                TUser* stored);
    TCallReply WritePasswordOrCard(const QString& id, const Kavrin_Devices_TLB::IEnrollExt& enroll,
                                   bool password, TUser* stored);
    TCallReply ClearFingerprint(const QString& id, const Kavrin_Devices_TLB::IEnrollExt& enroll,
                                TUser* stored);
    TCallReply ClearPasswordOrCard(const QString& id, bool password, TUser* stored);

    TUser* FindUser(const QString& id);
    TUser& AddUser(const QString& id, int privilege);

    std::vector<TUser>& m_users; // in enrollment order, which is the order of the user list
    QHash<QString, std::size_t> m_userIndex;
    TManagementLog m_log;
};
