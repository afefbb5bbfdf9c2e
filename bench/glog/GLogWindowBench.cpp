// glog-window-bench SETTINGS_FILE: opens the first reader of the settings file as "Open Device"
// does, opens the "GLog Manager" window on it (offscreen unless a platform is set), clicks "Get All
// Glog" with a range covering every record, and prints the time from the click to the filled list,
// then the time to show the list's last page.
#include "admin/GLogFrm.h"
#include "admin/LogRecordModel.h"
#include "controls/Dialogs.h"
#include "core/SettingsFile.h"
#include "device/ReaderConnection.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: glog-window-bench SETTINGS_FILE\n");
        return 2;
    }
    // A box with nobody to answer it must end the run, not hang it.
    TDialogs::SetTestMode(true);

    const QFileInfo settingsFile(QString::fromLocal8Bit(argv[1]));
    const TSettings settings =
        TSettingsFile(settingsFile.absoluteFilePath(), settingsFile.absolutePath() + '/').Load();
    QObject owner;
    TReaderConnection::CreateCurrentObjects(&owner);
    TReaderConnection::ConfigureDevice(*CurrentDevice, settings.readers.front());
    if (TReaderConnection::Open() <= 0) {
        std::fprintf(stderr, "the reader did not open\n");
        return 1;
    }

    int rows = 0;
    {
        TGLogForm form(nullptr);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return 1;
        form.dtpFromDate->setDate(QDate(2000, 1, 1));
        form.dtpToDate->setDate(QDate(2100, 1, 1));

        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(form.btnDownloadAll, Qt::LeftButton);
        form.lvRecord->viewport()->repaint();
        const double filled = timer.nsecsElapsed() / 1e9;
        rows = form.Records().rowCount();

        timer.restart();
        form.lvRecord->scrollToBottom();
        form.lvRecord->viewport()->repaint();
        QApplication::processEvents();
        const double lastPage = timer.nsecsElapsed() / 1e9;
        std::printf("listed rows: %d\nclick to filled list: %.3f s\nscroll to the last row: %.3f s\n", rows,
                    filled, lastPage);
    }
    TReaderConnection::Close();
    TReaderConnection::ReleaseCurrentObjects();
    return rows > 0 ? 0 : 1;
}
