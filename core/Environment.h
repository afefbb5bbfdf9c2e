#pragma once
// "Now" and the regional date/time separators come from here only, so tests can set them.

#include <QChar>
#include <QDateTime>
#include <QString>

#include <functional>

class TEnvironment
{
public:
    static QDateTime Now();
    // Separators of the regional settings (the default QLocale); "/" and ":" where it gives none
    // (the C/POSIX locale).
    static QChar DateSeparator();
    static QChar TimeSeparator();
    // The folder of the running program, without a final separator.
    static QString ExecutableFolder();

    // Test hooks.
    static void SetNowForTesting(std::function<QDateTime()> now);
    static void SetSeparatorsForTesting(QChar date, QChar time);
    static void SetExecutableFolderForTesting(const QString& folder);
    static void ResetForTesting();
};
