/*
 * Names, checks, writes and reads the files that hold enrollment data on disk. User data lives in
 * a per-program folder. A user ID must pass UserIdProblem before it becomes part of an OD_<id>.db
 * file name. Templates are written through QSaveFile and are read back only when the file size is
 * exactly FingerprintSize. SaveOne and OpenOne drive an IEnrollFile: SaveOne counts failures over
 * the ticked records, and OpenOne stops at the first file that will not open.
 */
#include "admin_core/EnrollFiles.h"

#include "admin_core/UserEnrollment.h"
#include "core/Environment.h"
#include "core/SettingsLocation.h"
#include "device/TerminalCodes.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/PrivateFiles.h"

#include <algorithm>

using namespace Kavrin_Devices_TLB;

QString TEnrollFiles::WithFptExtension(const QString& chosen)
{
    const QString extension = QStringLiteral(".fpt");
    // The test is contains, not a suffix test: "a" becomes "a.fpt", while "a.fpt.bak" stays as it
    // is. It is case-sensitive, so "a.FPT" becomes "a.FPT.fpt".
    return chosen.contains(extension, Qt::CaseSensitive) ? chosen : chosen + extension;
}

QString TEnrollFiles::UserDataFolder()
{
    // An installed program cannot write beside itself (/usr/bin): its enrollment files go to the
    // user's data folder, named after the program as its settings are.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // An empty base name falls back to a fixed folder name.
    return TSettingsLocation::FindDataFolder(TEnvironment::ExecutableFolder(),
                                             program.isEmpty() ? QStringLiteral("Orvelo_Aktarim") : program,
                                             QStringLiteral("userdata"));
}

bool TEnrollFiles::MakeUserDataFolder(QString& problem)
{
    const QString folder = UserDataFolder();
    // An existing folder succeeds at once; mkpath also creates any missing parents.
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return true;
    problem = QStringLiteral("The folder \"%1\" cannot be created.").arg(QDir::toNativeSeparators(folder));
    return false;
}

QString TEnrollFiles::UserIdProblem(const QString& userId)
{
    QString reason;
    // The tests run in this order and only the first failing reason is reported, so an empty ID is
    // reported before anything else.
    if (userId.isEmpty()) {
        reason = QStringLiteral("it is empty");
    } else if (userId.contains(u'/') || userId.contains(u'\\')) {
        reason = QStringLiteral("it holds a path separator");
    } else if (userId.contains(QStringLiteral(".."))) {
        reason = QStringLiteral("it holds \"..\"");
    } else if (std::any_of(userId.begin(), userId.end(),
                           [](QChar c) { return c.category() == QChar::Other_Control; })) {
        reason = QStringLiteral("it holds a control character");
    } else if (userId.size() > IdTextLength) {
        reason = QStringLiteral("it is longer than %1 characters").arg(IdTextLength);
    } else {
        return QString();
    }
    // Control characters become '?' in the shown copy only, so the message itself holds none.
    QString shown = userId;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return QStringLiteral("User ID \"%1\" cannot name a one-enrollment file: %2. Nothing was saved for it.")
        .arg(shown, reason);
}

QString TEnrollFiles::OneEnrollFileName(const QString& userId)
{
    // SaveOne calls this only for IDs that UserIdProblem passed, which hold no separator and no
    // "..".
    return UserDataFolder() + QStringLiteral("/OD_") + userId + QStringLiteral(".db");
}

bool TEnrollFiles::SaveTemplate(const QString& fileName, const ByteArray& tmpl, QString& problem)
{
    ByteArray bytes = NewByteArray(FingerprintSize);
    CopyBytes(tmpl, 0, bytes, 0, FingerprintSize);
    // Writing stops at the first failing step, and QSaveFile replaces the target only on commit.
    // Any failure therefore leaves an earlier file in place. The buffer is exactly FingerprintSize
    // bytes, the size OpenTemplate demands.
    QSaveFile file(fileName);
    // A fingerprint template: for the owner's eyes only.
    if (!file.open(QIODevice::WriteOnly) || !PrivateFiles::MakePrivate(file) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), FingerprintSize) != FingerprintSize ||
        !file.commit()) {
        problem = QStringLiteral("The template file \"%1\" cannot be written: %2")
                      .arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    return true;
}

bool TEnrollFiles::OpenTemplate(const QString& fileName, ByteArray& tmpl, QString& problem)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("The template file \"%1\" cannot be opened: %2")
                      .arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    // A template file is exactly one template; anything else (an all-enrollment file shares the
    // extension) would reach a finger corrupt.
    const qint64 size = file.size();
    if (size != FingerprintSize) {
        problem =
            QStringLiteral("The file \"%1\" holds %2 bytes; a fingerprint template file holds exactly %3. "
                           "The template was not changed.")
                .arg(QDir::toNativeSeparators(fileName))
                .arg(size)
                .arg(FingerprintSize);
        return false;
    }
    // Even at the right size, a short read is reported with the file's error text.
    const QByteArray bytes = file.read(FingerprintSize);
    if (bytes.size() != FingerprintSize) {
        problem = QStringLiteral("The template file \"%1\" cannot be read: %2")
                      .arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    // tmpl changes only on full success; every failure path leaves its earlier content.
    tmpl.assign(bytes.begin(), bytes.end());
    return true;
}

TEnrollFiles::TSaveOutcome TEnrollFiles::SaveOne(IEnrollFile& file, const std::vector<IUserExtPtr>& records,
                                                 const QStringList& tickedIds,
                                                 const std::function<void(const QString& problem)>& onProblem,
                                                 const std::function<void(const QString& userId)>& onFailure)
{
    TSaveOutcome outcome;
    TUserEnrollment::ForEachTicked(records, tickedIds, [&](const IUserExtPtr& record) {
        // Every ticked record the walk reaches is counted, whether or not it is saved.
        ++outcome.Attempted;
        const QString problem = UserIdProblem(record->UserID);
        // A rejected ID counts as a failure and goes to onProblem rather than onFailure, and the
        // file is never called. Either callback may be empty.
        if (!problem.isEmpty()) {
            ++outcome.Failed;
            if (onProblem)
                onProblem(problem);
            return false;
        }
        if (file.SaveOne(OneEnrollFileName(record->UserID), record))
            return true;
        // The file refused the record; only its user ID goes to onFailure.
        ++outcome.Failed;
        if (onFailure)
            onFailure(record->UserID);
        return false;
    });
    return outcome;
}

int TEnrollFiles::OpenOne(IEnrollFile& file, const QStringList& fileNames, std::vector<IUserExtPtr>& records)
{
    std::vector<IUserExtPtr> opened;
    opened.reserve(static_cast<std::size_t>(fileNames.size()));
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        IUserExtPtr record = CoUserExt::Create();
        // Stops at the first file that fails and returns its position. For example, 3 names with
        // the second failing returns 1 and leaves records unchanged, because opened is moved in
        // only after all files open. A return of -1 means every file opened.
        if (!file.OpenOne(fileNames[i], record))
            return static_cast<int>(i);
        opened.push_back(std::move(record));
    }
    records = std::move(opened);
    return -1;
}
