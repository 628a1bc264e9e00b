// The whole program behind its interface: the real context objects and Main.qml,
// driven the way a user drives them (clicks on rows, tabs, tools and message
// buttons; the file dialogs' accepted paths handed to the same slots), with a
// screenshot of every step written to ORV_SCREENSHOT_DIR.
#include "app/AppObjects.h"
#include "app/HistoryManager.h"
#include "app/UIConnector.h"
#include "core/ProgressBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {
const char *kFind = R"JS(
(function(root, pred) {
    function walk(o) {
        if (!o) return null
        if (pred(o)) return o
        var k = o.children
        if (k) for (var i = 0; i < k.length; ++i) { var r = walk(k[i]); if (r) return r }
        return null
    }
    return walk(root)
})
)JS";
} // namespace

class MainWindowFlow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AppObjects> objects;
    QObject *root = nullptr;
    QQuickWindow *window = nullptr;
    QTemporaryDir work;
    QString shots;
    int shotIndex = 0;
    bool progressShot = false;

    QVariant eval(const QString &js)
    {
        QQmlExpression expr(engine->rootContext(), window, js);
        const QVariant v = expr.evaluate();
        if (expr.hasError())
            qWarning() << expr.error().toString();
        return v;
    }
    // The visible item whose text is `text` under the item named by `scope`.
    QQuickItem *itemWithText(const QString &scope, const QString &text)
    {
        const QString js = QString::fromLatin1(kFind) + QStringLiteral("(%1, function(o) { return o.text === \"%2\" && o.visible })")
                                                        .arg(scope, text);
        return qvariant_cast<QQuickItem *>(eval(js));
    }
    void click(QQuickItem *item, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QVERIFY(item);
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, mods, c.toPoint());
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
    void pressMessageButton(const QString &label)
    {
        QVERIFY(eval(QStringLiteral("message.visible")).toBool());
        click(itemWithText(QStringLiteral("message"), label));
        QTRY_VERIFY(!eval(QStringLiteral("message.visible")).toBool());
    }
    int outlinerRows() { return eval(QStringLiteral("outliner.tree.listView.count")).toInt(); }

private slots:
    void initTestCase()
    {
        shots = qEnvironmentVariable("ORV_SCREENSHOT_DIR", QDir::tempPath() + QLatin1String("/orvantile-flow"));
        QDir().mkpath(shots);
        for (const QString &f : QDir(shots).entryList({QStringLiteral("*.png")}))
            QFile::remove(shots + QLatin1Char('/') + f);
        const QString models = QStringLiteral("/usr/share/assimp/models/OBJ/");
        if (!QFileInfo::exists(models + QStringLiteral("spider.obj")))
            QSKIP("the assimp test models are not installed");
        for (const QString &f : {QStringLiteral("spider.obj"), QStringLiteral("spider.mtl"), QStringLiteral("SpiderTex.jpg"),
                                 QStringLiteral("drkwood2.jpg"), QStringLiteral("engineflare1.jpg")})
            QFile::copy(models + f, work.filePath(f));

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

        // One picture of the progress dialog while a model loads.
        connect(objects->progressBar(), &ProgressBar::show, this, [this](QString, float p) {
            if (!progressShot && p > 0.2f && p < 0.95f) {
                progressShot = true;
                QCoreApplication::processEvents();
                window->grabWindow().save(shots + QStringLiteral("/02_progress.png"));
            }
        });
        shot(QStringLiteral("empty"));
        ++shotIndex;
    }

    void importDialogOpens()
    {
        click(itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Import File")));
        QTRY_VERIFY(eval(QStringLiteral("topToolbar.importDialog.visible")).toBool());
        QCOMPARE(eval(QStringLiteral("topToolbar.importDialog.title")).toString(), QStringLiteral("Choose a file"));
        QTest::qWait(500);
        // The dialog is the platform's file dialog, a window of its own.
        ++shotIndex;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->grab().save(QStringLiteral("%1/%2_import_dialog.png").arg(shots).arg(shotIndex, 2, 10, QLatin1Char('0')));
        eval(QStringLiteral("topToolbar.importDialog.close()"));
        QTRY_VERIFY(!eval(QStringLiteral("topToolbar.importDialog.visible")).toBool());
    }

    void openModel()
    {
        objects->uiConnector()->newProject(QUrl::fromLocalFile(work.filePath(QStringLiteral("spider.obj"))).toString());
        QTRY_VERIFY_WITH_TIMEOUT(outlinerRows() > 1, 20000);
        QVERIFY(!eval(QStringLiteral("topToolbar.noProject")).toBool());
        QVERIFY(progressShot);
        if (eval(QStringLiteral("message.visible")).toBool())
            pressMessageButton(eval(QStringLiteral("message.btn1Label")).toString());
        shot(QStringLiteral("opened"));
    }

    void pickNodeAndSeeAttributes()
    {
        auto *row = qvariant_cast<QQuickItem *>(eval(QStringLiteral("outliner.tree.listView.itemAtIndex(1)")));
        QVERIFY(row);
        click(row);
        QTRY_VERIFY(eval(QStringLiteral("sceneOptimizer.nodeSelectionSize")).toInt() == 1);
        QVERIFY(!eval(QStringLiteral("rightPanel.attributes.idValue")).toString().isEmpty());
        QVERIFY(itemWithText(QStringLiteral("rightPanel.attributes"), QStringLiteral("NODE ID:")));
        shot(QStringLiteral("node_attributes"));
    }

    void previewInViewport()
    {
        // The camera icon of the root row shows the whole model.
        auto *camera = qvariant_cast<QQuickItem *>(eval(QString::fromLatin1(kFind) + QStringLiteral(
            "(outliner.tree.listView.itemAtIndex(0), function(o) { return o.source !== undefined && String(o.source).indexOf('tree_camera') !== -1 })")));
        click(camera);
        QTest::qWait(1500);
        const QImage image = window->grabWindow();
        shot(QStringLiteral("viewport_model"));
        // Something other than the light background and the grid sits in the middle of the view.
        const QPointF centre = qvariant_cast<QQuickItem *>(eval(QStringLiteral("modelPreviewer")))->mapToScene(
            QPointF(qvariant_cast<QQuickItem *>(eval(QStringLiteral("modelPreviewer")))->width() / 2,
                    qvariant_cast<QQuickItem *>(eval(QStringLiteral("modelPreviewer")))->height() / 2));
        int dark = 0;
        for (int dy = -60; dy <= 60; dy += 6)
            for (int dx = -60; dx <= 60; dx += 6)
                if (qGray(image.pixel(int(centre.x()) + dx, int(centre.y()) + dy)) < 180)
                    ++dark;
        QVERIFY2(dark > 10, qPrintable(QString::number(dark)));
    }

    void undockOutliner()
    {
        auto *outlinerWindow = qvariant_cast<QQuickWindow *>(root->property("outlinerWindow"));
        QVERIFY(outlinerWindow);
        auto *undock = qvariant_cast<QQuickItem *>(eval(QString::fromLatin1(kFind) + QStringLiteral(
            "(outliner, function(o) { return o.source !== undefined && String(o.source).indexOf('icon_undock') !== -1 })")));
        click(undock);
        QTRY_VERIFY(outlinerWindow->isVisible());
        QCOMPARE(outlinerWindow->modality(), Qt::NonModal);
        QTRY_COMPARE(eval(QStringLiteral("outliner.parent.width")).toInt(), 300);
        const QImage picture = outlinerWindow->grabWindow();
        picture.save(QStringLiteral("%1/%2_undocked_outliner.png").arg(shots).arg(++shotIndex, 2, 10, QLatin1Char('0')));
        outlinerWindow->close();
        QTRY_COMPARE(eval(QStringLiteral("outliner.state")).toString(), QStringLiteral("docked"));
        QTRY_VERIFY(!outlinerWindow->isVisible());
        QTRY_VERIFY(eval(QStringLiteral("outliner.tree.listView.count")).toInt() > 1);
    }

    void statistics()
    {
        click(itemWithText(QStringLiteral("rightPanel"), QStringLiteral("STATS")));
        QVERIFY(eval(QStringLiteral("rightPanel.fileInfo.values[1]")).toString().size() > 0);
        shot(QStringLiteral("statistics"));
    }

    void runToolWithMessage()
    {
        click(itemWithText(QStringLiteral("sceneOptimizer"), QStringLiteral("INVERT FACES ORIENTATION")));
        QTRY_VERIFY_WITH_TIMEOUT(eval(QStringLiteral("message.visible")).toBool(), 20000);
        shot(QStringLiteral("tool_message"));
        pressMessageButton(eval(QStringLiteral("message.btn1Label")).toString());
        click(itemWithText(QStringLiteral("rightPanel"), QStringLiteral("HISTORY")));
        QTRY_COMPARE(eval(QStringLiteral("rightPanel.history.listView.count")).toInt(), 2);
        shot(QStringLiteral("history_after_tool"));
    }

    void undo()
    {
        QCOMPARE(objects->historyManager()->currentIndex(), 1);
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(objects->historyManager()->currentIndex(), 0);
        // The current record's row shows neither of its buttons; the other row both.
        const QString restoreShown = QStringLiteral(
            "Array.prototype.filter.call(rightPanel.history.listView.itemAtIndex(%1).children, function(c) { return c.source !== undefined && c.visible }).length");
        QTRY_COMPARE(eval(restoreShown.arg(0)).toInt(), 0);
        QCOMPARE(eval(restoreShown.arg(1)).toInt(), 2);
        shot(QStringLiteral("after_undo"));
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(objects->historyManager()->currentIndex(), 1);
    }

    void saveAndReopen()
    {
        const QString project = work.filePath(QStringLiteral("spider.cbt"));
        objects->uiConnector()->saveProject(QUrl::fromLocalFile(project).toString());
        QTRY_VERIFY_WITH_TIMEOUT(messageShows(QStringLiteral("Project saved successfully.")), 20000);
        shot(QStringLiteral("saved"));
        pressMessageButton(QStringLiteral("OK"));
        QVERIFY(QFileInfo(project).size() > 0);

        click(itemWithText(QStringLiteral("topToolbar"), QStringLiteral("Close Project")));
        QTRY_COMPARE(outlinerRows(), 0);
        QVERIFY(eval(QStringLiteral("topToolbar.noProject")).toBool());
        shot(QStringLiteral("closed"));

        objects->uiConnector()->openProject(QUrl::fromLocalFile(project).toString());
        QTRY_VERIFY_WITH_TIMEOUT(outlinerRows() > 1, 20000);
        if (eval(QStringLiteral("message.visible")).toBool())
            pressMessageButton(eval(QStringLiteral("message.btn1Label")).toString());
        QVERIFY(eval(QStringLiteral("topToolbar.projectName")).toString().contains(QStringLiteral(".cbt")));
        shot(QStringLiteral("reopened"));
    }

    void exportObj()
    {
        const QString out = work.filePath(QStringLiteral("export/spider_out.obj"));
        QDir().mkpath(work.filePath(QStringLiteral("export")));
        objects->uiConnector()->exportFile(QUrl::fromLocalFile(out).toString());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0, 20000);
        QTest::qWait(300);
        shot(QStringLiteral("exported"));
        if (eval(QStringLiteral("message.visible")).toBool())
            pressMessageButton(eval(QStringLiteral("message.btn1Label")).toString());
    }

    void cleanupTestCase()
    {
        if (window)
            window->close();
        delete root;
        root = nullptr;
        objects.reset();
        engine.reset();
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    MainWindowFlow test;
    // The program's own work can take a while under a software renderer.
    QTimer::singleShot(170000, [] { qFatal("main window flow: watchdog expired"); });
    return QTest::qExec(&test, argc, argv);
}

#include "test_MainWindowFlow.moc"
