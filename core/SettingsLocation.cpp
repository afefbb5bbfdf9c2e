/*
 * Chooses where settings, data folders and output go: beside the executable when the file or
 * folder is already there or that folder is writable, else under the program's name in the XDG
 * config or data home. XdgHome applies the base-directory rule that ConfigHome and DataHome share.
 */
#include "core/SettingsLocation.h"

#include "core/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool TSettingsLocation::FolderWritable(const QString& folder)
{
    return FileSystem::FolderWritable(folder);
}

namespace {

// The base directory rules: the variable when it holds an absolute path, else home + fallback.
QString XdgHome(const QProcessEnvironment& environment, const char* variable, const char* fallback)
{
    const QString xdg = environment.value(QLatin1String(variable));
    // A relative value is ignored, so XDG_CONFIG_HOME=cfg falls back to home plus /.config.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    // HOME from the given environment comes first; QDir::homePath only when it is empty or unset.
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
    // An existing file beside the executable is kept even in a read-only folder; program p in an
    // unwritable folder with none there gets <config home>/p/p.ini.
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
    // A settings file beside the executable keeps the output there too.
    if (settingsFolder == QDir(executableFolder).absolutePath())
        return settingsFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // With no documents location, or one that cannot be made, output stays in the settings folder.
    if (documents.isEmpty() || !QDir().mkpath(documents))
        return settingsFolder;
    return documents;
}
