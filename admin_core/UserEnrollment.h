#pragma once
// The terminal work of the user and enrollment window, without the window: one user's settings and
// credentials, deleting users, the three user listings and the writing back of held enrollment
// data. The window and orvelo-aktar's users command hold one of these and decide only what to show.
//
// The busy/idle bracket is the caller's (TTerminalLink::RunBusy, in the windows through RunBusyHandler): the
// members that run inside it take the bracket's extra property, which they may replace, so the idle request
// carries it as the operation left it.

#include "device/ByteHelpers.h"
#include "device/TerminalLink.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

// The cells of one row of the user list.
struct TUserRow
{
    static constexpr int KindCount = 12; // fingers 0..9, password, card

    QString UserID;
    QString UserName;
    std::array<bool, KindCount> Enrolled{};
    QString Privilege;
};

class TUserEnrollment
{
public:
    using IUserExtPtr = Kavrin_Devices_TLB::IUserExtPtr;

    TUserEnrollment();

    // The fingerprint template buffer: always FingerprintSize bytes.
    ByteArray Template;
    // The records held for writing back and for the one-enrollment files.
    std::vector<IUserExtPtr> UserRecords;
    // The records exactly as the last full listing or all-enrollment file delivered them.
    std::vector<IUserExtPtr> UserArray;

    // What a list row shows of a record: enrolled items from Enrolls[0] (none when it has no
    // enrollment record), the privilege's list text (empty for an unknown value).
    static TUserRow RowOf(Kavrin_Devices_TLB::ITq5080Tools& tools, const Kavrin_Devices_TLB::IUserExt& user);

    // A box text when a name or extra information would not fit its field on the terminal, empty
    // when it fits. Refusing beats the terminal or a list cutting it silently.
    static QString UserNameProblem(const QString& name);
    static QString ExtInfoProblem(const QString& extInfo);
    // The same for a password (1 to 8 digits) and a card number (1 to 10 digits), the forms the
    // terminal accepts: the box names the rule instead of a bare "Fail" after sending.
    static constexpr int PasswordMaxDigits = 8;
    static constexpr int CardMaxDigits = 10;
    static QString PasswordProblem(const QString& password);
    static QString CardProblem(const QString& card);

    // One user's settings (no busy/idle). False when the terminal refused.
    static bool SetPrivilege(const TTerminalLink& link, const QString& userId, int privilege);
    static bool GetUserName(const TTerminalLink& link, const QString& userId, QString& name);
    static bool SetUserName(const TTerminalLink& link, const QString& userId, const QString& name);
    static bool GetExtInfo(const TTerminalLink& link, const QString& userId, QString& extInfo);
    static bool SetExtInfo(const TTerminalLink& link, const QString& userId, const QString& extInfo);

    // Fingerprints, inside the bracket; extraProperty becomes the operation's code. A read copies
    // the first FingerprintSize bytes of the reply into Template.
    bool ReadFingerprint(const TTerminalLink& link, ByteArray& extraProperty, const QString& userId,
                         int finger);
    bool WriteFingerprint(const TTerminalLink& link, ByteArray& extraProperty, const QString& userId,
                          int finger);
    static bool ClearFingerprint(const TTerminalLink& link, ByteArray& extraProperty, const QString& userId,
                                 int finger);
    // (finger + 1) × FingerprintSize bytes: zeros, then the template in the last FingerprintSize.
    static ByteArray FingerArray(const ByteArray& tmpl, int finger);

    // Password and card (no busy/idle).
    static bool ReadPassword(const TTerminalLink& link, const QString& userId, QString& password);
    static bool WritePassword(const TTerminalLink& link, const QString& userId, const QString& password);
    static bool ClearPassword(const TTerminalLink& link, const QString& userId);
    static bool ReadCard(const TTerminalLink& link, const QString& userId, QString& card);
    static bool WriteCard(const TTerminalLink& link, const QString& userId, const QString& card);
    static bool ClearCard(const TTerminalLink& link, const QString& userId);

    // Deleting: one user (no busy/idle), every user (inside the bracket; the ID "0").
    static bool ClearUser(const TTerminalLink& link, const QString& userId);
    static bool ClearAllUsers(const TTerminalLink& link, ByteArray& extraProperty);

    enum class EListing
    {
        AllInformation, // the list only
        ByUserId,       // one user, with enrollment data
        AllData         // every user with enrollment data; replaces UserArray and UserRecords
    };
    struct TListOutcome
    {
        bool Listed = false;  // the list request succeeded
        bool Stopped = false; // a user's enrollment data could not be read; Rows end before it
        std::vector<IUserExtPtr> Rows;
    };
    // Inside the bracket, with extraProperty as the list request's extra property.
    TListOutcome ListUsers(const TTerminalLink& link, ByteArray& extraProperty, EListing listing,
                           const QString& userId);

    struct TWriteOutcome
    {
        int Attempted = 0;
        int Failed = 0;
        bool AllSucceeded() const { return Failed == 0; }
    };
    // Writes the enrollment data of every held record whose UserID equals a ticked row's ID, rows
    // in order; a failure is reported and ends that row. Inside the bracket. onFailure gets the
    // user ID and, for a record whose name or extra information does not fit the terminal (not
    // sent), the box text; the text is empty when the terminal refused the write.
    TWriteOutcome SetAllEnrollData(
        const TTerminalLink& link, ByteArray& extraProperty, const QStringList& tickedIds,
        const std::function<void(const QString& userId, const QString& problem)>& onFailure) const;

    // The ticked IDs, in order and once each, that no held record has.
    static QStringList UnheldIds(const std::vector<IUserExtPtr>& records, const QStringList& tickedIds);
    // For every ticked ID in order, the held records with exactly that UserID in held order, until
    // step returns false for one of them.
    static void ForEachTicked(const std::vector<IUserExtPtr>& records, const QStringList& tickedIds,
                              const std::function<bool(const IUserExtPtr&)>& step);
};
