// Node operations: linking, deleting, cleaning, de-instancing, resetting,
// isolating, collapsing, world matrices, boxes, counts and collections.

#include "fixtures/SceneFixtures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

using namespace TVK_SCENE;
using SceneFixtures::addChild;
using SceneFixtures::addCubeMesh;
using SceneFixtures::ids;
using SceneFixtures::link;

namespace {

QVector<uint32_t> childIds(const Node *node)
{
    // Only direct children are listed, in list order, so the tests can check both which siblings
    // are left and their order.
    QVector<uint32_t> out;
    for (const Node &c : node->children)
        out.append(c.id);
    return out;
}

bool fuzzy(const QVector3D &a, const QVector3D &b)
{
    // Euclidean distance under 1e-4, so round-off from rotations does not fail the test, for
    // example cos(90°) not being exactly 0.
    return (a - b).length() < 1e-4f;
}

bool fuzzy(const QMatrix4x4 &a, const QMatrix4x4 &b)
{
    // Each of the 16 entries is compared with an absolute tolerance, so entries that should be
    // zero after a rotation still compare as equal.
    for (int i = 0; i < 16; ++i)
        if (std::abs(a.constData()[i] - b.constData()[i]) > 1e-4f)
            return false;
    return true;
}

QMatrix4x4 translation(float x, float y, float z)
{
    // Starts from the identity, so the result is a pure translation.
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}

QMatrix4x4 rotationZ(float degrees)
{
    // Rotation about +z, counter-clockwise: (1,0,0) maps to (0,1,0) and (0,1,0) maps to (-1,0,0).
    QMatrix4x4 m;
    m.rotate(degrees, 0, 0, 1);
    return m;
}

// World positions of every vertex shown by the node with this id.
QVector<QVector3D> worldVertices(Scene &scene, uint32_t nodeId)
{
    QVector<QVector3D> out;
    Node *n = scene.getNode(int(nodeId));
    // Passing true forces a recompute, so a stale cached world matrix cannot hide a change made by
    // the operation under test.
    const QMatrix4x4 w = worldTransform(n, true);
    // Every mesh in the node's list adds all of its vertices, in list order, so the results from
    // before and after can be compared by index.
    for (const Mesh *m : n->meshes)
        for (const QVector3D &v : m->vertices)
            out.append(w.map(v));
    return out;
}

// root(1) with the given children under it, each with its own cube mesh.
void twoChildrenSharingOneMesh(Scene &scene, uint32_t &c1, uint32_t &c2, uint32_t &meshId)
{
    SceneFixtures::initRoot(scene);
    meshId = addCubeMesh(scene, QStringLiteral("M"));
    c1 = addChild(scene, 1, QStringLiteral("C1"));
    c2 = addChild(scene, 1, QStringLiteral("C2"));
    // Both children link the same mesh id, so the mesh has two users, with C1 added first; the
    // de-instancing test relies on that order.
    link(scene, c1, meshId);
    link(scene, c2, meshId);
}

// Root(1) -> eight groups (ids 2, 5, 8, ...) of two leaves, each leaf with a cube
// of its own; the first leaf (3) also shows the cube of group 5's first leaf (18).
// References, statistics and boxes are up to date.
void buildGroups(Scene &scene)
{
    SceneFixtures::initRoot(scene);
    QVector<uint32_t> meshes;
    // Sixteen cubes are placed 2 apart along x, so each leaf has a box distinct from the others.
    for (int i = 0; i < 16; ++i)
        meshes.append(addCubeMesh(scene, QStringLiteral("cube %1").arg(i), QVector3D(2.f * i, 0.f, 0.f)));
    // addChild hands out ids in order: group g gets 2+3g and its leaves get 3+3g and 4+3g. For
    // example, g=5 gives group 17 with leaves 18 and 19.
    for (int g = 0; g < 8; ++g) {
        const uint32_t group = addChild(scene, 1, QStringLiteral("G%1").arg(g));
        for (int k = 0; k < 2; ++k)
            link(scene, addChild(scene, group, QStringLiteral("L%1.%2").arg(g).arg(k)), meshes.at(2 * g + k));
    }
    // meshes.at(10) is the cube of leaf 18. Linking it to node 3 gives that mesh two users in
    // different groups.
    link(scene, 3, meshes.at(10));
    // Back references, statistics and boxes are refreshed so that the scenes built this way start
    // out identical.
    scene.updateNodeMeshesRefrence(true);
    scene.updateStatistics();
    boundingBox(&scene.root);
}

// Everything a deletion may change, as text: the tree in pre-order, the mesh
// list with its users, the statistics and the counters.
QStringList sceneState(Scene &scene)
{
    QStringList out;
    // A parentId of 0 marks the root, which is the only node allowed to have no parent pointer.
    for (Node *n : scene.flattenNodes()) {
        QString line = QStringLiteral("node %1 %2 parent %3 level %4 box %5 meshes")
                           .arg(n->id)
                           .arg(n->name)
                           .arg(n->parentId)
                           .arg(n->level)
                           .arg(n->boxValid);
        for (const Mesh *m : n->meshes)
            line += QLatin1Char(' ') + QString::number(m->id);
        // This flags a parent pointer whose record has an id other than parentId, so any dangling
        // or shifted pointer left by a deletion shows up in the text.
        if (n->parentId != 0 && (!n->parent || n->parent->id != n->parentId))
            line += QStringLiteral(" stale parent pointer");
        line += QStringLiteral(" counts %1 %2").arg(n->vertexCount).arg(n->faceCount);
        out.append(line);
    }
    // Meshes are listed in storage order, each with its users in the order of its own node list.
    // Differences in order therefore count as differences in state.
    for (const Mesh &m : scene.meshes) {
        QString line = QStringLiteral("mesh %1 %2 vertices %3 nodes").arg(m.id).arg(m.name).arg(m.vertexCount);
        for (const Node *n : m.nodes)
            line += QLatin1Char(' ') + QString::number(n->id);
        out.append(line);
    }
    // The id counters are included too, so two ways of deleting must also agree on the next ids
    // they would hand out.
    out.append(QStringLiteral("statistics %1 %2 %3 %4 %5 %6 counters %7 %8")
                   .arg(scene.nodeCount)
                   .arg(scene.meshCount)
                   .arg(scene.vertexCount)
                   .arg(scene.faceCount)
                   .arg(scene.minMeshVertices)
                   .arg(scene.maxMeshVertices)
                   .arg(scene.nodeIdCounter)
                   .arg(scene.meshIdCounter));
    return out;
}

// A tree written as text: names separated by spaces, a node's children in
// parentheses after it, "*" before the name of a node that shows a mesh.
void buildTree(Scene &scene, const QString &text)
{
    SceneFixtures::initRoot(scene);
    // A stack of parent ids. The last entry is the parent of the next name; "(" pushes and ")"
    // pops.
    QVector<uint32_t> parents{scene.root.id};
    QVector<QPair<uint32_t, QString>> withMesh;
    // This holds the id of the node added most recently, which is the node a following "(" opens.
    uint32_t last = 0;
    QString name;
    // Adds the pending name, if there is one, under the current parent and strips a leading "*".
    // For example, "*A B(C)" adds A under the root with a mesh, then B, pushes B at "(", adds C
    // under B and pops at ")".
    auto flush = [&]() {
        if (name.isEmpty())
            return;
        const bool mesh = name.startsWith(QLatin1Char('*'));
        last = addChild(scene, parents.last(), mesh ? name.mid(1) : name);
        if (mesh)
            withMesh.append({last, name.mid(1)});
        name.clear();
    };
    for (const QChar c : text) {
        if (c == QLatin1Char(' ')) {
            flush();
        } else if (c == QLatin1Char('(')) {
            flush();
            parents.append(last);
        } else if (c == QLatin1Char(')')) {
            flush();
            parents.removeLast();
        } else {
            name += c;
        }
    }
    // The text may end on a name with no space or bracket after it.
    flush();
    // All nodes are created first. Then one cube per starred node is made, named after the node,
    // and the cubes are linked in the same order.
    QVector<uint32_t> meshIds;
    for (const auto &node : qAsConst(withMesh))
        meshIds.append(addCubeMesh(scene, node.second));
    for (int i = 0; i < withMesh.size(); ++i)
        link(scene, withMesh.at(i).first, meshIds.at(i));
    // Back references and statistics are brought up to date, as for a loaded scene.
    scene.updateNodeMeshesRefrence(true);
    scene.updateStatistics();
}

// The tree below `node` in the notation of buildTree.
QString treeText(const Node *node)
{
    QStringList parts;
    for (const Node &c : node->children) {
        // A node is starred whenever it shows any mesh, so treeText reproduces the text given to
        // buildTree when the tree is unchanged.
        QString part = (c.meshes.isEmpty() ? QString() : QStringLiteral("*")) + c.name;
        if (!c.children.isEmpty())
            part += QLatin1Char('(') + treeText(&c) + QLatin1Char(')');
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

// A tree of names for the plain walk below: a node, whether it shows a mesh, its children.
struct PlainNode
{
    QString name;
    bool mesh = false;
    QVector<PlainNode> children;
};

// A random tree (same seed, same tree) with many empty nodes and leaves.
PlainNode randomTree(quint32 seed)
{
    QRandomGenerator random(seed);
    int next = 0;
    std::function<void(PlainNode &, int)> grow = [&](PlainNode &node, int depth) {
        // bounded(n) returns 0..n-1. The root gets up to 11 children, deeper nodes up to 4, and
        // nothing grows below depth 4.
        const int count = depth > 4 ? 0 : random.bounded(depth == 0 ? 12 : 5);
        for (int i = 0; i < count; ++i) {
            PlainNode child;
            // The counter is captured by reference, so names N0, N1, ... are unique across the
            // whole tree in creation order.
            child.name = QStringLiteral("N%1").arg(next++);
            // About one node in four shows a mesh; the rest are empty unless they have children.
            child.mesh = random.bounded(4) == 0;
            // About two nodes in three get children, which makes both empty leaves and groups
            // common.
            if (random.bounded(3) != 0)
                grow(child, depth + 1);
            node.children.append(child);
        }
    };
    PlainNode root;
    grow(root, 0);
    return root;
}

QString plainText(const PlainNode &node)
{
    QStringList parts;
    for (const PlainNode &c : node.children) {
        QString part = (c.mesh ? QStringLiteral("*") : QString()) + c.name;
        if (!c.children.isEmpty())
            part += QLatin1Char('(') + plainText(c) + QLatin1Char(')');
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

// Empty nodes cleaned the plain way: a child is tested before it is cleaned, and
// every deletion starts the walk over the siblings again from the first one.
bool plainClean(PlainNode &node)
{
    bool changed = false;
    for (int i = 0; i < node.children.size(); ++i) {
        PlainNode &c = node.children[i];
        // Only a leaf without a mesh is removed. A group that its own cleaning empties is not
        // tested again in this pass.
        if (c.children.isEmpty() && !c.mesh) {
            node.children.remove(i);
            changed = true;
            // The loop's ++i then brings i to 0, so the siblings are walked again from the first
            // one, and any of them that were emptied earlier are removed now.
            i = -1;
            continue;
        }
        // The child is cleaned after it has been tested. For "*A E1 G(E2 E3) E4 H(I(E5))" this
        // gives "*A H(I)": G is emptied, then removed when deleting E4 restarts the walk, while I,
        // emptied last, stays.
        changed = plainClean(c) || changed;
    }
    return changed;
}

} // namespace

// QtTest runs each private slot as one test, and a slot named with a _data suffix supplies the
// rows for the slot of the same name. Every test builds its own Scene, so no state carries over
// from one test to the next.
class TestNodeOperations : public QObject
{
    Q_OBJECT

private slots:
    void addMeshLinksOnce()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        Node *a = scene.getNode(2);
        Mesh *cube1 = scene.getMesh(1);
        QVERIFY(AddMesh(a, cube1, false));
        // Linking again is expected to succeed without adding a second entry on either side.
        QVERIFY(AddMesh(a, cube1, false));
        QCOMPARE(ids(a->meshes), (QVector<uint32_t>{1}));
        // Node 3 was already a user of cube 1; node 2 is appended after it.
        QCOMPARE(ids(cube1->nodes), (QVector<uint32_t>{3, 2}));
        // With the last argument false, no recount happens and the count stays at the -1 marker.
        QCOMPARE(a->vertexCount, -1);
        a->transformation = translation(1, 2, 3);
        QVERIFY(AddMesh(a, cube1, true)); // nothing to link, still recounts
        QCOMPARE(a->vertexCount, 8);
        // The recount also caches the world matrix. The root is the identity here, so the world
        // matrix equals the new local translation.
        QVERIFY(a->worldValid);
        QCOMPARE(a->worldTransformation, translation(1, 2, 3));
        // A null node is rejected with false.
        QVERIFY(!AddMesh(nullptr, cube1, false));
    }

    void removeMeshKeepsOrDropsTheMeshSide()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        Node *b = scene.getNode(4);
        Mesh *cube2 = scene.getMesh(2);
        // With true, only the node side is dropped: cube 2 still lists node 4 as a user.
        QVERIFY(RemoveMesh(b, cube2, true));
        QCOMPARE(ids(b->meshes), (QVector<uint32_t>{3}));
        QCOMPARE(ids(cube2->nodes), (QVector<uint32_t>{4}));
        Mesh *cube3 = scene.getMesh(3);
        // With false, the link is removed on both sides.
        QVERIFY(RemoveMesh(b, cube3, false));
        QVERIFY(b->meshes.isEmpty());
        QVERIFY(cube3->nodes.isEmpty());
        // replaceMesh unlinks cube 1 from node 3 on both sides, links cube 3 and recounts, which
        // gives cube 3's 8 vertices.
        QVERIFY(replaceMesh(scene.getNode(3), scene.getMesh(1), cube3));
        QCOMPARE(ids(scene.getNode(3)->meshes), (QVector<uint32_t>{3}));
        QVERIFY(scene.getMesh(1)->nodes.isEmpty());
        QCOMPARE(scene.getNode(3)->vertexCount, 8);
    }

    void undeletableThumbnailBlocksMeshChanges()
    {
        QTemporaryDir dir;
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        scene.thumbnailDir = dir.path();
        Node *b = scene.getNode(4);
        // The path is thumbnailDir, the native separator and "node_<id>.png".
        QCOMPARE(thumbnailPath(b), dir.path() + QDir::separator() + QStringLiteral("node_4.png"));
        QVERIFY(!thumbnailExists(b));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("node_4.png/x"))); // a folder is not removed as a file
        QVERIFY(thumbnailExists(b));
        // Each of the three mesh changes below first tries to delete the thumbnail and gives up
        // when that fails. ignoreMessage both expects the debug line and keeps it out of the
        // output.
        QVERIFY(!deleteThumbnail(b));
        QTest::ignoreMessage(QtDebugMsg, "TVK_SCENE::NodeManager::AddMesh ERROR IN DELETING THUMBNAIL!");
        QVERIFY(!AddMesh(b, scene.getMesh(1), true));
        QTest::ignoreMessage(QtDebugMsg, "TVK_SCENE::NodeManager::RemoveMesh ERROR IN DELETING THUMBNAIL!");
        QVERIFY(!RemoveMesh(b, scene.getMesh(2), false));
        QTest::ignoreMessage(QtDebugMsg, "TVK_SCENE::NodeManager::RemoveMesh ERROR IN DELETING THUMBNAIL!");
        QVERIFY(!replaceMesh(b, scene.getMesh(2), scene.getMesh(1)));
        // The failed calls changed nothing: B still shows meshes 2 and 3, and mesh 1 still has its
        // single user.
        QCOMPARE(ids(b->meshes), (QVector<uint32_t>{2, 3}));
        QCOMPARE(scene.getMesh(1)->nodes.size(), 1);

        // A thumbnail file that can be deleted is deleted before the change.
        QVERIFY(QDir(dir.path() + "/node_4.png").removeRecursively());
        // An empty regular file at the thumbnail path, which can be deleted.
        QFile file(thumbnailPath(b));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(RemoveMesh(b, scene.getMesh(2), false));
        QVERIFY(!QFile::exists(thumbnailPath(b)));
    }

    void deleteNodeKeepsSharedMeshes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        link(scene, 3, 2); // A1 also shows Cube2, which B shows too
        QString error;
        // The node destructor logs one line per destroyed node of the subtree, first 2 and then 3,
        // and both lines must appear.
        for (const char *line : {"Node::~Node() removed id: 2", "Node::~Node() removed id: 3"})
            QTest::ignoreMessage(QtDebugMsg, line);
        QVERIFY(deleteNode(scene.getNode(2), error, false, true, true));
        QVERIFY(error.isEmpty());
        QCOMPARE(childIds(&scene.root), (QVector<uint32_t>{4}));
        // Mesh 1 was shown only by A1, so it leaves the scene together with the subtree.
        QVERIFY(scene.getMesh(1) == nullptr); // shown only inside the subtree
        QVERIFY(scene.getMesh(2) != nullptr);
        QCOMPARE(ids(scene.getMesh(2)->nodes), (QVector<uint32_t>{4}));
        QCOMPARE(ids(scene.getNode(4)->meshes), (QVector<uint32_t>{2, 3}));
        // Only the root and B remain.
        QCOMPARE(scene.nodeCount, 2u);
        QCOMPARE(scene.meshCount, 2u);
    }

    void deleteNodeWithKeptMeshes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        QString error;
        // With the first flag true, mesh 2, which only B showed, stays in the scene with no users.
        QVERIFY(deleteNode(scene.getNode(4), error, true, false, true));
        QCOMPARE(scene.meshes.size(), 3);
        QVERIFY(scene.getMesh(2)->nodes.isEmpty());
        QCOMPARE(scene.getMesh(1)->nodes.first(), scene.getNode(3));
    }

    void deletionInvalidatesTheBoxesAbove()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene); // A1: cube at 0..1; B: cubes at 10..13
        QCOMPARE(boundingBox(&scene.root)->max, QVector3D(13, 1, 1));
        QString error;
        // B's cubes reached x=13, so the root box shrinking to A1's cube shows that the cached box
        // above B was invalidated.
        QVERIFY(deleteNode(scene.getNode(4), error, false, true, true));
        QCOMPARE(boundingBox(&scene.root)->max, QVector3D(1, 1, 1));
        QVERIFY(removeAllMeshes(scene.getNode(3)));
        const BoundingBox *box = boundingBox(&scene.root);
        // With no mesh left below the root, the box comes back as all zeros.
        QVERIFY(box->min.isNull() && box->max.isNull());
    }

    void deleteNodeOnADeepSubtree()
    {
        // root -> S (a) -> [S1 (b, c), S2 -> S21 (d)]; O (c) outside
        Scene scene;
        SceneFixtures::initRoot(scene);
        const uint32_t ma = addCubeMesh(scene, "a");
        const uint32_t mb = addCubeMesh(scene, "b");
        const uint32_t mc = addCubeMesh(scene, "c");
        const uint32_t md = addCubeMesh(scene, "d");
        Mesh big;
        big.id = 20;
        big.vertexCount = 3; // smaller than every cube: the first recount sees it
        scene.meshes.append(big);
        const uint32_t s = addChild(scene, 1, "S");
        const uint32_t o = addChild(scene, 1, "O");
        const uint32_t s1 = addChild(scene, s, "S1");
        const uint32_t s2 = addChild(scene, s, "S2");
        const uint32_t s21 = addChild(scene, s2, "S21");
        link(scene, s, ma);
        link(scene, s1, mb);
        link(scene, s1, mc);
        link(scene, o, mc);
        link(scene, s21, md);
        link(scene, s21, 20);
        // The count is cleared so the test can see when it was recounted.
        scene.nodeCount = 0;
        QString error;
        // With all flags false, the meshes shown only inside S are deleted, including mesh 20,
        // which has no vertices of its own.
        QVERIFY(deleteNode(scene.getNode(s), error, false, false, false));
        QVERIFY(error.isEmpty());
        QCOMPARE(childIds(&scene.root), (QVector<uint32_t>{o}));
        // Collects pointers into scene.meshes so that ids() can list what is still stored.
        QCOMPARE(ids([&] {
                     QVector<Mesh *> all;
                     for (Mesh &m : scene.meshes)
                         all.append(&m);
                     return all;
                 }()),
                 (QVector<uint32_t>{mc}));
        QCOMPARE(ids(scene.getMesh(mc)->nodes), (QVector<uint32_t>{o}));
        QCOMPARE(scene.getNode(o)->meshes.first(), scene.getMesh(mc));
        QCOMPARE(scene.meshCount, 1u);
        QCOMPARE(scene.vertexCount, 8u);
        QCOMPARE(scene.minMeshVertices, 3u);
        // The counter is expected at 20, the id of the appended mesh, even though that mesh is
        // gone.
        QCOMPARE(scene.meshIdCounter, 20u);
        // Recounted last while deleting S1, when S and S1 were still in the tree.
        QCOMPARE(scene.nodeCount, 4u);
        // A full recount gives the root and O.
        scene.updateStatistics();
        QCOMPARE(scene.nodeCount, 2u);
    }

    // Deleting from a long child list takes the first sibling with the id, also
    // when the last one is named, and leaves the others in order.
    void deleteFromALongChildList()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        QVector<uint32_t> kept;
        for (int i = 0; i < 40; ++i)
            kept.append(addChild(scene, 1, QStringLiteral("C%1").arg(i)));
        scene.root.children[35].id = kept.at(5); // a sibling sharing an earlier one's id
        kept[35] = kept.at(5);
        QString error;
        // The last child is deleted first, so index 35 now holds the sibling that shares child 5's
        // id.
        QVERIFY(deleteNode(&scene.root.children.last(), error, true, false, false));
        kept.removeLast();
        // deleteNode deletes the first sibling with that id, which is child 5, so it is child 5
        // that is removed from the expected list.
        QVERIFY(deleteNode(&scene.root.children[35], error, true, false, false)); // the id of child 5
        kept.removeAt(5);
        // Ten more deletions from the end shift nothing before them.
        for (int i = 0; i < 10; ++i) {
            QVERIFY(deleteNode(&scene.root.children.last(), error, true, false, false));
            kept.removeLast();
        }
        QVERIFY(error.isEmpty());
        QCOMPARE(childIds(&scene.root), kept);
        // Each remaining child must still point at the root after the list has shifted.
        for (const Node &c : scene.root.children)
            QCOMPARE(c.parent, &scene.root);
    }

    void deleteNodeFailures_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expectedError");
        // Each row gives the node to pass (0 means null) and the error text that is expected to be
        // appended.
        QTest::newRow("null node") << 0 << QStringLiteral("Node is null, connot delete null node!");
        QTest::newRow("root") << 1 << QStringLiteral("Node 1 is the root node, cannot delete it!");
        QTest::newRow("missing parent") << 3
                                        << QStringLiteral("Parent node 99 of node 3 not found, cannot delete it!");
    }

    void deleteNodeFailures()
    {
        QFETCH(int, which);
        QFETCH(QString, expectedError);
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        // Node 3's parentId now names a missing node; the "missing parent" row deletes node 3.
        scene.getNode(3)->parentId = 99;
        // The error starts out non-empty, to show that messages are appended and nothing is
        // overwritten.
        QString error = QStringLiteral("earlier. ");
        QVERIFY(!deleteNode(which ? scene.getNode(which) : nullptr, error, false, true, true));
        QCOMPARE(error, QStringLiteral("earlier. ") + expectedError);
        // A failed deletion leaves all 4 nodes and 3 meshes, and node 3's link.
        QCOMPARE(scene.flattenNodes().size(), 4);
        QCOMPARE(scene.meshes.size(), 3);
        QCOMPARE(scene.getNode(3)->meshes.size(), 1);
    }

    void cleanEmptyNodesLeavesEmptiedParent()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        const uint32_t a = addChild(scene, 1, "A");
        const uint32_t b = addChild(scene, a, "B");
        QString error;
        QTest::ignoreMessage(QtDebugMsg, "TVK_SCENE::NodeManager::CLEAN_EMPTY_NODES; node id: 3 deleted!");
        // 0 means success. B (id 3) is deleted. A was tested before its child was cleaned, so A
        // stays even though it is now empty.
        QCOMPARE(CLEAN_EMPTY_NODES(&scene.root, error, false), 0);
        QVERIFY(error.isEmpty());
        QVERIFY(scene.getNode(b) == nullptr);
        QVERIFY(scene.getNode(a) != nullptr);
        // The root and A remain.
        QCOMPARE(scene.nodeCount, 2u);
    }

    void cleanEmptyNodesRestartsAfterDeletion_data()
    {
        QTest::addColumn<bool>("emptyFirst");
        QTest::addColumn<QVector<uint32_t>>("remaining");
        // root: [A -> B(empty), X(empty)]: deleting X walks A again, now empty.
        QTest::newRow("empty sibling after") << false << QVector<uint32_t>{};
        // root: [X(empty), A -> B(empty)]: A is emptied last and stays.
        QTest::newRow("empty sibling before") << true << QVector<uint32_t>{2};
    }

    void cleanEmptyNodesRestartsAfterDeletion()
    {
        QFETCH(bool, emptyFirst);
        QFETCH(QVector<uint32_t>, remaining);
        Scene scene;
        SceneFixtures::initRoot(scene);
        // X is an empty node built by hand with id 9 and appended directly, so its place among the
        // siblings is set by this row.
        Node x;
        x.id = 9;
        x.parentId = 1;
        x.scene = &scene;
        if (emptyFirst)
            scene.root.children.append(x);
        const uint32_t a = addChild(scene, 1, "A");
        addChild(scene, a, "B");
        if (!emptyFirst)
            scene.root.children.append(x);
        // K shows a mesh, so the root always keeps a child and never becomes empty itself.
        const uint32_t meshId = addCubeMesh(scene, "keep");
        const uint32_t keeper = addChild(scene, 1, "K");
        link(scene, keeper, meshId);
        // K was added last in both rows, so it ends up last in the expected list.
        remaining.append(keeper);
        QString error;
        QCOMPARE(CLEAN_EMPTY_NODES(&scene.root, error, false), 0);
        QCOMPARE(childIds(&scene.root), remaining);
    }

    // The deletions and the walks again over the siblings that changed, as the
    // plain walk (again from the first sibling after every deletion) makes them.
    void cleanEmptyNodesAsTheWalkFromTheFirstSibling_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("changed sibling walked again") << "*A E1 G(E2 E3) E4 H(I(E5))"
                                                      << "*A H(I)";
        // The trailing E6 causes one more restart, which removes the now empty I, so H is left as
        // a leaf.
        QTest::newRow("emptied child deleted by a later deletion") << "*A E1 G(E2 E3) E4 H(I(E5)) E6"
                                                                   << "*A H";
        // E goes, so D is empty; deleting F restarts the walk inside B, which removes D. G is then
        // deleted at the top level.
        QTest::newRow("nested") << "*A B(*C D(E) F) G" << "*A B(*C)";
        QStringList many, kept;
        // 300 empty siblings each cause one restart, which checks that many deletions in one list
        // keep the kept nodes in order.
        for (int i = 0; i < 300; ++i) {
            many << QStringLiteral("*K%1").arg(i) << QStringLiteral("E%1").arg(i);
            kept << QStringLiteral("*K%1").arg(i);
        }
        QTest::newRow("an empty sibling beside every mesh node") << many.join(QLatin1Char(' '))
                                                                 << kept.join(QLatin1Char(' '));
        // G is emptied when E is removed and is then deleted at the first later restart, so it is
        // not in the expected result.
        many.prepend(QStringLiteral("G(E)"));
        kept.prepend(QStringLiteral("G"));
        QTest::newRow("a group emptied first, then many deletions") << many.join(QLatin1Char(' '))
                                                                    << kept.mid(1).join(QLatin1Char(' '));
    }

    void cleanEmptyNodesAsTheWalkFromTheFirstSibling()
    {
        QFETCH(QString, tree);
        QFETCH(QString, cleaned);
        Scene scene;
        buildTree(scene, tree);
        QString error;
        QCOMPARE(CLEAN_EMPTY_NODES(&scene.root, error, false), 0);
        QVERIFY(error.isEmpty());
        QCOMPARE(treeText(&scene.root), cleaned);
        for (Node *n : scene.flattenNodes())
            QVERIFY(n == &scene.root || (n->parent && n->parent->id == n->parentId));
        // The node count must match the nodes actually left in the tree.
        QCOMPARE(int(scene.nodeCount), scene.flattenNodes().size());
    }

    // Deleting many checked nodes at once leaves the scene exactly as deleting
    // them one after the other did, messages included.
    void deleteNodesAsOneByOne_data()
    {
        QTest::addColumn<QVector<int>>("ids");
        // The ids follow buildGroups: groups 2, 5, ..., 23, with leaves right after each group.
        QTest::newRow("every root child") << QVector<int>{2, 5, 8, 11, 14, 17, 20, 23};
        QTest::newRow("descendant before its ancestor") << QVector<int>{3, 2, 9, 8};
        QTest::newRow("ancestor before its descendant") << QVector<int>{2, 3, 8, 10};
        // 99 and 77 are unknown, and 1 is the root, which cannot be deleted, so these entries
        // produce error text but delete nothing.
        QTest::newRow("root and unknown ids among them") << QVector<int>{99, 1, 5, 4, 77, 1};
        // Node 3 shares the cube of leaf 18 with another node, so deleting node 3 must leave that
        // cube to its other user.
        QTest::newRow("shared mesh keeps its other user") << QVector<int>{3, 11, 13};
        QTest::newRow("both users of the shared mesh") << QVector<int>{2, 17};
        QTest::newRow("leaves of one group, then the others") << QVector<int>{21, 22, 20, 6, 24, 25};
        QTest::newRow("nothing there") << QVector<int>{40, 41};
        // The second 5 is no longer found and adds one more not-found line.
        QTest::newRow("an id twice") << QVector<int>{8, 5, 9, 5, 11};
    }

    void deleteNodesAsOneByOne()
    {
        QFETCH(QVector<int>, ids);
        Scene batch, single;
        buildGroups(batch);
        buildGroups(single);
        // A mesh changed since the last recount: which recount sees it decides the extremes.
        for (Scene *s : {&batch, &single})
            s->getMesh(9)->vertexCount = 500;

        QString batchError, singleError;
        const int batchDeleted = deleteNodes(&batch, ids, batchError);
        int singleDeleted = 0;
        // The one-by-one path: an unknown id adds a "Node not found! id: N" line and moves on, and
        // each known node is deleted with the same flags.
        for (int id : ids) {
            Node *node = single.getNode(id);
            if (!node) {
                singleError += QStringLiteral("Node not found! id: ") + QString::number(id) + QLatin1Char('\n');
                continue;
            }
            if (deleteNode(node, singleError, false, false, true))
                ++singleDeleted;
        }
        // What the session does after either.
        for (Scene *s : {&batch, &single}) {
            // Both scenes are refreshed the same way, so any difference comes from the deletions
            // themselves.
            s->updateNodeMeshesRefrence(true);
            s->updateStatistics();
        }
        QCOMPARE(batchDeleted, singleDeleted);
        QCOMPARE(batchError, singleError);
        // The full text state, including pointers, counts and counters, must match.
        QCOMPARE(sceneState(batch), sceneState(single));
    }

    void cleanEmptyNodesOnRandomTrees_data()
    {
        QTest::addColumn<quint32>("seed");
        // Forty fixed seeds, so any failing tree can be reproduced.
        for (quint32 seed = 1; seed <= 40; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void cleanEmptyNodesOnRandomTrees()
    {
        QFETCH(quint32, seed);
        PlainNode plain = randomTree(seed);
        const QString text = plainText(plain);
        // A root with no children would make buildTree produce an empty scene, so that seed is
        // skipped.
        if (text.isEmpty())
            QSKIP("an empty tree");
        Scene scene;
        buildTree(scene, text);
        // The reference result is computed by the plain walk on the same tree.
        plainClean(plain);
        QString error;
        QCOMPARE(CLEAN_EMPTY_NODES(&scene.root, error, false), 0);
        QCOMPARE(treeText(&scene.root), plainText(plain));
    }

    void cleanEmptyNodesOnEmptyRootFails()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        QString error;
        // 2 signals the failure. With the root empty, the walk reaches the root, which cannot be
        // deleted.
        QCOMPARE(CLEAN_EMPTY_NODES(&scene.root, error, false), 2);
        QCOMPARE(error, QStringLiteral("Node 1 is the root node, cannot delete it!"));
        QCOMPARE(scene.root.id, 1u);
    }

    void deInstanceGivesFirstUserACopy()
    {
        Scene scene;
        uint32_t c1, c2, m;
        twoChildrenSharingOneMesh(scene, c1, c2, m);
        const uint32_t counter = scene.meshIdCounter;
        QString error;
        QVERIFY(deInstance(&scene.root, error, false));
        // Exactly one new mesh id is used, for the single copy.
        QCOMPARE(scene.meshIdCounter, counter + 1);
        QCOMPARE(scene.meshes.size(), 2);
        // C1 is the first user, so it receives the copy, named "copy of M" with the next id, while
        // C2 keeps the original.
        Mesh *copy = scene.getNode(c1)->meshes.first();
        QCOMPARE(copy->name, QStringLiteral("copy of M"));
        QCOMPARE(copy->id, counter + 1);
        QCOMPARE(copy->vertices, scene.getMesh(m)->vertices);
        QCOMPARE(ids(scene.getNode(c2)->meshes), (QVector<uint32_t>{m}));
        QCOMPARE(ids(scene.getMesh(m)->nodes), (QVector<uint32_t>{c2}));
        QCOMPARE(ids(copy->nodes), (QVector<uint32_t>{c1}));
        QCOMPARE(scene.meshCount, 2u);
    }

    // Many users of one mesh: every user but the last gets its copy in list
    // order, exactly as the copies one by one through replaceMesh give them.
    void deInstanceOfMeshesWithManyUsers()
    {
        Scene fast, plain;
        for (Scene *scene : {&fast, &plain}) {
            SceneFixtures::initRoot(*scene);
            const uint32_t shared = addCubeMesh(*scene, QStringLiteral("M"));
            const uint32_t second = addCubeMesh(*scene, QStringLiteral("N"));
            const uint32_t group = addChild(*scene, 1, QStringLiteral("G"));
            for (int i = 0; i < 60; ++i) {
                // Odd users go under G and even users under the root, so the users span two levels
                // and are not siblings in list order.
                const uint32_t user = addChild(*scene, i % 2 ? group : 1u, QStringLiteral("U%1").arg(i));
                link(*scene, user, shared);
                // Users 0, 3, ..., 57 also show N, which gives N 20 users.
                if (i % 3 == 0)
                    link(*scene, user, second);
            }
            scene->updateNodeMeshesRefrence(true);
            scene->updateStatistics();
        }
        QString error;
        QVERIFY(deInstance(&fast.root, error, false));
        // The reference path: while a mesh has more than one user, its first user gets a fresh
        // copy through replaceMesh.
        for (const uint32_t id : ids(collectMeshes(&plain.root))) {
            for (Mesh *s = plain.getMesh(int(id)); s && s->nodes.size() > 1; s = plain.getMesh(int(id))) {
                Mesh *copy = plain.newMesh();
                // The pointer to the shared mesh is looked up again after the scene's mesh list
                // has grown.
                s = plain.getMesh(int(id));
                copyMesh(*copy, *s);
                QVERIFY(replaceMesh(s->nodes.first(), s, copy));
            }
        }
        plain.updateNodeMeshesRefrence(false);
        plain.updateStatistics();
        QVERIFY(error.isEmpty());
        QCOMPARE(sceneState(fast), sceneState(plain));
        // M ends with 60 meshes (59 copies plus the original) and N with 20 (19 copies plus the
        // original), 80 in all.
        QCOMPARE(fast.meshes.size(), 60 + 20);
    }

    void deInstanceReachesNodesOutsideTheSubtree()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        const uint32_t m = addCubeMesh(scene, "M");
        const uint32_t other = addCubeMesh(scene, "Other");
        QVector<uint32_t> users;
        for (int i = 0; i < 4; ++i)
            users.append(addChild(scene, 1, QString("U%1").arg(i)));
        for (uint32_t u : users)
            link(scene, u, m);
        link(scene, users[0], other);
        QString error;
        // Starting below the root: every user of M but the last gets its own copy.
        QVERIFY(deInstance(scene.getNode(users[2]), error, true));
        // M and Other, plus three copies.
        QCOMPARE(scene.meshes.size(), 5);
        for (int i = 0; i < 3; ++i) {
            const Node *u = scene.getNode(users[i]);
            const Mesh *own = u->meshes.last();
            QVERIFY(own->id != m);
            QCOMPARE(own->name, QStringLiteral("copy of M"));
            QCOMPARE(ids(own->nodes), (QVector<uint32_t>{users[i]}));
        }
        // U0 keeps Other first; its copy is appended after it.
        QCOMPARE(ids(scene.getNode(users[0])->meshes), (QVector<uint32_t>{other, 3}));
        QCOMPARE(ids(scene.getMesh(m)->nodes), (QVector<uint32_t>{users[3]}));
        // Every node pointer held by a mesh is a live node of the tree.
        for (const Mesh &mesh : scene.meshes)
            for (const Node *n : mesh.nodes)
                QCOMPARE(scene.getNode(n->id), n);
    }

    void resetTransformationOnRootChild()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        const uint32_t meshId = addCubeMesh(scene, "cube");
        const uint32_t n = addChild(scene, 1, "N", translation(10, 0, 0));
        link(scene, n, meshId);
        QString error;
        // Starting at the root, N's translation is moved into the mesh vertices, so the cube's
        // first vertex now lies at (10,0,0) and N's world matrix is the identity.
        QVERIFY(resetTransformation(&scene.root, error, false));
        QVERIFY(scene.getNode(n)->transformation.isIdentity());
        QCOMPARE(scene.getMesh(meshId)->vertices.first(), QVector3D(10, 0, 0));
        QVERIFY(worldTransform(scene.getNode(n)).isIdentity());
    }

    void resetTransformationBelowRootKeepsWorldPositions()
    {
        // root -> P (translate 5,0,0) -> N (rotate 90 about z) -> K (translate 0,1,0, cube)
        Scene scene;
        SceneFixtures::initRoot(scene);
        const uint32_t meshId = addCubeMesh(scene, "cube");
        const uint32_t p = addChild(scene, 1, "P", translation(5, 0, 0));
        const uint32_t n = addChild(scene, p, "N", rotationZ(90));
        const uint32_t k = addChild(scene, n, "K", translation(0, 1, 0));
        link(scene, k, meshId);
        // Every cache is filled first, so the test can check that the reset refreshes stale world
        // matrices.
        for (Node *node : scene.flattenNodes())
            worldTransform(node, true); // caches filled, as after a load
        boundingBox(&scene.root);
        const QVector<QVector3D> before = worldVertices(scene, k);

        QString error;
        // The reset at N leaves P alone and moves N's rotation and K's translation into the
        // vertices.
        QVERIFY(resetTransformation(scene.getNode(n), error, false));
        QVERIFY(error.isEmpty());
        QCOMPARE(scene.getNode(p)->transformation, translation(5, 0, 0));
        QVERIFY(scene.getNode(n)->transformation.isIdentity());
        QVERIFY(scene.getNode(k)->transformation.isIdentity());
        // The cached world matrices are fresh: the parent's world matrix.
        QVERIFY(fuzzy(scene.getNode(k)->worldTransformation, translation(5, 0, 0)));
        QVERIFY(fuzzy(worldTransform(scene.getNode(n)), translation(5, 0, 0)));
        const QVector<QVector3D> after = worldVertices(scene, k);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            QVERIFY2(fuzzy(after[i], before[i]), qPrintable(QString::number(i)));
        // The boxes containing the moved vertices are recomputed, and unchanged in space.
        QVERIFY(!scene.root.boxValid);
        // Worked numbers: the unit cube moved by (0,1,0) has y in 1..2; R90 maps (x,y) to (-y,x),
        // giving x in -2..-1 and y in 0..1; adding P's 5 gives x in 3..4.
        const BoundingBox *box = boundingBox(&scene.root);
        QVERIFY(fuzzy(box->min, QVector3D(3, 0, 0)));
        QVERIFY(fuzzy(box->max, QVector3D(4, 1, 1)));
    }

    void isolateMeshesSplitsMixedNodes()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        Node chair;
        chair.id = 7;
        chair.name = QStringLiteral("Chair");
        chair.parentId = 1;
        chair.level = 2;
        chair.scene = &scene;
        chair.transformation = translation(1, 0, 0);
        scene.root.children.append(chair);
        // With the counters set here, the two new children get ids 8 and 9.
        scene.nodeIdCounter = 7;
        scene.meshIdCounter = 2;
        addCubeMesh(scene, "m3");
        addCubeMesh(scene, "m4");
        link(scene, 7, 3);
        link(scene, 7, 4);
        scene.nodeCount = 2;
        QVERIFY(isolateMeshes(&scene.root));
        const Node *c = scene.getNode(7);
        QVERIFY(c->meshes.isEmpty());
        QCOMPARE(childIds(c), (QVector<uint32_t>{8, 9}));
        // Each new child is named "IS_", then its id, then the parent's name.
        QCOMPARE(c->children[0].name, QStringLiteral("IS_8_Chair"));
        QCOMPARE(c->children[1].name, QStringLiteral("IS_9_Chair"));
        for (int i = 0; i < 2; ++i) {
            const Node &child = c->children[i];
            QCOMPARE(child.level, 3u);
            QCOMPARE(child.parentId, 7u);
            // The children have identity local matrices, so their world matrix is the Chair's
            // translation by (1,0,0).
            QVERIFY(child.transformation.isIdentity());
            QCOMPARE(ids(child.meshes), (QVector<uint32_t>{uint32_t(3 + i)}));
            QCOMPARE(child.meshes.first()->nodes.first(), &child);
        }
        // Chair gains two nodes, from 2 to 4.
        QCOMPARE(scene.nodeCount, 4u);
        QCOMPARE(worldTransform(scene.getNode(8)), translation(1, 0, 0));
    }

    void collapseHierarchyFoldsSingleChildLevels()
    {
        // root -> G (T) -> H (R) -> two leaves with a mesh each
        Scene scene;
        SceneFixtures::initRoot(scene);
        scene.root.transformation = translation(0, 0, 1);
        const uint32_t m1 = addCubeMesh(scene, "m1");
        const uint32_t m2 = addCubeMesh(scene, "m2");
        const QMatrix4x4 t = translation(2, 0, 0);
        const QMatrix4x4 r = rotationZ(90);
        const uint32_t g = addChild(scene, 1, "G", t);
        const uint32_t h = addChild(scene, g, "H", r);
        const uint32_t l1 = addChild(scene, h, "L1", translation(0, 3, 0));
        const uint32_t l2 = addChild(scene, h, "L2");
        link(scene, l1, m1);
        link(scene, l2, m2);
        // World matrices are taken before the collapse, to check afterwards that the leaves have
        // not moved.
        const QMatrix4x4 w1 = worldTransform(scene.getNode(l1), true);
        const QMatrix4x4 w2 = worldTransform(scene.getNode(l2), true);
        // The root's cache is filled so the test can check that it is refreshed.
        worldTransform(&scene.root, true);

        QString error;
        QVERIFY(collapseHierarchy(&scene.root, error, false, false));
        QVERIFY(error.isEmpty());
        // The root absorbs both single-child levels: its new local matrix is root·T·R.
        QVERIFY(fuzzy(scene.root.transformation, translation(0, 0, 1) * t * r));
        QCOMPARE(childIds(&scene.root), (QVector<uint32_t>{l1, l2}));
        QVERIFY(scene.getNode(g) == nullptr && scene.getNode(h) == nullptr);
        for (const Node &leaf : scene.root.children) {
            QCOMPARE(leaf.level, 2u);
            QCOMPARE(leaf.parentId, 1u);
        }
        QCOMPARE(scene.root.level, 1u);
        // The leaves now hang under the root but keep their world matrices.
        QVERIFY(fuzzy(worldTransform(scene.getNode(l1), true), w1));
        QVERIFY(fuzzy(worldTransform(scene.getNode(l2), true), w2));
        // The root's own cached world matrix follows its new local matrix.
        QVERIFY(fuzzy(worldTransform(&scene.root), scene.root.transformation));
        QCOMPARE(scene.getMesh(m1)->nodes.first(), scene.getNode(l1));
    }

    void worldTransformResolvesStaleParent()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        scene.root.transformation = translation(0, 5, 0);
        Node *a1 = scene.getNode(3);
        a1->parent = scene.getNode(4); // a record with another id
        scene.getNode(2)->transformation = translation(1, 0, 0);
        // The parent is resolved through parentId, which repairs the pointer to node 2.
        QVERIFY(computeWorldTransform(a1));
        QCOMPARE(a1->parent, scene.getNode(2));
        QCOMPARE(a1->worldTransformation, translation(0, 5, 0) * translation(1, 0, 0));
        QVERIFY(a1->worldValid);
        // Cached until forced.
        scene.getNode(2)->transformation = translation(2, 0, 0);
        // The cached product stays until it is forced, even though node 2 has moved.
        QCOMPARE(worldTransform(a1), translation(0, 5, 0) * translation(1, 0, 0));
        QCOMPARE(worldTransform(a1, true), translation(0, 5, 0) * translation(2, 0, 0));
        // setWorldTransform stores the given matrix as the cache.
        setWorldTransform(a1, translation(9, 9, 9));
        QCOMPARE(worldTransform(a1), translation(9, 9, 9));
    }

    void worldTransformOfASubtreeAssembledApart()
    {
        // Nodes of the scene that are not in its tree yet go up by their cached parent.
        Scene scene;
        SceneFixtures::initRoot(scene);
        Node group;
        group.id = 20;
        group.parentId = 1;
        group.parent = &scene.root;
        group.scene = &scene;
        group.transformation = translation(3, 0, 0);
        Node leaf;
        leaf.id = 21;
        leaf.parentId = 20;
        leaf.parent = &group;
        leaf.scene = &scene;
        leaf.transformation = translation(0, 4, 0);
        scene.root.transformation = translation(0, 0, 5);
        // Here the cached parent pointers are followed, giving root·group·leaf.
        QCOMPARE(worldTransform(&leaf), translation(0, 0, 5) * translation(3, 0, 0) * translation(0, 4, 0));
        leaf.parent = &scene.root; // wrong id, and 20 is not in the tree: no way up
        // The parent pointer names another id and 20 is not in the tree, so only the leaf's local
        // matrix is used.
        QCOMPARE(worldTransform(&leaf, true), translation(0, 4, 0));
    }

    // The one-pass world matrices of a subtree are the per-node products; nodes
    // whose cache is valid keep it.
    void subtreeWorldTransformsMatchPerNode()
    {
        Scene a;
        SceneFixtures::buildSampleScene(a);
        QMatrix4x4 r;
        // A rotation about the axis (0,1,1) makes the order of the matrix products matter.
        r.rotate(30.f, 0.f, 1.f, 1.f);
        a.root.transformation = translation(0, 5, 0) * r;
        int k = 0;
        for (Node *n : a.flattenNodes())
            if (n->id != 1)
                n->transformation = translation(float(++k), 0, 0) * r;
        Scene b;
        // b is a separate scene that computes the same matrices node by node, so its caches cannot
        // feed into a's single pass.
        b.copyScene(a);
        computeSubtreeWorldTransforms(&a.root);
        for (Node *n : b.flattenNodes()) {
            const Node *m = a.getNode(int(n->id));
            QVERIFY(m->worldValid);
            QVERIFY(qFuzzyCompare(m->worldTransformation, worldTransform(n, true)));
        }
        Node *kept = a.getNode(3);
        setWorldTransform(kept, translation(9, 9, 9));
        // Node 2 is invalidated while node 3 keeps its valid stored cache, which the next pass
        // must not overwrite.
        a.getNode(2)->worldValid = false;
        computeSubtreeWorldTransforms(&a.root);
        QCOMPARE(kept->worldTransformation, translation(9, 9, 9));
    }

    // Boxes and world matrices of a chain far deeper than the stack allows for
    // one call per level; the chain is destroyed the same way.
    void deepChainBox()
    {
        const int depth = 300000;
        auto scene = std::make_unique<Scene>();
        Node *n = SceneFixtures::buildChain(*scene, depth);
        const BoundingBox *box = boundingBox(&scene->root);
        // The box and the deepest world matrix are both expected at x = depth - 1.
        QCOMPARE(box->min.x(), float(depth - 1));
        QCOMPARE(n->worldTransformation.column(3).toVector3D(), QVector3D(depth - 1, 0, 0));
        // The scene is destroyed here, inside the test, so tearing down the deep chain is
        // exercised too.
        scene.reset();
    }

    void nodeBoundingBoxes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene); // B: translated by 10, cubes at 0 and 2
        const BoundingBox *b = boundingBox(scene.getNode(4));
        QCOMPARE(b->min, QVector3D(10, 0, 0));
        QCOMPARE(b->max, QVector3D(13, 1, 1));

        Scene single;
        SceneFixtures::initRoot(single);
        const uint32_t m = addCubeMesh(single, "cube");
        const uint32_t n = addChild(single, 1, "N", translation(10, 0, 0));
        link(single, n, m);
        addChild(single, 1, "Empty"); // must not pull the origin in
        const BoundingBox *box = boundingBox(single.getNode(n));
        QCOMPARE(box->min, QVector3D(10, 0, 0));
        QCOMPARE(box->max, QVector3D(11, 1, 1));
        // The center is the middle of the box, and length is the diagonal of the unit cube, √3.
        QCOMPARE(box->center, QVector3D(10.5f, 0.5f, 0.5f));
        QVERIFY(std::abs(box->length - std::sqrt(3.f)) < 1e-5f);
        const BoundingBox *rootBox = boundingBox(&single.root);
        QCOMPARE(rootBox->min, QVector3D(10, 0, 0));
        QCOMPARE(rootBox->max, QVector3D(11, 1, 1));
        const BoundingBox *emptyBox = boundingBox(single.getNode(3));
        // An empty node's box is all zeros with length 0.
        QVERIFY(emptyBox->min.isNull() && emptyBox->max.isNull() && emptyBox->length == 0.f);

        // A rotated node keeps min below max.
        Scene rotated;
        SceneFixtures::initRoot(rotated);
        const uint32_t rm = addCubeMesh(rotated, "cube");
        const uint32_t rn = addChild(rotated, 1, "R", rotationZ(90));
        link(rotated, rn, rm);
        const BoundingBox *rb = boundingBox(rotated.getNode(rn));
        // R90 maps x in 0..1 and y in 0..1 to x in -1..0 and y in 0..1.
        QVERIFY(fuzzy(rb->min, QVector3D(-1, 0, 0)));
        QVERIFY(fuzzy(rb->max, QVector3D(0, 1, 1)));

        // Cached until invalidated; setBoundingBox stores.
        BoundingBox stored;
        stored.max = QVector3D(1, 1, 1);
        // The stored box is returned as it is from then on.
        setBoundingBox(rotated.getNode(rn), stored);
        QCOMPARE(boundingBox(rotated.getNode(rn))->max, QVector3D(1, 1, 1));
    }

    void collectMeshesInOrderOnce()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        link(scene, 3, 3); // A1 shows 1 and 3; B shows 2 and 3
        link(scene, 2, 2); // A shows 2
        // Pre-order and first use: A gives 2, A1 gives 1 and 3, and B repeats 2 and 3, which are
        // skipped.
        QCOMPARE(ids(collectMeshes(&scene.root)), (QVector<uint32_t>{2, 1, 3}));
        QCOMPARE(ids(collectMeshes(scene.getNode(4))), (QVector<uint32_t>{2, 3}));
        QCOMPARE(ids(collectMeshes(scene.getNode(3))), (QVector<uint32_t>{1, 3}));
        const QVector<Mesh *> both = collectMeshesOfNodes(QSet<int>{3, 4}, &scene);
        QCOMPARE(both.size(), 3);
        // The result's capacity is expected to equal its size.
        QCOMPARE(both.capacity(), 3);
        // An unknown id gives an empty result.
        QVERIFY(collectMeshesOfNodes(QSet<int>{77}, &scene).isEmpty());
    }

    void countsLevelsAndMeshAt()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        Node *b = scene.getNode(4);
        // -1 forces a recount on the next call.
        b->vertexCount = -1;
        // Two 8-vertex cubes with 12 faces each.
        QCOMPARE(vertexCount(b), 16);
        QCOMPARE(faceCount(b), 24);
        QCOMPARE(normalCount(b), 0);
        QCOMPARE(b->volumeSum, 0.f);
        scene.getMesh(2)->vertexCount = 100;
        // The count stays cached even though mesh 2 has changed.
        QCOMPARE(vertexCount(b), 16); // cached
        QVERIFY(updateNodeCounts(b, true));
        // The forced recount gives 100 from mesh 2 plus 8 from mesh 3.
        QCOMPARE(vertexCount(b), 108);

        QVERIFY(setLevel(&scene.root, 1));
        // Levels count from the value passed for the root: root 1, A 2, A1 3.
        QCOMPARE(scene.getNode(3)->level, 3u);
        QCOMPARE(meshAt(b, 1), scene.getMesh(3));
        QVERIFY(meshAt(b, 2) == nullptr);
        // An index out of range on either side gives null.
        QVERIFY(meshAt(b, -1) == nullptr);
    }

    void copyNodeToSceneRedirectsMeshesById()
    {
        Scene source;
        SceneFixtures::buildSampleScene(source);
        Scene target;
        target.meshes.resize(3);
        for (int i = 0; i < 3; ++i)
            target.meshes[i].id = source.meshes[2 - i].id; // same ids, other order
        copyNodeToScene(&source.root, &target.root, &target);
        QCOMPARE(ids(target.flattenNodes()), (QVector<uint32_t>{1, 2, 3, 4}));
        Node *b = target.getNode(4);
        QCOMPARE(b->parent, &target.root);
        QCOMPARE(b->parentId, 1u);
        QCOMPARE(b->level, 2u);
        QCOMPARE(b->scene, &target);
        // B's meshes are resolved by id in the target: source mesh 2 is target[1] and source mesh
        // 3 is target[0].
        QCOMPARE(b->meshes, (QVector<Mesh *>{&target.meshes[1], &target.meshes[0]}));
        QCOMPARE(target.root.parentId, 0u);
        QVERIFY(target.root.parent == nullptr);

        // Unequal mesh counts: the pointers stay the source's.
        Scene other;
        copyNodeToScene(&source.root, &other.root, &other);
        // The target has no meshes, so the counts differ and B keeps the source's pointers.
        QCOMPARE(other.getNode(4)->meshes, source.getNode(4)->meshes);
        copyNodeToScene(nullptr, &other.root, &other); // nothing to copy
        // A null source leaves the two children from the previous copy in place.
        QCOMPARE(other.root.children.size(), 2);
    }

    void removeAllMeshesRemovesOnlyUnsharedOnes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        link(scene, 3, 2); // Cube2 shared by A1 and B
        QVERIFY(removeAllMeshes(scene.getNode(4)));
        QVERIFY(scene.getNode(4)->meshes.isEmpty());
        // Mesh 3 was B's alone, so it is removed from the scene.
        QVERIFY(scene.getMesh(3) == nullptr);
        // Mesh 2 is shared, so it stays, with A1 as its only user.
        QCOMPARE(ids(scene.getMesh(2)->nodes), (QVector<uint32_t>{3}));
        QCOMPARE(ids(scene.getNode(3)->meshes), (QVector<uint32_t>{1, 2}));
        QCOMPARE(scene.meshCount, 2u);
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestNodeOperations)
#include "test_NodeOperations.moc"
