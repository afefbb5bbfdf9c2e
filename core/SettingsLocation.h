#pragma once
// Which settings file a program uses. The portable layout keeps it beside the executable, named
// after the program; an installed program, whose folder (/usr/bin) it may not write, keeps it in
// the user's configuration folder instead, and its data folders in the user's data folder.

#include <QProcessEnvironment>
#include <QString>

class TSettingsLocation
{
public:
    // In this order:
    //   1. <folder>/<program>.ini when that file exists (the portable layout wins);
    //   2. the same file when the folder is writable (the first save creates it);
    //   3. <config home>/<program>/<program>.ini (the first save creates folder and file).
    static QString Find(const QString& executableFolder, const QString& programName,
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    // A folder of the program's own data (the enrollment files' "userdata"), in the same spirit:
    //   1. <folder>/<name> when it exists or the folder is writable (the portable layout);
    //   2. <data home>/<program>/<name>.
    static QString
    FindDataFolder(const QString& executableFolder, const QString& programName, const QString& name,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    // Where the transfer and backup files go while the settings name no folder: the settings file's
    // own folder in the portable layout (the file beside the program); else the user's documents
    // folder as the desktop names it (QStandardPaths; ~/Documents, ~/Belgeler …), made when missing,
    // rather than the hidden configuration folder, where nobody would look for the payroll files.
    static QString DefaultOutputFolder(const QString& settingsFile, const QString& executableFolder);

    // $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not an absolute path.
    static QString ConfigHome(const QProcessEnvironment& environment);
    // $XDG_DATA_HOME, or ~/.local/share likewise.
    static QString DataHome(const QProcessEnvironment& environment);

    // Whether files may be created in the folder. The permission bits decide, not only access():
    // root may write into any folder, but a folder that is not its owner's to write (0555) is
    // not meant to hold settings.
    static bool FolderWritable(const QString& folder);
};
