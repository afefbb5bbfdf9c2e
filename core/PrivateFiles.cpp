#include "core/PrivateFiles.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace PrivateFiles {

bool MakePrivate(QFileDevice& file)
{
    const int fd = file.handle();
    return fd >= 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

bool ReadableByOthers(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) != 0;
}

QString ChmodCommand(const QString& path)
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QStringLiteral("chmod 600 '%1'").arg(quoted);
}

} // namespace PrivateFiles
