#pragma once
// The enrollment data files of the user window: the template file (498 raw bytes, written and read
// here), and the all-enrollment and one-enrollment files that the enrollment file object writes
// and reads. File names built from user IDs stay inside the folder "userdata" beside the program.

#include "device/CommonUnt.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TEnrollFiles
{
public:
    using IUserExtPtr = Kavrin_Devices_TLB::IUserExtPtr;

    static constexpr const char* FingerprintFilter = "Fingerprint File(*.fpt)|*.fpt";
    static constexpr const char* OneEnrollFilter = "OneEnrollData File(OD_*.DB)|OD_*.DB";
    static constexpr const char* AllEnrollFileName = "AllEnrollData.fpt";

    // The chosen name with ".fpt" appended unless it holds ".fpt" somewhere (letter case counts).
    static QString WithFptExtension(const QString& chosen);

    // "userdata" in the program's folder, or in the user's data folder when the program cannot
    // write its own (an installed one; TSettingsLocation::FindDataFolder).
    static QString UserDataFolder();
    // Creates it with any missing parents; false with a box text when that fails.
    static bool MakeUserDataFolder(QString& problem);
    // A box text naming the ID when it cannot name a one-enrollment file (empty, a path separator,
    // "..", a control character, longer than a user ID's field); empty when it can.
    static QString UserIdProblem(const QString& userId);
    // folder/OD_<userId>.db; only for IDs without a problem.
    static QString OneEnrollFileName(const QString& userId);

    // Writes exactly FingerprintSize bytes, replacing the file only once all of them are on disk.
    static bool SaveTemplate(const QString& fileName, const ByteArray& tmpl, QString& problem);
    // Reads a file of exactly FingerprintSize bytes into tmpl; any other size, or a file that cannot
    // be read, leaves tmpl as it was and gives a box text naming the file (and its size).
    static bool OpenTemplate(const QString& fileName, ByteArray& tmpl, QString& problem);

    struct TSaveOutcome
    {
        int Attempted = 0;
        int Failed = 0;
        bool AllSucceeded() const { return Failed == 0; }
    };
    // Saves every held record matching a ticked ID (rows in order) to its one-enrollment file in
    // UserDataFolder(), which must exist. A refused ID counts as a failure and is reported through
    // onProblem with its box text; a refused save through onFailure. Either ends that row.
    static TSaveOutcome SaveOne(Kavrin_Devices_TLB::IEnrollFile& file,
                                const std::vector<IUserExtPtr>& records, const QStringList& tickedIds,
                                const std::function<void(const QString& problem)>& onProblem,
                                const std::function<void(const QString& userId)>& onFailure);
    // Opens the files in the given order into new records. All or nothing: the index of the first
    // file that could not be opened (records untouched), or -1 when records now hold one record
    // per file.
    static int OpenOne(Kavrin_Devices_TLB::IEnrollFile& file, const QStringList& fileNames,
                       std::vector<IUserExtPtr>& records);
};
