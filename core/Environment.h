#pragma once
// "Now" and the regional date/time separators come from here only, so tests can set them.

#include <QChar>
#include <QDateTime>

#include <functional>

class TEnvironment
{
public:
    static QDateTime Now();
    // Separators of the regional settings (the default QLocale); "/" and ":" where it gives none
    // (the C/POSIX locale).
    static QChar DateSeparator();
    static QChar TimeSeparator();

    // Test hooks.
    static void SetNowForTesting(std::function<QDateTime()> now);
    static void SetSeparatorsForTesting(QChar date, QChar time);
    static void ResetForTesting();
};
