#include "core/SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool InOurGroups(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == group)
            return true;
    }
    return false;
}

} // namespace

bool TSettingsLocation::FolderWritable(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // A read-only mount or an access list that says no.
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return false;
    if (info.st_uid == ::geteuid())
        return (info.st_mode & S_IWUSR) != 0;
    if (InOurGroups(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

namespace {

// The base directory rules: the variable when it holds an absolute path, else home + fallback.
QString XdgHome(const QProcessEnvironment& environment, const char* variable, const char* fallback)
{
    const QString xdg = environment.value(QLatin1String(variable));
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    QString home = environment.value(QStringLiteral("HOME"));
    if (home.isEmpty())
        home = QDir::homePath();
    return QDir::cleanPath(home + QLatin1String(fallback));
}

} // namespace

QString TSettingsLocation::ConfigHome(const QProcessEnvironment& environment)
{
    return XdgHome(environment, "XDG_CONFIG_HOME", "/.config");
}

QString TSettingsLocation::DataHome(const QProcessEnvironment& environment)
{
    return XdgHome(environment, "XDG_DATA_HOME", "/.local/share");
}

QString TSettingsLocation::Find(const QString& executableFolder, const QString& programName,
                                const QProcessEnvironment& environment)
{
    const QString iniName = programName + QStringLiteral(".ini");
    const QString beside = QDir(executableFolder).filePath(iniName);
    if (QFileInfo::exists(beside) || FolderWritable(executableFolder))
        return beside;
    return QDir(ConfigHome(environment)).filePath(programName + QLatin1Char('/') + iniName);
}

QString TSettingsLocation::FindDataFolder(const QString& executableFolder, const QString& programName,
                                          const QString& name, const QProcessEnvironment& environment)
{
    const QString beside = QDir(executableFolder).filePath(name);
    if (QFileInfo(beside).isDir() || FolderWritable(executableFolder))
        return beside;
    return QDir(DataHome(environment)).filePath(programName + QLatin1Char('/') + name);
}

QString TSettingsLocation::DefaultOutputFolder(const QString& settingsFile, const QString& executableFolder)
{
    const QString settingsFolder = QFileInfo(settingsFile).absolutePath();
    if (settingsFolder == QDir(executableFolder).absolutePath())
        return settingsFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QDir().mkpath(documents))
        return settingsFolder;
    return documents;
}
