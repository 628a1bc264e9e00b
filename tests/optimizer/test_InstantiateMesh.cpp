/*
 * Tests the InstantiateMesh worker on scenes where each member mesh of one duplicate group is
 * drawn by its own node. Each test runs process() on a group index. It then checks which member
 * meshes were swapped for the group's first mesh (replacedIds) and which were left alone
 * (keptIds). It also checks the signals emitted and that every node still draws the same
 * world-space points. The Fixture builds every scene in a fixed order: meshes, then one node per
 * mesh, then finish, then the single DDItem group.
 */
#include "fixtures/OptimizerFixtures.h"
#include "optimizer/workers/InstantiateMesh.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QSignalSpy>
#include <QtTest>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {
// Returns a copy of g with every vertex mapped by m; g is taken by value, so the caller's geometry
// is left untouched.
optfix::Geometry transformed(optfix::Geometry g, const QMatrix4x4 &m)
{
    for (QVector3D &v : g.vertices)
        v = m.map(v);
    return g;
}

// World-space positions of what the node draws.
QVector<QVector3D> drawn(Node *node)
{
    // Reads only the node's first mesh, so the node must have at least one; comparing these points
    // before and after catches a change in either the mesh data or the node transform.
    const QMatrix4x4 w = TVK_SCENE::NodeManager::worldTransform(node, true);
    QVector<QVector3D> out;
    for (const QVector3D &v : node->meshes.first()->vertices)
        out.append(w.map(v));
    return out;
}

// Compares point by point in order with a 1e-3 tolerance, so lists of different length, or the
// same points in another order, count as different.
bool near(const QVector<QVector3D> &a, const QVector<QVector3D> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if ((a[i] - b[i]).length() > 1e-3f)
            return false;
    return true;
}

struct Fixture
{
    Scene scene;
    QVector<uint32_t> meshIds;
    QVector<uint32_t> nodeIds;

    // A reference box and copies of it; `shapes` are the member geometries.
    explicit Fixture(const QVector<optfix::Geometry> &shapes)
    {
        optfix::initScene(scene);
        for (const auto &g : shapes)
            meshIds.append(optfix::addMesh(scene, g));
        // Every node gets a non-identity transform, so an instancing step that ignored the node's
        // own transform would show up as moved points.
        QMatrix4x4 lift;
        lift.translate(0, 0, 3);
        for (uint32_t id : meshIds)
            nodeIds.append(optfix::addNode(scene, 1, {id}, QString(), lift));
        optfix::finish(scene);
        // The counts set here are shared by all members, so a member that matches the counts but
        // not the shape must be rejected by some other check.
        DDItem group;
        group.vertices = 8;
        group.faces = 12;
        // Members are listed in mesh order; the tests treat the first id as the reference that the
        // others are replaced by.
        for (uint32_t id : meshIds)
            group.meshIds.append(int(id));
        // This is the only group, so index 0 is valid and index 1 is out of range.
        scene.duplicateGroups.append(group);
    }
};
} // namespace

class TestInstantiateMesh : public QObject
{
    Q_OBJECT
private slots:
    void copiesBecomeInstancesWithoutMoving();
    void indexOutOfRange();
    void missingMemberIsSkipped();
    void unlikeMemberIsNotInstanced();
    void groupListIsOnlyRead();
};

// The box is centred at (2,1,0); one copy is rotated 45° and moved, another shifted by -7 in x.
void TestInstantiateMesh::copiesBecomeInstancesWithoutMoving()
{
    const optfix::Geometry box = optfix::cube(QVector3D(2, 1, 0), 2.f);
    QMatrix4x4 turn;
    turn.translate(5, -3, 1);
    turn.rotate(45.f, QVector3D(0, 0, 1));
    QMatrix4x4 shift;
    shift.translate(-7, 0, 0);
    Fixture f({box, transformed(box, turn), transformed(box, shift)});

    QVector<QVector<QVector3D>> before;
    for (uint32_t id : f.nodeIds)
        before.append(drawn(f.scene.getNode(int(id))));

    InstantiateMesh worker(&f.scene, 0);
    QSignalSpy finished(&worker, &InstantiateMesh::finished);
    QSignalSpy perMesh(&worker, &InstantiateMesh::finishedMesh);
    QSignalSpy perGroup(&worker, &InstantiateMesh::finishedIndex);
    QVERIFY(worker.process());
    // Both copies are replaced, in list order; finishedMesh fires once per replaced mesh and
    // finishedIndex carries the group index 0.
    QCOMPARE(worker.replacedIds, (QVector<int>{int(f.meshIds[1]), int(f.meshIds[2])}));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(perMesh.count(), 2);
    QCOMPARE(perGroup.first().first().toInt(), 0);

    Mesh *reference = f.scene.getMesh(int(f.meshIds[0]));
    // The reference mesh is recentred from (2,1,0) to the origin, so the node transforms must
    // absorb that offset for the points checked below to stay put.
    QCOMPARE(TVK_SCENE::MeshManager::boundingBox(*reference).center, QVector3D(0, 0, 0));
    QCOMPARE(reference->nodes.size(), 3);
    for (int i = 0; i < f.nodeIds.size(); ++i) {
        Node *node = f.scene.getNode(int(f.nodeIds[i]));
        QCOMPARE(node->meshes.size(), 1);
        QCOMPARE(node->meshes.first(), reference);
        QVERIFY2(near(drawn(node), before[i]), qPrintable(QString("node %1 moved").arg(i)));
    }
    // A replaced mesh is left with no nodes drawing it.
    QVERIFY(f.scene.getMesh(int(f.meshIds[1]))->nodes.isEmpty());
}

void TestInstantiateMesh::indexOutOfRange()
{
    Fixture f({optfix::cube(), optfix::cube(QVector3D(3, 0, 0))});
    InstantiateMesh worker(&f.scene, 1);
    QSignalSpy finished(&worker, &InstantiateMesh::finished);
    // Expected messages must be registered before process() runs and must match its text exactly,
    // including its spelling.
    QTest::ignoreMessage(QtDebugMsg, "PHASE 1");
    QTest::ignoreMessage(QtDebugMsg, "PHASE 2");
    QTest::ignoreMessage(QtDebugMsg, "InstantiateMesh::process() error in instansiate, current duplicate size is: 1 "
                                     "but you request index: 1");
    // Even on failure the worker emits finished once and replaces nothing.
    QVERIFY(!worker.process());
    QCOMPARE(finished.count(), 1);
    QVERIFY(worker.replacedIds.isEmpty());
}

void TestInstantiateMesh::missingMemberIsSkipped()
{
    Fixture f({optfix::cube(), optfix::cube(QVector3D(3, 0, 0))});
    // The unknown id 999 sits between the reference and the real copy, so the loop has to continue
    // past it.
    f.scene.duplicateGroups[0].meshIds.insert(1, 999);
    InstantiateMesh worker(&f.scene, 0);
    QTest::ignoreMessage(QtDebugMsg, "InstantiateMesh::process() cannot find mesh by id: 999");
    QVERIFY(worker.process());
    QCOMPARE(worker.replacedIds, QVector<int>{int(f.meshIds[1])});
    QVERIFY(worker.keptIds.isEmpty()); // a missing mesh is not one that was kept
}

void TestInstantiateMesh::unlikeMemberIsNotInstanced()
{
    // Same counts, different shape: a box stretched along x.
    QMatrix4x4 stretch;
    // Stretching by 3 along x keeps the vertex and face counts but changes the shape.
    stretch.scale(3.f, 1.f, 1.f);
    Fixture f({optfix::cube(), transformed(optfix::cube(), stretch)});
    // The node pointer is taken before process(), so the check below relies on the node object
    // staying at the same address.
    const Node *member = f.scene.getNode(int(f.nodeIds[1]));
    const QVector<QVector3D> before = drawn(f.scene.getNode(int(f.nodeIds[1])));
    InstantiateMesh worker(&f.scene, 0);
    QVERIFY(worker.process());
    QVERIFY(worker.replacedIds.isEmpty());
    QCOMPARE(worker.keptIds, QVector<int>{int(f.meshIds[1])});
    QCOMPARE(member->meshes.first()->id, f.meshIds[1]);
    QVERIFY(near(drawn(f.scene.getNode(int(f.nodeIds[1]))), before));
}

void TestInstantiateMesh::groupListIsOnlyRead()
{
    // Workers of other groups read the list at the same time: a worker must not
    // detach a list that is shared with a copy.
    QMatrix4x4 shift;
    shift.translate(4, 0, 0);
    Fixture f({optfix::cube(), transformed(optfix::cube(), shift)});
    const QVector<DDItem> copy = f.scene.duplicateGroups;
    InstantiateMesh worker(&f.scene, 0);
    QVERIFY(worker.process());
    QCOMPARE(worker.replacedIds, QVector<int>{int(f.meshIds[1])});
    // Any non-const access to the scene's list would detach it from this copy, so shared data
    // afterwards proves the worker only read it.
    QVERIFY(f.scene.duplicateGroups.isSharedWith(copy));
}

// Builds a QCoreApplication without GUI; the moc include is needed because the Q_OBJECT test class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestInstantiateMesh)
#include "test_InstantiateMesh.moc"
