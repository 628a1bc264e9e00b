// Entry point of the main program: application set-up, the long-lived objects
// published to QML, the registered QML types and the root document.
#include "app/AppObjects.h"
#include "app/CrashHandler.h"
#include "core/Globals.h"
#include "core/SurfaceFormat.h"
#include "io/ModelLoader.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSslSocket>
#include <QSurfaceFormat>

#include <memory>



int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvantile"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvaron"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kelvaron.com"));
    // The model reader program starts while the interface does, so that the
    // first model opened does not wait for it.
    ModelLoader::startSpareReader();

    for (QScreen *screen : QGuiApplication::screens())
        screen->setOrientationUpdateMask(Qt::PortraitOrientation | Qt::LandscapeOrientation |
                                         Qt::InvertedPortraitOrientation | Qt::InvertedLandscapeOrientation);

    QSurfaceFormat::setDefaultFormat(Q3DS::surfaceFormat());

    QQmlEngine engine;
    // "Qt.quit();" in an interface action (the update download's QUIT) ends the program.
    QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QQmlComponent component(&engine);
    QQuickWindow::setDefaultAlphaBuffer(true);

    std::unique_ptr<CrashHandler> crashHandler(initCrashHandler(QCoreApplication::applicationDirPath()));
    setCrashReportBuild(buildNumber);

    int result = 0;
    {
        AppObjects objects(engine.rootContext());
        AppObjects::registerQmlTypes();
        QQuickStyle::setStyle(QStringLiteral("Material"));

        component.loadUrl(QUrl(QStringLiteral("qrc:/Main.qml")));
        if (component.isReady())
            component.create();
        else
            qWarning() << component.errorString();

        // The update service is reached over TLS: said only when that cannot work.
        if (!QSslSocket::supportsSsl())
            qWarning().noquote() << "TLS is not available, so updates cannot be checked: Qt was built against \""
                                        + QSslSocket::sslLibraryBuildVersionString() + "\", the library found is \""
                                        + QSslSocket::sslLibraryVersionString() + "\".";

        result = app.exec();
    }
    return result;
}
