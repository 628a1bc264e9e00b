// The fixed workflow: its chain over a whole scene, where it stops, and the
// selection it leaves behind.

#include "app/WorkFlow.h"
#include "core/Globals.h"
#include "fixtures/OptimizerFixtures.h"
#include "scene/Scene.h"

#include <QtTest>

using TVK_SCENE::Scene;

class TestWorkFlow : public QObject
{
    Q_OBJECT

private slots:
    void sceneWithoutMeshesStopsAtTheFirstStep()
    {
        Scene scene;
        optfix::initScene(scene);
        optfix::addNode(scene, 1, {});
        optfix::finish(scene);
        scene.selectedNodeIds = {2};
        WorkFlow flow(&scene);
        QString error = QStringLiteral("earlier: ");
        QVERIFY(!flow.run(error));
        QVERIFY(error.startsWith(QStringLiteral("earlier: ")));
        QVERIFY(error.size() > 9);
        QCOMPARE(scene.selectedNodeIds, QSet<int>{1});
    }

    void wholeChainInstancesCopies()
    {
        Scene scene;
        optfix::initScene(scene);
        QVector<uint32_t> meshes;
        for (int i = 0; i < 3; ++i) {
            optfix::Geometry g = optfix::unweldedCube(QVector3D(3.f * i, 0, 0));
            meshes.append(optfix::addMesh(scene, g, QStringLiteral("box")));
        }
        const uint32_t group = optfix::addNode(scene, 1, {});
        const uint32_t wrapper = optfix::addNode(scene, group, {});
        for (uint32_t id : meshes)
            optfix::addNode(scene, wrapper, {id});
        optfix::addNode(scene, 1, {}); // empty: cleaned away
        optfix::finish(scene);

        WorkFlow flow(&scene);
        QString error;
        QVERIFY2(flow.run(error), qPrintable(error));
        QCOMPARE(scene.selectedNodeIds, QSet<int>{1});
        QCOMPARE(scene.meshes.size(), 1); // three welded copies, one kept
        const TVK_SCENE::Mesh &kept = scene.meshes.first();
        QCOMPARE(kept.vertexCount, 8u);
        QCOMPARE(kept.nodes.size(), 3);
        QVERIFY(kept.normalCount > 0);
        QCOMPARE(scene.meshCount, 1u);
        QVERIFY(scene.duplicateGroups.isEmpty());
    }
};

QTEST_MAIN(TestWorkFlow)
#include "test_WorkFlow.moc"
