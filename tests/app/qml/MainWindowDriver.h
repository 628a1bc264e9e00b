#pragma once
// Drives the whole program behind its interface in a test: the real context
// objects and Main.qml, clicks on the items a user sees, expressions evaluated in
// the main window's scope, and numbered screenshots in ORV_SCREENSHOT_DIR.

#include "app/AppObjects.h"
#include "app/HistoryManager.h"
#include "app/ProjectSession.h"
#include "app/Projects.h"
#include "app/UIConnector.h"
#include "core/ProgressBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <memory>

class MainWindowDriver
{
public:
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AppObjects> objects;
    QObject *root = nullptr;
    QQuickWindow *window = nullptr;
    QString shots;
    int shotIndex = 0;

    // Loads Main.qml with the program's objects and waits for the main window.
    // `shotFolder` is used when ORV_SCREENSHOT_DIR is not set.
    void start(const QString &shotFolder)
    {
        shots = qEnvironmentVariable("ORV_SCREENSHOT_DIR", QDir::tempPath() + QLatin1Char('/') + shotFolder);
        QDir().mkpath(shots);
        for (const QString &f : QDir(shots).entryList({QStringLiteral("*.png")}))
            QFile::remove(shots + QLatin1Char('/') + f);
        engine = std::make_unique<QQmlEngine>();
        objects = std::make_unique<AppObjects>(engine->rootContext());
        AppObjects::registerQmlTypes();
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/Main.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        root = component.create();
        QVERIFY(root);
        window = qvariant_cast<QQuickWindow *>(root->property("mainWindow"));
        QVERIFY(window);
        // No update check against the vendor's service from a test.
        eval(QStringLiteral("topToolbar.updateCheckTimer.stop()"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 6000);
    }

    void stop()
    {
        if (window)
            window->close();
        delete root;
        root = nullptr;
        window = nullptr;
        objects.reset();
        engine.reset();
    }

    QVariant eval(const QString &js)
    {
        QQmlExpression expr(engine->rootContext(), window, js);
        const QVariant v = expr.evaluate();
        if (expr.hasError())
            qWarning() << expr.error().toString();
        return v;
    }

    // The first visible item under `scope` for which the JavaScript predicate
    // `predicate` (a function of the item) is true.
    QQuickItem *find(const QString &scope, const QString &predicate)
    {
        static const char *walk = R"JS(
(function(root, pred) {
    function walk(o) {
        if (!o) return null
        if (pred(o)) return o
        var k = o.children
        if (k) for (var i = 0; i < k.length; ++i) { var r = walk(k[i]); if (r) return r }
        return null
    }
    return walk(root)
}))JS";
        return qvariant_cast<QQuickItem *>(
            eval(QString::fromLatin1(walk) + QStringLiteral("(%1, %2)").arg(scope, predicate)));
    }

    // The visible item whose text is `text` under the item named by `scope`.
    QQuickItem *itemWithText(const QString &scope, const QString &text)
    {
        return find(scope, QStringLiteral("function(o) { return o.text === \"%1\" && o.visible }").arg(text));
    }

    void click(QQuickItem *item, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        QVERIFY(item);
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // The pointer comes to the item first, as a user's does: items react to hovering.
        QTest::mouseMove(window, c.toPoint());
        QTest::qWait(100);
        QTest::mouseClick(window, button, mods, c.toPoint());
        QTest::qWait(450); // past the double-click interval before the next click
    }

    void shot(const QString &name)
    {
        QTest::qWait(300);
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        image.save(QStringLiteral("%1/%2_%3.png").arg(shots).arg(++shotIndex, 2, 10, QLatin1Char('0')).arg(name));
    }

    bool messageShows(const QString &text)
    {
        return eval(QStringLiteral("message.visible && message.msg.indexOf(\"%1\") !== -1").arg(text)).toBool();
    }

    QString messageText() { return eval(QStringLiteral("message.visible ? message.msg : \"\"")).toString(); }

    void pressMessageButton(const QString &label)
    {
        QVERIFY(eval(QStringLiteral("message.visible")).toBool());
        click(itemWithText(QStringLiteral("message"), label));
        QTRY_VERIFY(!eval(QStringLiteral("message.visible")).toBool());
    }

    // Closes a message that is showing, with its first button.
    void dismissMessage()
    {
        if (eval(QStringLiteral("message.visible")).toBool())
            pressMessageButton(eval(QStringLiteral("message.btn1Label")).toString());
    }

    // Starts the program and opens spider.obj, copied into `folder` before
    // (copySpiderModel), with the main window focused as its user has it.
    void startWithSpider(const QString &folder, const QString &shotFolder);

    // The scene of the active session, null with no project open.
    TVK_SCENE::Scene *scene() const
    {
        ProjectSession *session = objects ? objects->projects()->activeSession() : nullptr;
        return session ? session->scene() : nullptr;
    }

    // The toolbar's file dialogs and questions are the platform's, windows of their own.
    template <typename Widget> static Widget *visibleWidget()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *widget = qobject_cast<Widget *>(w))
                if (widget->isVisible())
                    return widget;
        return nullptr;
    }
    static QFileDialog *visibleFileDialog() { return visibleWidget<QFileDialog>(); }
    // File dialogs that exist, shown or not.
    static int liveFileDialogs()
    {
        int count = 0;
        for (QWidget *w : QApplication::allWidgets())
            if (qobject_cast<QFileDialog *>(w))
                ++count;
        return count;
    }
    static QLineEdit *fileNameEdit(QFileDialog *dialog)
    {
        return dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    }

    // Types `name` into the open file dialog's name field and presses Enter; with
    // `closes`, waits until the dialog has gone.
    void typeInFileDialog(const QString &name, const QString &shotName, bool closes = true)
    {
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = visibleFileDialog()));
        QLineEdit *edit = fileNameEdit(dialog);
        QVERIFY(edit);
        edit->clear();
        QTest::keyClicks(edit, name);
        QTest::qWait(200);
        widgetShot(dialog, shotName);
        QTest::keyClick(edit, Qt::Key_Return);
        if (closes)
            QTRY_VERIFY(!visibleFileDialog());
    }

    // A numbered picture of a window of its own (a file dialog, a question).
    void widgetShot(QWidget *widget, const QString &name)
    {
        widget->grab().save(QStringLiteral("%1/%2_%3.png").arg(shots).arg(++shotIndex, 2, 10, QLatin1Char('0')).arg(name));
    }

    int outlinerRows() { return eval(QStringLiteral("outliner.tree.listView.count")).toInt(); }
    QQuickItem *outlinerRow(int index)
    {
        return qvariant_cast<QQuickItem *>(eval(QStringLiteral("outliner.tree.listView.itemAtIndex(%1)").arg(index)));
    }
};

// spider.obj of the assimp test models with its material and textures, copied
// into `folder`; false when the models are not installed.
inline bool copySpiderModel(const QString &folder)
{
    const QString models = QStringLiteral("/usr/share/assimp/models/OBJ/");
    if (!QFileInfo::exists(models + QStringLiteral("spider.obj")))
        return false;
    for (const QString &f : {QStringLiteral("spider.obj"), QStringLiteral("spider.mtl"), QStringLiteral("SpiderTex.jpg"),
                             QStringLiteral("drkwood2.jpg"), QStringLiteral("engineflare1.jpg")})
        QFile::copy(models + f, folder + QLatin1Char('/') + f);
    return true;
}

inline void MainWindowDriver::startWithSpider(const QString &folder, const QString &shotFolder)
{
    start(shotFolder);
    objects->uiConnector()->newProject(QUrl::fromLocalFile(folder + QStringLiteral("/spider.obj")).toString());
    QTRY_VERIFY2_WITH_TIMEOUT(outlinerRows() > 4, "spider.obj did not open", 20000);
    dismissMessage();
    // The window has the focus, as the program's window has for its user.
    window->requestActivate();
    QVERIFY2(QTest::qWaitForWindowActive(window), "the main window did not get the focus");
    shot(QStringLiteral("opened"));
}

// The main of a flow test: a QApplication (the charts need one), the program's
// style, and a watchdog, since the program's own work can take a while under a
// software renderer.
template <typename Flow> int runFlow(int argc, char **argv, int watchdogMs = 170000)
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    Flow test;
    QTimer::singleShot(watchdogMs, [] { qFatal("%s: watchdog expired", Flow::staticMetaObject.className()); });
    return QTest::qExec(&test, argc, argv);
}
