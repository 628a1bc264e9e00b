// The update helper: started detached by the main program with the unpacked update
// folder and the installation folder, after which the main program quits.
#include "core/Platform.h"
#include "updater/MainWidget.h"
#include "core/UpdateFiles.h"
#include "updater/UpdateInstaller.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        qDebug() << "no arguments passed!";
        QCoreApplication::quit();
        exit(0);
    }
    // Both folders are needed, and nothing else: with only one, the installation folder
    // would be a guess. A wrong command line is refused like any other bad argument.
    if (args.size() != 3) {
        qWarning().noquote() << "The update folder and the installation folder must both be given, and nothing else.";
        return 2;
    }
    QString updateDir = args.at(1);
    QString installDir = args.at(2);
    updatefiles::normalizeSeparators(updateDir);
    updatefiles::normalizeSeparators(installDir);
    qDebug() << "updateCachePath: " << updateDir;
    qDebug() << "appInstallationDir" << installDir;

    const QString refusal = updateinstaller::checkFolders(updateDir, installDir);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << refusal;
        return 2;
    }

    MainWidget window;

    // Gives the main program time to exit before its files are replaced.
    QEventLoop wait;
    QTimer::singleShot(6000, &wait, &QEventLoop::quit);
    wait.exec();

    const updateinstaller::Result result = updateinstaller::install(updateDir, installDir);
    QString messages = result.messages;
    if (!messages.isEmpty()) {
        window.setUpdateSucceeded(false);
    } else {
        window.setUpdateSucceeded(true);
        messages = QStringLiteral("Orvantile updates successfully installed.");
    }
    window.setLaunchTarget(installDir + QDir::separator() + platform::executableName(QStringLiteral("Orvantile")),
                           messages);
    window.show();
    return app.exec();
}
