// The fixed workflow: its chain over a whole scene, where it stops, and the
// selection it leaves behind.

#include "app/WorkFlow.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/OptimizerFixtures.h"
#include "scene/Scene.h"

#include <QSignalSpy>
#include <QtTest>

using TVK_SCENE::Scene;

class TestWorkFlow : public QObject
{
    Q_OBJECT

private slots:
    // A lone empty node gives the chain nothing to work on, so run fails at its first step. It
    // appends to the error it was given rather than replacing it, and resets the selection to node
    // 1 even on failure.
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
        // The kept prefix is nine characters, so a longer string means a reason was added.
        QVERIFY(error.size() > 9);
        QCOMPARE(scene.selectedNodeIds, QSet<int>{1});
    }

    // Three identical unwelded cubes, placed under a group and a wrapper node, end as one welded
    // mesh shared by three nodes. The empty node is removed and no duplicate groups are left.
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
        // Welding merges the unwelded cube's repeated corners into a cube's eight.
        QCOMPARE(kept.vertexCount, 8u);
        QCOMPARE(kept.nodes.size(), 3);
        QVERIFY(kept.normalCount > 0);
        QCOMPARE(scene.meshCount, 1u);
        QVERIFY(scene.duplicateGroups.isEmpty());
    }

    // The duplicate steps inside the chain report nothing themselves, whether
    // they instance copies or find no duplicates at all: the caller tells the
    // user the outcome of the whole chain.
    void duplicateStepsShowNoMessages_data()
    {
        QTest::addColumn<bool>("copies");
        QTest::newRow("copies instanced") << true;
        QTest::newRow("no duplicates") << false;
    }

    // progressBar points at a local bar only around run, so the spy sees every message the chain
    // itself shows.
    void duplicateStepsShowNoMessages()
    {
        QFETCH(bool, copies);
        Scene scene;
        optfix::initScene(scene);
        const uint32_t a = optfix::addMesh(scene, optfix::unweldedCube());
        // A grid is no copy of the cube, so when copies is false both meshes remain.
        const uint32_t b = optfix::addMesh(scene, copies ? optfix::unweldedCube(QVector3D(3, 0, 0)) : optfix::grid(3));
        optfix::addNode(scene, 1, {a});
        optfix::addNode(scene, 1, {b});
        optfix::finish(scene);

        ProgressBar bar;
        progressBar = &bar;
        QSignalSpy messages(&bar, &ProgressBar::messageShow);
        WorkFlow flow(&scene);
        QString error;
        const bool ok = flow.run(error);
        // Cleared before the checks, since a failing QVERIFY2 returns from the slot while bar is
        // still the global.
        progressBar = nullptr;
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(scene.meshes.size(), copies ? 1 : 2);
        QCOMPARE(messages.count(), 0);
    }
};

QTEST_MAIN(TestWorkFlow)
#include "test_WorkFlow.moc"
