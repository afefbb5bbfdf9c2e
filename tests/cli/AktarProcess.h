#pragma once
// The command-line tests' way of running orvelo-aktar as a process, and of writing the settings
// file that points it at reader-sims on 127.0.0.1.

#include "core/SettingsFile.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QList>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

struct TRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs orvelo-aktar with these arguments and waits for it to end (a minute at most).
inline TRun RunAktar(const QStringList& args)
{
    QProcess process;
    process.start(FindExe("orvelo-aktar"), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The settings in the file, with one reader on 127.0.0.1 per port, numbered from 1, in place of
// the readers it had; the caller changes what else it needs and saves them.
inline TSettings WithLocalReaders(const TSettingsFile& file, const QList<int>& ports)
{
    TSettings settings = file.Load();
    settings.readers.clear();
    for (int port : ports)
        settings.readers.push_back(LocalReader(port, int(settings.readers.size()) + 1));
    return settings;
}
