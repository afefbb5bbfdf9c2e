/*
 * Answers the current time, the regional date and time separators and the program's folder from
 * the system, unless a test hook has stored a value in this file's globals; a stored value wins
 * until ResetForTesting clears all four. The separators are read again from the default QLocale's
 * short formats on each call.
 */
#include "core/Environment.h"

#include <QCoreApplication>
#include <QLocale>

#include <optional>

namespace {
std::function<QDateTime()> g_now;
std::optional<QChar> g_dateSeparator;
std::optional<QChar> g_timeSeparator;
QString g_executableFolder;

// The first character of a locale format that is not part of a field is its separator.
QChar separatorOf(const QString& format, QChar fallback)
{
    // Letters are field codes and the apostrophe quotes literal text, so both are skipped along
    // with spaces: "dd.MM.yyyy" gives '.', "h:mm AP" gives ':', and a format of letters only gives
    // the fallback.
    for (const QChar c : format) {
        if (!c.isLetter() && !c.isSpace() && c != u'\'')
            return c;
    }
    return fallback;
}

bool hasRegionalSettings(const QLocale& locale)
{
    // The C locale counts as having no regional settings, so the fixed '/' and ':' are used for
    // it.
    return locale.language() != QLocale::C;
}
} // namespace

QDateTime TEnvironment::Now()
{
    return g_now ? g_now() : QDateTime::currentDateTime();
}

QChar TEnvironment::DateSeparator()
{
    if (g_dateSeparator)
        return *g_dateSeparator;
    const QLocale locale;
    return hasRegionalSettings(locale) ? separatorOf(locale.dateFormat(QLocale::ShortFormat), u'/')
                                       : QChar(u'/');
}

QChar TEnvironment::TimeSeparator()
{
    if (g_timeSeparator)
        return *g_timeSeparator;
    const QLocale locale;
    return hasRegionalSettings(locale) ? separatorOf(locale.timeFormat(QLocale::ShortFormat), u':')
                                       : QChar(u':');
}

QString TEnvironment::ExecutableFolder()
{
    return g_executableFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_executableFolder;
}

void TEnvironment::SetExecutableFolderForTesting(const QString& folder)
{
    g_executableFolder = folder;
}

void TEnvironment::SetNowForTesting(std::function<QDateTime()> now)
{
    g_now = std::move(now);
}

void TEnvironment::SetSeparatorsForTesting(QChar date, QChar time)
{
    g_dateSeparator = date;
    g_timeSeparator = time;
}

void TEnvironment::ResetForTesting()
{
    g_now = nullptr;
    g_dateSeparator.reset();
    g_timeSeparator.reset();
    g_executableFolder.clear();
}
