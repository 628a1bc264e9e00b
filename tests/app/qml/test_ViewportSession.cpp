// The viewport beside the real session objects: it shows the live scene of the
// open session or nothing. A new, opened, failed or closed project empties it;
// actions, undo and redo rebuild what it shows from the scene as it is now.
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

    // Whatever replaces the open project, or tries to, empties the view first; a
    // file that cannot be read leaves the project open.
    void projectChangesEmptyTheView_data()
    {
        QTest::addColumn<ProjectChange>("change");
        QTest::addColumn<bool>("projectOpen");
        QTest::newRow("new project") << ProjectChange(
            [](TestViewportSession *t) { return uiConnector->newProject(t->cubes(3)); }) << true;
        QTest::newRow("failed import") << ProjectChange([](TestViewportSession *t) {
            return !uiConnector->newProject(t->dir.filePath(QStringLiteral("missing.obj")));
        }) << true;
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
