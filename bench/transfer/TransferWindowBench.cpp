// transfer-window-bench SETTINGS_FILE: opens the main window on the given settings file (offscreen
// unless a platform is set), chooses "all records", clicks "KAYITLARI  AKTAR" and prints the time
// the click took, the status of every reader and the lines the log pane holds.
#include "app/CMFrm.h"
#include "controls/Dialogs.h"
#include "controls/LogPane.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: transfer-window-bench SETTINGS_FILE\n");
        return 2;
    }
    // A box with nobody to answer it must end the run, not hang it.
    TDialogs::SetTestMode(true);

    const QFileInfo settings(QString::fromLocal8Bit(argv[1]));
    TCMForm form(settings.absoluteFilePath(), settings.absolutePath() + '/', TEdition::Orvelo);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.cbTumKayitlar->click();

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(form.langSbKayitlariAktar, Qt::LeftButton);
    form.mLog->Flush();
    const double seconds = timer.nsecsElapsed() / 1e9;

    bool allOk = true;
    for (int row = 1; row <= int(form.Readers.size()); ++row) {
        std::printf("reader %d: %s\n", row, qPrintable(form.sgReaders->StatusCell(row)));
        allOk = allOk && form.sgReaders->StatusCell(row) == "Ok.";
    }
    std::printf("log pane lines: %d\nclick took: %.3f s\n", form.mLog->LineCount(), seconds);
    return allOk ? 0 : 1;
}
