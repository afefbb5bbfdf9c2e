// users-window-bench: the helper of bench/users/run.sh.
//
//   users-window-bench make-state FILE USERS   a reader-sim state file holding USERS users with all
//                                               ten fingers, a password and a card each
//   users-window-bench window SETTINGS_FILE     opens the user window (offscreen) on reader 1 of the
//                                               settings file, clicks "Get All Enroll Data" and
//                                               prints the rows listed and the time the click took
#include "admin/EnrollFrm.h"
#include "admin/UserListModel.h"
#include "controls/Dialogs.h"
#include "core/SettingsFile.h"
#include "device/ReaderConnection.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "simulator/TerminalModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

using namespace Kavrin_Devices_TLB;

namespace {

int MakeState(const QString& file, int users)
{
    TTerminalModel model;
    for (int id = 1; id <= users; ++id) {
        TCallRequest request;
        request.kind = TCallRequest::Kind::SetUser;
        request.property = UserProperty::EnrollData;
        IUserExt& user = request.user;
        user.UserID = QString::number(id);
        user.UserName = QStringLiteral("Çalışan %1 Işıkoğlu").arg(id).left(20);
        user.ExtInfo = QStringLiteral("Vardiya %1").arg(id % 3);
        user.Privilege = id == 1 ? 2 : 1;
        auto enroll = std::make_shared<IEnrollExt>();
        enroll->UserID = user.UserID;
        enroll->EnrollType = (1 << 12) - 1; // ten fingers, password, card
        enroll->Password = QString::number(1000 + id % 9000);
        enroll->CardID = QString::number(5000000 + id);
        ByteArray data(
            static_cast<std::size_t>(TTerminalModel::FingerprintCount * TTerminalModel::FingerprintSize));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((id * 131 + i * 7) % 251);
        enroll->SetFingerprintData(data);
        user.Enrolls.push_back(enroll);
        if (!model.Handle(request).ok) {
            std::fprintf(stderr, "the model refused user %d\n", id);
            return 1;
        }
    }
    QString error;
    if (!model.SaveState(file, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

int Window(const QString& settingsPath)
{
    // A box with nobody to answer it must end the run, not hang it.
    TDialogs::SetTestMode(true);
    const QFileInfo info(settingsPath);
    const TSettings settings = TSettingsFile(info.absoluteFilePath(), info.absolutePath() + '/').Load();
    if (settings.readers.empty()) {
        std::fprintf(stderr, "no reader in %s\n", qPrintable(settingsPath));
        return 2;
    }
    QObject owner;
    TReaderConnection::CreateCurrentObjects(&owner);
    TReaderConnection::ConfigureDevice(*CurrentDevice, settings.readers.front());
    if (TReaderConnection::Open() <= 0) {
        std::fprintf(stderr, "reader 1 did not accept the connection\n");
        return 1;
    }
    TEnrollForm form;
    form.show();
    QElapsedTimer timer;
    timer.start();
    form.btnGetAllEnrollData->click();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("rows listed: %d\nclick took: %.3f s\n", form.UserList().rowCount(), seconds);
    TReaderConnection::Close();
    TReaderConnection::ReleaseCurrentObjects();
    return form.UserList().rowCount() > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("make-state"))
        return MakeState(args[1], args[2].toInt());
    if (args.size() == 2 && args[0] == QLatin1String("window"))
        return Window(args[1]);
    std::fprintf(stderr, "usage: users-window-bench make-state FILE USERS | window SETTINGS_FILE\n");
    return 2;
}
