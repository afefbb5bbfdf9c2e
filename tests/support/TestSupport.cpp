/*
 * Resolves paths of built programs and source files from folders fixed at build time, and reads
 * whole files for comparisons.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString FindExe(const QString& name)
{
    const QString path = QDir(QStringLiteral(ORVELO_BIN_DIR)).filePath(name);
    // A missing program aborts the whole test run at once instead of failing each test.
    if (!QFileInfo(path).isExecutable())
        qFatal("test helper program not built: %s", qPrintable(path));
    return path;
}

QString SourcePath(const QString& relative)
{
    return QDir(QStringLiteral(ORVELO_SOURCE_DIR)).filePath(relative);
}

QByteArray FileContents(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
