// Duplicate grouping and instancing on the scene: the grouping rules (counts,
// volume tolerance, thresholds), sorting and clean-up, and the scene edits of
// deletion and instancing, including groups that share a mesh.

#include "fixtures/OptimizerFixtures.h"
#include "optimizer/DuplicateGroups.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QtTest>

using DuplicateGroups::Candidate;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;
using optfix::moved;
using optfix::treeOf;

// Registers QVector<Candidate> with Qt's meta-type system, which QTest::addColumn and QFETCH need
// before they can carry a candidate list as a data column.
Q_DECLARE_METATYPE(QVector<Candidate>)

namespace {

// Keeps only each group's meshIds, in group order, so a QCOMPARE checks who sits in which group
// without also comparing the counts or the volume.
QVector<QVector<int>> members(const QVector<DDItem> &groups)
{
    QVector<QVector<int>> out;
    for (const DDItem &g : groups)
        out.append(g.meshIds);
    return out;
}

// Builds a Candidate from an id and its vertex and face counts; the volume is -1 unless given, and
// the last field is an empty QString.
Candidate counted(int id, int vertices, int faces, float volume = -1.f)
{
    return {id, vertices, faces, volume, QString()};
}

// Cubes 1..n at different places, each on its own node under the root.
void cubeScene(Scene &scene, int n)
{
    // initScene must come before any mesh or node is added, and finish after the last one. The
    // mesh ids are collected first, and then each mesh gets its own node under node 1. Mesh i is
    // shifted 3 units along x, so the cubes never overlap.
    optfix::initScene(scene);
    QVector<uint32_t> ids;
    for (int i = 0; i < n; ++i)
        ids.append(optfix::addMesh(scene, moved(optfix::cube(), QVector3D(3.f * i, 0, 0))));
    for (uint32_t id : ids)
        optfix::addNode(scene, 1, {id});
    optfix::finish(scene);
}

// Every node shows meshes that exist in the scene.
bool nodesShowLiveMeshes(Scene &scene)
{
    // A mesh pointer passes only if it is not null and is the very object getMesh returns for its
    // id. A node that still holds a removed mesh, or a different object under a live id, makes
    // this false.
    for (Node *n : scene.flattenNodes())
        for (Mesh *m : n->meshes)
            if (!m || !scene.getMesh(int(m->id)) || scene.getMesh(int(m->id)) != m)
                return false;
    return true;
}

} // namespace

// Each test builds its own Scene, so no state carries over between slots or data rows.
class TestDuplicateGroups : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data()
    {
        QTest::addColumn<QVector<Candidate>>("list");
        QTest::addColumn<int>("minVertices");
        QTest::addColumn<bool>("byVolume");
        QTest::addColumn<float>("threshold");
        QTest::addColumn<QVector<QVector<int>>>("expected");

        // Meshes 1, 3 and 4 share 8 vertices and 12 faces, while mesh 2 has 24 vertices. That
        // gives one group of three and a group of one.
        const QVector<Candidate> threeAndOne{counted(1, 8, 12), counted(2, 24, 12), counted(3, 8, 12),
                                             counted(4, 8, 12)};
        QTest::newRow("by counts") << threeAndOne << 0 << false << 0.f
                                   << QVector<QVector<int>>{{1, 3, 4}, {2}};
        // With minVertices 9 the three 8-vertex meshes form no group at all. Only mesh 2, with 24
        // vertices, is left, as a group of its own.
        QTest::newRow("vertex threshold skips small meshes")
            << threeAndOne << 9 << false << 0.f << QVector<QVector<int>>{{2}};
        // Grouping by counts needs both counts to match: 8 vertices with 12 faces and 8 vertices
        // with 10 faces stay apart.
        QTest::newRow("equal vertices, other faces")
            << QVector<Candidate>{counted(1, 8, 12), counted(2, 8, 10)} << 0 << false << 0.f
            << QVector<QVector<int>>{{1}, {2}};
        // t = 0.1: the tolerance is the joining mesh's own volume times t.
        QTest::newRow("volume tolerance")
            << QVector<Candidate>{counted(1, 8, 12, 100.f), counted(2, 8, 12, 109.f), counted(3, 8, 12, 111.f),
                                  counted(4, 8, 12, 112.f)}
            << 0 << true << 1.f << QVector<QVector<int>>{{1, 2, 3}, {4}};
        // Equal volumes of 0 are not enough: zero-volume meshes each stay in a group of their own.
        QTest::newRow("zero volumes never join")
            << QVector<Candidate>{counted(1, 8, 12, 0.f), counted(2, 8, 12, 0.f)} << 0 << true << 1.f
            << QVector<QVector<int>>{{1}, {2}};
        // Using the tenth stated above: 118 against founder 100 differs by 18, more than 11.8, so
        // mesh 2 founds its own group. Mesh 3 (109) is 9 from 100 and 9 from 118, and both are
        // within 10.9. It therefore joins both groups and founds none.
        QTest::newRow("a mesh within reach of two founders joins both")
            << QVector<Candidate>{counted(1, 8, 12, 100.f), counted(2, 8, 12, 118.f), counted(3, 8, 12, 109.f)}
            << 0 << true << 1.f << QVector<QVector<int>>{{1, 3}, {2, 3}};
        // Matching volumes do not override the count rule: 8 and 9 vertices still split the
        // meshes.
        QTest::newRow("volume groups still need equal counts")
            << QVector<Candidate>{counted(1, 8, 12, 100.f), counted(2, 9, 12, 100.f)} << 0 << true << 1.f
            << QVector<QVector<int>>{{1}, {2}};
        // A NaN volume compares unequal to everything, and these meshes are not grouped even with
        // each other.
        QTest::newRow("unknown volumes stay alone")
            << QVector<Candidate>{counted(1, 8, 12, qQNaN()), counted(2, 8, 12, qQNaN())} << 0 << true << 1.f
            << QVector<QVector<int>>{{1}, {2}};
    }

    // Runs DuplicateGroups::group on one data row. The callback records every candidate the
    // grouping reports while it works.
    void grouping()
    {
        QFETCH(QVector<Candidate>, list);
        QFETCH(int, minVertices);
        QFETCH(bool, byVolume);
        QFETCH(float, threshold);
        QFETCH(QVector<QVector<int>>, expected);
        QVector<int> visited;
        const QVector<DDItem> groups =
            DuplicateGroups::group(list, minVertices, byVolume, threshold, [&](int o) { visited.append(o); });
        QCOMPARE(members(groups), expected);
        // The callback must fire exactly once per candidate, whatever the grouping decides.
        QCOMPARE(visited.size(), list.size());
        // A group carries its founder's volume (0 without volumes).
        if (byVolume && !groups.isEmpty() && !std::isnan(list.first().volume))
            QCOMPARE(groups.first().volume, list.first().volume);
        if (!byVolume)
            for (const DDItem &g : groups)
                QCOMPARE(g.volume, 0.f);
    }

    void sortingAndCleanUp()
    {
        // The fields are vertices, faces, volume and member ids. The three groups differ in each
        // sort key, so each key gives a different order.
        QVector<DDItem> groups{{8, 12, 0.f, {1}}, {24, 10, 0.f, {2, 3, 4}}, {16, 30, 0.f, {5, 6}}};
        DuplicateGroups::sort(groups, 3);
        QCOMPARE(members(groups), (QVector<QVector<int>>{{1}, {2, 3, 4}, {5, 6}}));
        // Key 0 orders by member count, largest first: {2, 3, 4} with 3, {5, 6} with 2, then {1}.
        DuplicateGroups::sort(groups, 0);
        QCOMPARE(members(groups), (QVector<QVector<int>>{{2, 3, 4}, {5, 6}, {1}}));
        // Key 1 puts the most vertices first (24). Key 2 below puts the most faces first (30).
        DuplicateGroups::sort(groups, 1);
        QCOMPARE(groups.first().vertices, 24);
        DuplicateGroups::sort(groups, 2);
        QCOMPARE(groups.first().faces, 30);
        // Every group has at least one member, so a minimum of 1 removes nothing. A minimum of 2
        // then drops only {1}, and the survivors keep the face order left by the last sort.
        DuplicateGroups::removeSmall(groups, 1);
        QCOMPARE(groups.size(), 3);
        DuplicateGroups::removeSmall(groups, 2);
        QCOMPARE(members(groups), (QVector<QVector<int>>{{5, 6}, {2, 3, 4}}));
    }

    void disjointKeepsFirstClaim()
    {
        // Earlier groups win: group 0 claims 1, 2 and 3. Group 1 loses 2 and keeps {4}, and group
        // 2 loses both members. The emptied group stays in the list.
        QVector<DDItem> groups{{8, 12, 0.f, {1, 2, 3}}, {8, 12, 0.f, {2, 4}}, {8, 12, 0.f, {3, 2}}};
        DuplicateGroups::makeDisjoint(groups);
        QCOMPARE(members(groups), (QVector<QVector<int>>{{1, 2, 3}, {4}, {}}));
    }

    // Mesh b is shown by two nodes, and both of them sit under an intermediate group node. Mesh a
    // hangs directly under node 1.
    void candidatesOfNodes()
    {
        Scene scene;
        optfix::initScene(scene);
        const uint32_t a = optfix::addMesh(scene, optfix::cube());
        const uint32_t b = optfix::addMesh(scene, optfix::cube());
        const uint32_t c = optfix::addMesh(scene, optfix::grid(2));
        const uint32_t group = optfix::addNode(scene, 1, {});
        optfix::addNode(scene, group, {b});
        optfix::addNode(scene, group, {b, c});
        optfix::addNode(scene, 1, {a});
        optfix::finish(scene);
        auto ids = [&](int nodeId) {
            QVector<int> out;
            for (const Candidate &cand : DuplicateGroups::candidates(scene, nodeId))
                out.append(cand.id);
            return out;
        };
        // Node 0 and node 1 both cover the whole scene. Each mesh appears once, b included, and
        // the order is a, b, c rather than the order in which the nodes show them.
        QCOMPARE(ids(0), (QVector<int>{int(a), int(b), int(c)}));
        QCOMPARE(ids(1), ids(0));
        // A subtree yields only the meshes below it. An unknown node id yields an empty list, not
        // an error.
        QCOMPARE(ids(int(group)), (QVector<int>{int(b), int(c)}));
        QVERIFY(ids(999).isEmpty());
        const Candidate first = DuplicateGroups::candidates(scene, 1).first();
        QCOMPARE(first.vertices, 8);
        QCOMPARE(first.faces, 12);
    }

    // Three unit cubes. The second has a cached volume of 5, so only two volumes are actually
    // computed.
    void volumesComputedOnWorkers()
    {
        Scene scene;
        cubeScene(scene, 3);
        scene.meshes[1].volume = 5.f; // cached values are used as they are
        QVector<Candidate> list = DuplicateGroups::candidates(scene, 1);
        QStringList reported;
        DuplicateGroups::computeVolumes(scene, list, [&](const QString &, int remaining) {
            reported.append(QString::number(remaining));
        });
        // The callback gets the number still remaining after each computed mesh: 1, then 0. The
        // cached mesh produces no report.
        QCOMPARE(reported, (QStringList{"1", "0"}));
        QCOMPARE(list.at(0).volume, 1.f);
        QCOMPARE(list.at(1).volume, 5.f);
        // Computed volumes are written both into the candidate list and back onto the scene's
        // meshes.
        QCOMPARE(scene.meshes.at(2).volume, 1.f);
    }

    void deletionRemovesMeshesEverywhere()
    {
        Scene scene;
        cubeScene(scene, 4);
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}, {8, 12, 0.f, {3, 4}}};
        // Group index 2 and group index -1 are out of range: both calls return false and the scene
        // keeps all 4 meshes.
        QVERIFY(!DuplicateGroups::deleteMeshes(scene, 2, {1}, true));
        QVERIFY(!DuplicateGroups::deleteGroup(scene, -1));
        QCOMPARE(scene.meshes.size(), 4);

        bool clean = false;
        // Deleting mesh 3 through group 0 also removes it from group 1, which shares it. It leaves
        // the scene and meshCount, and the clean flag is reported as true.
        QVERIFY(DuplicateGroups::deleteMeshes(scene, 0, {3}, true, &clean));
        QVERIFY(clean);
        QCOMPARE(scene.meshes.size(), 3);
        QVERIFY(!scene.getMesh(3));
        QCOMPARE(members(scene.duplicateGroups), (QVector<QVector<int>>{{1, 2}, {4}}));
        QCOMPARE(scene.meshCount, 3u);

        // takeOut only drops mesh 2 from the group; the mesh stays in the scene. The unknown id 77
        // does not make the call fail.
        QVERIFY(DuplicateGroups::takeOut(scene, 0, {2, 77}));
        QCOMPARE(members(scene.duplicateGroups), (QVector<QVector<int>>{{1}, {4}}));
        QCOMPARE(scene.meshes.size(), 3);

        // Deleting a group deletes its member meshes from the scene as well as the group entry
        // itself.
        QVERIFY(DuplicateGroups::deleteGroup(scene, 0));
        QCOMPARE(members(scene.duplicateGroups), (QVector<QVector<int>>{{4}}));
        QVERIFY(!scene.getMesh(1));
        QVERIFY(nodesShowLiveMeshes(scene));
    }

    // Five cubes on nodes 2 to 6. Mesh 2 is both a member of group 0 and the first entry of group
    // 1.
    void instancingEveryGroup()
    {
        Scene scene;
        cubeScene(scene, 5);
        // Mesh 2 sits in two groups and is the second group's reference: it must
        // not be both replaced through the first group and kept by the second.
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}, {8, 12, 0.f, {2, 4, 5}}};
        float reported = 0.f;
        const DuplicateGroups::InstancingOutcome outcome =
            DuplicateGroups::instantiateAll(scene, [&](float p) { reported = p; });
        // Replaced: 2 and 3 by 1, then 5 by 4, which makes three. Group 1 falls back to mesh 4
        // once mesh 2 is gone. The progress callback ends at 1, and every instanced group is
        // removed.
        QVERIFY(outcome.cleanRemoval);
        QCOMPARE(outcome.replaced, 3);
        QCOMPARE(outcome.kept, 0);
        QCOMPARE(reported, 1.f);
        QVERIFY(scene.duplicateGroups.isEmpty());
        QVERIFY(nodesShowLiveMeshes(scene));
        QCOMPARE(scene.meshes.size(), 2); // 1 for {1, 2, 3}, 4 for {4, 5}
        QVERIFY(scene.getMesh(1) && scene.getMesh(4));
        QCOMPARE(scene.getMesh(1)->nodes.size(), 3);
        QCOMPARE(scene.meshCount, 2u);
        // Nothing moved: node k still draws its cube at x = 3 (k - 2).
        for (Node *n : scene.flattenNodes()) {
            if (n->meshes.isEmpty())
                continue;
            const QMatrix4x4 w = TVK_SCENE::NodeManager::worldTransform(n, true);
            QVector3D low(1e9f, 1e9f, 1e9f);
            for (const QVector3D &v : n->meshes.first()->vertices) {
                const QVector3D p = w.map(v);
                low = QVector3D(qMin(low.x(), p.x()), qMin(low.y(), p.y()), qMin(low.z(), p.z()));
            }
            QVERIFY2(qAbs(low.x() - 3.f * float(n->id - 2)) < 1e-3f, qPrintable(QString::number(low.x())));
        }
    }

    // Group 0 holds only mesh 4, and mesh 3 is in groups 1 and 2.
    void instancingOneGroup()
    {
        Scene scene;
        cubeScene(scene, 4);
        scene.duplicateGroups = {{8, 12, 0.f, {4}}, {8, 12, 0.f, {1, 2, 3}}, {8, 12, 0.f, {3, 4}}};
        // Group index 3 does not exist, so the call returns false and makes no change.
        QVERIFY(!DuplicateGroups::instantiateGroup(scene, 3));
        DuplicateGroups::InstancingOutcome outcome;
        QVERIFY(DuplicateGroups::instantiateGroup(scene, 1, &outcome));
        QCOMPARE(outcome.replaced, 2);
        QCOMPARE(outcome.kept, 0);
        QCOMPARE(scene.meshes.size(), 2);
        // Instancing group 1 replaces 2 and 3 by 1. The replaced mesh 3 also leaves group 2, which
        // becomes a second {4} beside group 0; the two are not merged.
        QCOMPARE(members(scene.duplicateGroups), (QVector<QVector<int>>{{4}, {4}}));
        QVERIFY(nodesShowLiveMeshes(scene));
        QCOMPARE(scene.meshCount, 2u);
    }

    // Equal counts do not make a copy: a stretched cube cannot be drawn as an
    // instance of a cube. It stays, with its group, and is counted as kept.
    void instancingKeepsMembersThatAreNotCopies_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("every group") << true;
        QTest::newRow("one group") << false;
    }

    // Meshes 1 to 5: a unit cube, a copy at x = 3, a cube scaled by 3 in x and then moved to x =
    // 6, and copies at x = 20 and x = 23.
    void instancingKeepsMembersThatAreNotCopies()
    {
        QFETCH(bool, all);
        Scene scene;
        optfix::initScene(scene);
        QMatrix4x4 stretch;
        stretch.translate(6, 0, 0);
        stretch.scale(3.f, 1.f, 1.f);
        optfix::Geometry stretched = optfix::cube();
        for (QVector3D &v : stretched.vertices)
            v = stretch.map(v);
        const QVector<optfix::Geometry> shapes{optfix::cube(), moved(optfix::cube(), QVector3D(3, 0, 0)), stretched,
                                              moved(optfix::cube(), QVector3D(20, 0, 0)),
                                              moved(optfix::cube(), QVector3D(23, 0, 0))};
        for (const optfix::Geometry &g : shapes)
            optfix::addNode(scene, 1, {optfix::addMesh(scene, g)});
        optfix::finish(scene);
        scene.duplicateGroups = {{8, 12, 0.f, {1, 2, 3}}, {8, 12, 0.f, {4, 5}}};

        DuplicateGroups::InstancingOutcome outcome;
        if (all)
            outcome = DuplicateGroups::instantiateAll(scene);
        else
            QVERIFY(DuplicateGroups::instantiateGroup(scene, 0, &outcome));
        // Group {1, 2, 3} replaces only mesh 2, and the stretched mesh 3 is kept. Group {4, 5}
        // adds one more replacement, but only when every group is instanced.
        QCOMPARE(outcome.replaced, all ? 2 : 1);
        QCOMPARE(outcome.kept, 1);
        // The group with a kept member stays, reduced to its reference and the kept mesh. The
        // fully instanced group {4, 5} disappears.
        const QVector<QVector<int>> left = all ? QVector<QVector<int>>{{1, 3}} : QVector<QVector<int>>{{1, 3}, {4, 5}};
        QCOMPARE(members(scene.duplicateGroups), left);
        QVERIFY(scene.getMesh(3));
        QVERIFY(!scene.getMesh(2));
        QCOMPARE(scene.meshes.size(), all ? 3 : 4);
        QVERIFY(nodesShowLiveMeshes(scene));
    }
    // A mirrored part has its original's counts but is no copy of it: it is
    // kept. With no copy in the group nothing is replaced and no node changes.
    // With a copy the group is instanced, and instancing that replaces anything
    // first gives every mesh of the scene a node of its own, without moving
    // anything on screen: the kept part's node too, and nodes that show no
    // member of any group.
    void replacingACopyIsolatesTheWholeSceneKeptPartIncluded_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<bool>("withCopy");
        QTest::newRow("every group, only a mirrored member") << true << false;
        QTest::newRow("one group, only a mirrored member") << false << false;
        QTest::newRow("every group, a copy and a mirrored member") << true << true;
        QTest::newRow("one group, a copy and a mirrored member") << false << true;
    }

    // The mirrored part is reflected through the plane x = 5. The copy is the part moved by (0, 0,
    // 7), and the original by (0, 4, 0). Nodes A and B share the transform shifted, and each of A,
    // B and C holds two meshes.
    void replacingACopyIsolatesTheWholeSceneKeptPartIncluded()
    {
        QFETCH(bool, all);
        QFETCH(bool, withCopy);
        Scene scene;
        optfix::initScene(scene);
        optfix::Geometry part = optfix::cube();
        part.vertices[6] += QVector3D(0.5f, 0.2f, 0.1f); // no symmetry to hide the mirroring
        optfix::Geometry mirrored = part;
        for (QVector3D &v : mirrored.vertices)
            v.setX(10.f - v.x());
        const uint32_t original = optfix::addMesh(scene, moved(part, QVector3D(0, 4, 0)));
        const uint32_t mirror = optfix::addMesh(scene, mirrored);
        const uint32_t copy = optfix::addMesh(scene, moved(part, QVector3D(0, 0, 7)));
        const uint32_t fillerA = optfix::addMesh(scene, optfix::grid(1));
        const uint32_t fillerB = optfix::addMesh(scene, optfix::grid(2));
        const uint32_t fillerC = optfix::addMesh(scene, optfix::grid(3));
        const uint32_t otherA = optfix::addMesh(scene, optfix::grid(1));
        const uint32_t otherB = optfix::addMesh(scene, optfix::grid(2));
        QMatrix4x4 shifted;
        shifted.translate(1, 2, 3);
        const uint32_t nodeA = optfix::addNode(scene, 1, {fillerA, original}, QStringLiteral("A"), shifted);
        const uint32_t nodeB = optfix::addNode(scene, 1, {mirror, fillerB}, QStringLiteral("B"), shifted);
        optfix::addNode(scene, 1, {fillerC, copy}, QStringLiteral("C"));
        // Outside every group: a node with two meshes and a child.
        const uint32_t mixed = optfix::addNode(scene, 1, {otherA, otherB}, QStringLiteral("mixed"));
        optfix::addNode(scene, mixed, {}, QStringLiteral("below"));
        optfix::finish(scene);
        scene.duplicateGroups = {{8, 12, 0.f, withCopy ? QVector<int>{int(original), int(mirror), int(copy)}
                                                       : QVector<int>{int(original), int(mirror)}}};
        // These snapshots let the case without a copy prove that nothing changed: the whole tree,
        // node B's subtree, the node count and the original's vertices.
        const QStringList before = treeOf(scene);
        const QStringList keptBefore = treeOf(scene, scene.getNode(int(nodeB)));
        const QVector<QVector3D> originalBefore = scene.getMesh(int(original))->vertices;
        const uint32_t nodesBefore = scene.nodeCount;

        DuplicateGroups::InstancingOutcome outcome;
        if (all)
            outcome = DuplicateGroups::instantiateAll(scene);
        else
            QVERIFY(DuplicateGroups::instantiateGroup(scene, 0, &outcome));
        QCOMPARE(outcome.kept, 1);
        QCOMPARE(outcome.replaced, withCopy ? 1 : 0);
        // The copy is removed from the group, while the kept mirrored member stays with its
        // reference.
        QCOMPARE(members(scene.duplicateGroups), (QVector<QVector<int>>{{int(original), int(mirror)}}));
        if (!withCopy) {
            QCOMPARE(treeOf(scene, scene.getNode(int(nodeB))), keptBefore);
            QCOMPARE(treeOf(scene), before);
            QCOMPARE(scene.nodeCount, nodesBefore);
            QCOMPARE(scene.getMesh(int(original))->vertices, originalBefore);
            return;
        }
        // Every mesh shown by a node of its own, without children.
        for (Node *n : scene.flattenNodes()) {
            if (n->meshes.isEmpty())
                continue;
            QCOMPARE(n->meshes.size(), 1);
            QVERIFY(n->children.isEmpty());
        }
        // A and B lose their meshes to two children each, one per mesh, and the children carry no
        // extra transform of their own.
        QCOMPARE(scene.getNode(int(nodeA))->children.size(), 2);
        QCOMPARE(scene.getNode(int(nodeB))->children.size(), 2);
        QVERIFY(scene.getNode(int(nodeA))->meshes.isEmpty());
        QVERIFY(scene.getNode(int(nodeB))->meshes.isEmpty());
        // The kept part is where it was: its own vertices under node B's matrix.
        Mesh *kept = scene.getMesh(int(mirror));
        QVERIFY(kept);
        QCOMPARE(kept->vertices, mirrored.vertices);
        QCOMPARE(kept->nodes.size(), 1);
        // The kept mesh's vertices are untouched. It is placed by its single node's world
        // transform, which must therefore still equal shifted.
        QCOMPARE(TVK_SCENE::NodeManager::worldTransform(kept->nodes.first(), true), shifted);
        QVERIFY(!scene.getMesh(int(copy)));
        // The original is now shown twice: by its own node and in place of the removed copy.
        QCOMPARE(scene.getMesh(int(original))->nodes.size(), 2);
        // The node outside every group: its meshes moved to children of their own.
        Node *node = scene.getNode(int(mixed));
        QVERIFY(node->meshes.isEmpty());
        QStringList children;
        // A child is labelled by its name up to the first underscore, followed by its first mesh
        // id, or - if it has no mesh.
        for (const Node &child : node->children)
            children << child.name.section(QLatin1Char('_'), 0, 0) + QLatin1Char(' ') +
                            (child.meshes.isEmpty() ? QStringLiteral("-") : QString::number(child.meshes.first()->id));
        // The existing child "below" stays first. The new one-mesh children, named with the prefix
        // IS, follow in mesh order.
        QCOMPARE(children, (QStringList{QStringLiteral("below -"), QStringLiteral("IS ") + QString::number(otherA),
                                        QStringLiteral("IS ") + QString::number(otherB)}));
        QVERIFY(nodesShowLiveMeshes(scene));
    }
};

// Runs the slots with a QCoreApplication, with no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestDuplicateGroups)
#include "test_DuplicateGroups.moc"
