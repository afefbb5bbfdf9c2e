#pragma once
// Copying users between terminals: every user of one terminal with all enrollment data into an
// all-enrollment file, and such a file into another terminal with a plan first and a read-back
// check after. The same listing as the window's "Get All Enroll Data" and the same enrollment file
// object as its "Save All Enroll" and "Open All Enroll" do the work.

#include "admin_core/UserEnrollment.h"

#include <QString>
#include <QStringList>

#include <vector>

class TUserCopy
{
public:
    using IUserExtPtr = Kavrin_Devices_TLB::IUserExtPtr;

    enum class EChange
    {
        New,
        Changed,
        Unchanged
    };
    struct TPlanLine
    {
        QString UserID;
        EChange Change = EChange::New;
        QStringList Differences; // for Changed: what the terminal holds differently
        // "<id>\tnew", "<id>\tchanged\t<differences>", "<id>\tunchanged"
        QString Text() const;
    };
    struct TWriteProblem
    {
        QString UserID;
        QString Text;
    };

    // What stored holds differently from wanted: "privilege", "name", "extra information",
    // "finger k" (enrolled or not, or a template that differs in any byte), "password", "card".
    static QStringList Differences(const Kavrin_Devices_TLB::IUserExt& wanted,
                                   const Kavrin_Devices_TLB::IUserExt& stored);

    // Every user of the terminal with enrollment data, inside the busy bracket (which the call
    // runs). False with a problem text when the terminal refused the list or a user's data.
    static bool ReadAll(const TTerminalLink& link, std::vector<IUserExtPtr>& users, QString& problem);

    // ReadAll, then the all-enrollment file.
    static bool Export(const TTerminalLink& link, const QString& fileName, int& count, QString& problem);
    // The all-enrollment file's records; false with a problem text naming the file.
    static bool OpenFile(const QString& fileName, std::vector<IUserExtPtr>& users, QString& problem);

    // One line per wanted user, against what the terminal holds now (read inside the bracket).
    static bool Plan(const TTerminalLink& link, const std::vector<IUserExtPtr>& wanted,
                     std::vector<TPlanLine>& plan, QString& problem);

    // Writes the new and changed users of the plan, then reads each of them back and compares.
    // Returns the users that were refused, could not be written or read back, or differ after
    // writing; empty when every one arrived intact. A refused busy request is a problem too.
    static std::vector<TWriteProblem> Write(const TTerminalLink& link, const std::vector<IUserExtPtr>& wanted,
                                            const std::vector<TPlanLine>& plan);
};
