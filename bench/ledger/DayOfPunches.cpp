// Adds one day of punches to a reader-sim state file (made when missing) for the ledger's year
// benchmark: `ledger-day-of-punches STATE YYYY-MM-DD COUNT` stores COUNT punches of users 1..500,
// spread over that day in rising time, as the terminal would have stored them.
#include "simulator/TerminalModel.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QDate day = args.size() == 4 ? QDate::fromString(args[2], Qt::ISODate) : QDate();
    bool countOk = false;
    const int count = args.size() == 4 ? args[3].toInt(&countOk) : 0;
    if (!day.isValid() || !countOk || count < 0) {
        std::fprintf(stderr, "usage: ledger-day-of-punches STATE YYYY-MM-DD COUNT\n");
        return 2;
    }
    TTerminalModel model;
    QString error;
    if (QFile::exists(args[1]) && !model.LoadState(args[1], &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QDateTime start(day, QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        if (!model.AddPunch(QString::number(1 + i % 500), start.addSecs(qint64(i) * 86400 / count), i % 3)) {
            std::fprintf(stderr, "punch %d refused\n", i + 1);
            return 1;
        }
    }
    if (!model.SaveState(args[1], &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
