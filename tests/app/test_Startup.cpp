// The program as it starts: the real context objects and QML types behind the
// compiled-in root document, then a user's round of open, tool, undo, save,
// reopen, export and close. Any QML error on the way (an unknown signal argument
// type, a failed binding to a context object) fails the test. With
// ORV_SCREENSHOT_DIR set, the window is saved after each step.

#include "AppTestSupport.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace {

QStringList qmlProblems;
QtMessageHandler previousHandler = nullptr;

void recordQmlProblems(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg &&
        (text.contains(QLatin1String("qrc:/")) || text.contains(QLatin1String("Unable to handle"))))
        qmlProblems << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

    QQuickWindow *window = nullptr;

    void settle(int ms = 300)
    {
        QTest::qWait(ms);
    }

    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
        if (dir.isEmpty() || !window)
            return;
        window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private slots:
    void userRound()
    {
        // Qt3D can stall without a usable context: end the run rather than hang.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, []() { qFatal("start-up test watchdog"); });
        watchdog.start(50000);
        previousHandler = qInstallMessageHandler(recordQmlProblems);

        QTemporaryDir dir;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        QQuickWindow::setDefaultAlphaBuffer(true);
        AppObjects objects(engine.rootContext(), false);
        AppObjects::registerQmlTypes();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        for (const char *name : {"ProgressBarClass", "UIClass", "HistoryManagerClass", "ProjectsClass", "AppUpdateClass"})
            QVERIFY2(engine.rootContext()->contextProperty(QLatin1String(name)).value<QObject *>(), name);

        component.loadUrl(QUrl(QStringLiteral("qrc:/Main.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> root(component.create());
        // The root holds the splash, the main window and the undocked outliner window.
        window = root->property("mainWindow").value<QQuickWindow *>();
        QVERIFY(window);
        window->setVisible(true);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        settle();
        shot(QStringLiteral("1-start"));

        QVector<QVector3D> offsets{QVector3D(0, 0, 0), QVector3D(2, 0, 0), QVector3D(4, 0, 0)};
        const QString model = dir.filePath(QStringLiteral("cubes.obj"));
        QVERIFY(appfix::writeCubesObj(model, offsets));
        QVERIFY(uiConnector->newProject(model));
        settle(800);
        shot(QStringLiteral("2-opened"));

        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        settle();
        shot(QStringLiteral("3-tool"));
        QVERIFY(historyManager->undo());
        settle();
        shot(QStringLiteral("4-undo"));

        const QString project = dir.filePath(QStringLiteral("cubes.cbt"));
        QVERIFY(uiConnector->saveProject(project));
        QVERIFY(uiConnector->openProject(project));
        QCOMPARE(currentScene->meshCount, 3u);
        settle();
        shot(QStringLiteral("5-reopened"));
        QVERIFY(uiConnector->exportFile(dir.filePath(QStringLiteral("cubes.stl"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("cubes.stl"))));
        QVERIFY(uiConnector->closeProject());
        settle();
        shot(QStringLiteral("6-closed"));

        qInstallMessageHandler(previousHandler);
        QVERIFY2(qmlProblems.isEmpty(), qPrintable(qmlProblems.join(QLatin1Char('\n'))));
        root.reset();
        window = nullptr;
    }
};

QTEST_MAIN(TestStartup)
#include "test_Startup.moc"
