// The viewport beside the real session objects: it shows the live scene of the
// open session or nothing. A new, opened or closed project empties it; a file that
// could not be read hands back what it showed; actions, undo and redo rebuild what
// it shows from the scene as it is now.
#include "app/AppObjects.h"
#include "app/HistoryManager.h"
#include "app/Projects.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/SurfaceFormat.h"
#include "fixtures/AppFixtures.h"
#include "fixtures/PreviewView.h"
#include "scene/Scene.h"
#include "view/C3DNode.h"
#include "view/C3DNodeSubEntity.h"

#include <QApplication>
#include <QJSValue>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

class TestViewportSession;
using ProjectChange = std::function<bool(TestViewportSession *)>;
Q_DECLARE_METATYPE(ProjectChange)

class TestViewportSession : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AppObjects> objects;
    std::unique_ptr<QQuickView> view;

    QQuickItem *root() const { return view->rootObject(); }

    QList<C3DNode *> shown() const
    {
        QList<C3DNode *> all;
        const QJSValue list = root()->property("component").value<QJSValue>();
        const int length = list.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < length; ++i)
            if (auto *n = qobject_cast<C3DNode *>(list.property(quint32(i)).toQObject()))
                all << n;
        return all;
    }

    QString cubes(int count)
    {
        QVector<QVector3D> offsets;
        for (int i = 0; i < count; ++i)
            offsets.append(QVector3D(2.f * i, 0.f, 0.f));
        const QString file = dir.filePath(QStringLiteral("cubes%1.obj").arg(count));
        appfix::writeCubesObj(file, offsets);
        return file;
    }

    // Shows the root node of the open scene and returns the entity.
    C3DNode *showRoot()
    {
        QMetaObject::invokeMethod(root(), "loadNode", Q_ARG(QVariant, 1), Q_ARG(QVariant, QString()),
                                  Q_ARG(QVariant, false), Q_ARG(QVariant, false));
        return shown().size() == 1 ? shown().first() : nullptr;
    }

    // Every sub-entity draws a mesh record of the live scene.
    bool drawsLiveScene(C3DNode *node) const
    {
        if (!node || node->getSubEntities().isEmpty())
            return false;
        for (C3DNodeSubEntity *sub : node->getSubEntities()) {
            TVK_SCENE::Mesh *mesh = sub->getMesh();
            if (!mesh || mesh->scene != currentScene)
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        engine = std::make_unique<QQmlEngine>();
        objects = std::make_unique<AppObjects>(engine->rootContext(), false);
        AppObjects::registerQmlTypes();
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        ViewFixtures::showPreview(*view);
    }

    void cleanupTestCase()
    {
        // Entities made by the last rebuild finish their set-up in the event loop;
        // the view hands its scene to the render thread when it goes.
        uiConnector->closeProject();
        QTest::qWait(200);
        view.reset();
        objects.reset();
        engine.reset();
    }

    // Whatever replaces the open project empties the view first.
    void projectChangesEmptyTheView_data()
    {
        QTest::addColumn<ProjectChange>("change");
        QTest::addColumn<bool>("projectOpen");
        QTest::newRow("new project") << ProjectChange(
            [](TestViewportSession *t) { return uiConnector->newProject(t->cubes(3)); }) << true;
        QTest::newRow("close") << ProjectChange(
            [](TestViewportSession *) { return uiConnector->closeProject(); }) << false;
    }

    void projectChangesEmptyTheView()
    {
        QFETCH(ProjectChange, change);
        QFETCH(bool, projectOpen);
        QVERIFY(uiConnector->newProject(cubes(2)));
        QPointer<C3DNode> old = showRoot();
        QVERIFY(old);
        QCOMPARE(old->getSubEntities().size(), 2);

        QVERIFY(change(this));
        QCOMPARE(objects->projects()->activeSession() != nullptr, projectOpen);
        // Nothing of the previous project stays shown, or answers a click.
        QCOMPARE(shown().size(), 0);
        QVERIFY(!old || !old->isEnabled());
        QTRY_VERIFY(!old);
    }

    // A file that cannot be read leaves the project open, and the view shows it
    // again as it was: the same node or mesh with the same filter and material,
    // seen from where the user had put the camera.
    void failedReadShowsTheViewAgain_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<int>("parts");
        QTest::newRow("root node") << "loadNode" << QVariantList{1, QString(), false, false} << 3;
        QTest::newRow("checked nodes, quality material")
            << "loadNode" << QVariantList{1, QStringLiteral("quality"), false, true} << 1;
        QTest::newRow("one mesh") << "loadMesh" << QVariantList{2, QStringLiteral("wireframe")} << 1;
    }

    void failedReadShowsTheViewAgain()
    {
        QFETCH(QString, call);
        QFETCH(QVariantList, arguments);
        QFETCH(int, parts);
        QVERIFY(uiConnector->newProject(cubes(3)));
        QVERIFY(uiConnector->checkNode(int(currentScene->flattenNodes().at(2)->id)));
        QVariant a[4];
        for (int i = 0; i < arguments.size(); ++i)
            a[i] = arguments.at(i);
        QVERIFY(arguments.size() == 2
                    ? QMetaObject::invokeMethod(root(), qPrintable(call), Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]))
                    : QMetaObject::invokeMethod(root(), qPrintable(call), Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]),
                                                Q_ARG(QVariant, a[2]), Q_ARG(QVariant, a[3])));
        QCOMPARE(shown().size(), 1);
        QPointer<C3DNode> before = shown().first();
        QCOMPARE(before->getSubEntities().size(), parts);
        QObject *camera = root()->property("camera").value<QObject *>();
        QVERIFY(camera);
        const QVector3D position(12.f, -30.f, 7.f), centre(1.f, 2.f, 0.5f), up(0.f, 0.3f, 1.f);
        camera->setProperty("position", position);
        camera->setProperty("viewCenter", centre);
        camera->setProperty("upVector", up);

        QVERIFY(!uiConnector->newProject(dir.filePath(QStringLiteral("missing.obj"))));
        QVERIFY(objects->projects()->activeSession());
        QCOMPARE(shown().size(), 1);
        C3DNode *after = shown().first();
        QVERIFY(after != before);
        QCOMPARE(after->getNodeId(), before ? before->getNodeId() : -1);
        QCOMPARE(after->getMeshId(), before ? before->getMeshId() : -1);
        QCOMPARE(after->getJustSelected(), arguments.size() > 2 && arguments.at(2).toBool() ? 1 : 0);
        QCOMPARE(after->getJustChecked(), arguments.size() > 3 && arguments.at(3).toBool() ? 1 : 0);
        QCOMPARE(after->getMaterialType(),
                 arguments.at(1).toString().isEmpty() ? QStringLiteral("phong") : arguments.at(1).toString());
        QCOMPARE(after->getSubEntities().size(), parts);
        QVERIFY(drawsLiveScene(after));
        QCOMPARE(camera->property("position").value<QVector3D>(), position);
        QCOMPARE(camera->property("viewCenter").value<QVector3D>(), centre);
        QCOMPARE(camera->property("upVector").value<QVector3D>(), up);
        // The entity that was set aside is gone, not kept beside the new one.
        QTRY_VERIFY(!before);
    }

    void undoAndRedoFollowTheLiveScene()
    {
        QVERIFY(uiConnector->newProject(cubes(2)));
        QVERIFY(uiConnector->checkNode(1));
        QVERIFY(uiConnector->soInvertFaces());
        C3DNode *node = showRoot();
        QVERIFY(drawsLiveScene(node));

        QVERIFY(historyManager->undo());
        QCOMPARE(shown().size(), 1);
        QCOMPARE(shown().first(), node);
        QVERIFY(drawsLiveScene(node));
        QCOMPARE(node->getNodeId(), 1);

        QVERIFY(historyManager->redo());
        // The copy made live by the undo is gone once the redo has replaced it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(drawsLiveScene(node));
        QVERIFY(QMetaObject::invokeMethod(root(), "setMaterial", Q_ARG(QVariant, QStringLiteral("quality"))));
        for (C3DNodeSubEntity *sub : node->getSubEntities())
            QCOMPARE(sub->getMaterialName(), QStringLiteral("quality"));
        QVERIFY(QMetaObject::invokeMethod(root(), "setMaterial", Q_ARG(QVariant, QStringLiteral("phong"))));
    }

    void actionsRebuildTheView()
    {
        // A deleted node's mesh is no longer drawn once the action has finished.
        QVERIFY(uiConnector->newProject(cubes(3)));
        C3DNode *node = showRoot();
        QVERIFY(node);
        QCOMPARE(node->getSubEntities().size(), 3);
        const int victim = int(currentScene->flattenNodes().at(1)->id);
        QVERIFY(uiConnector->deleteNode(victim));
        QCOMPARE(shown().size(), 1);
        QCOMPARE(node->getSubEntities().size(), 2);
        QVERIFY(drawsLiveScene(node));
        for (C3DNodeSubEntity *sub : node->getSubEntities())
            QVERIFY(sub->getNodeId() != victim);
    }
};

int main(int argc, char **argv)
{
    QSurfaceFormat::setDefaultFormat(Q3DS::surfaceFormat());
    QApplication app(argc, argv);
    TestViewportSession test;
    QTimer::singleShot(110000, [] { qFatal("viewport session: watchdog expired"); });
    return QTest::qExec(&test, argc, argv);
}

#include "test_ViewportSession.moc"
