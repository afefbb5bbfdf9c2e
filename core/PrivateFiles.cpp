/*
 * Owner-only file handling: sets mode 0600 on an open file, tests the group and other read bits,
 * and builds a shell chmod command.
 */
#include "core/PrivateFiles.h"

#include "core/FileSystem.h"

#include <QFileInfo>

namespace PrivateFiles {

bool MakePrivate(QFileDevice& file)
{
    return FileSystem::SetMode(file.handle(), 0600);
}

bool ReadableByOthers(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) != 0;
}

QString ChmodCommand(const QString& path)
{
    QString quoted = path;
    // Each ' becomes '\'' so a path holding quotes stays one shell word.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QStringLiteral("chmod 600 '%1'").arg(quoted);
}

} // namespace PrivateFiles
