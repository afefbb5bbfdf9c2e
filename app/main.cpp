// Orvelo_Aktarim / Velmor_Aktarim: the window program. It takes no command-line arguments; its
// settings file sits beside the executable, or in the user's configuration folder when the program
// is installed where it may not write (core/SettingsLocation.h).
#include "app/CMFrm.h"
#include "core/SettingsFile.h"
#include "core/SettingsLocation.h"
#include "core/Version.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

#ifndef ORVELO_EDITION_VELMOR
#define ORVELO_EDITION_VELMOR 0
#endif

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QLatin1String(OrveloVersion));

    // Qt's own texts (standard buttons, file dialogs) in Turkish, as the rest of the program.
    QTranslator qtTranslator;
    if (qtTranslator.load("qtbase_tr", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);

    const QString executable = QCoreApplication::applicationFilePath();
    const TEdition edition = ORVELO_EDITION_VELMOR ? TEdition::Velmor : TEdition::Orvelo;
    const QFileInfo executableInfo(executable);
    const QString settingsFile =
        TSettingsLocation::Find(executableInfo.absolutePath(), executableInfo.completeBaseName());
    // The default output folders: beside the program in the portable layout, the user's documents
    // folder when installed (never the unwritable /usr/bin, nor the hidden configuration folder).
    TCMForm form(settingsFile,
                 TSettingsLocation::DefaultOutputFolder(settingsFile, executableInfo.absolutePath()),
                 edition);
    if (const QScreen* screen = form.screen()) {
        const QRect desktop = screen->availableGeometry();
        form.move(desktop.center() -
                  QPoint(form.frameGeometry().width() / 2, form.frameGeometry().height() / 2));
    }
    form.show();
    return app.exec();
}
