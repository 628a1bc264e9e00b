// The scene object: id counters, lookups (also after the lists change), flattening,
// the node-mesh relation, mesh removal, statistics, materials, textures and the
// file summary.

#include "fixtures/SceneFixtures.h"
#include "fixtures/StoreFixtures.h"
#include "scene/DbManager.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <Qt3DRender/QAbstractTexture>

using namespace TVK_SCENE;
using SceneFixtures::ids;

namespace {

// Gathers the mesh ids in the order of the scene's mesh list, so a removal can be checked for both
// which records remain and their order.
QVector<uint32_t> meshIds(const Scene &scene)
{
    QVector<uint32_t> out;
    for (const Mesh &m : scene.meshes)
        out.append(m.id);
    return out;
}

// Reference lookup: the plain pre-order search.
Node *linearFind(Node *n, uint32_t id)
{
    // The node is checked before its children, so with duplicate ids the first record in pre-order
    // wins, which is the answer getNode must give.
    if (n->id == id)
        return n;
    for (Node &c : n->children)
        if (Node *f = linearFind(&c, id))
            return f;
    return nullptr;
}

// Root -> 40 nested groups, each moved by (1, 0, 0) with three leaves beside the
// next group; every second leaf shows a cube of its own. Deep and larger than
// what the lookups search directly.
void buildGroupChain(Scene &scene)
{
    // Counts traced: 40 groups with 3 leaves each give 120 leaves, and taking every second one (i
    // = 0, 2, …, 118) gives 60 cubes. Cube i is linked to leaf 2·i.
    SceneFixtures::initRoot(scene);
    QVector<uint32_t> leaves;
    uint32_t group = scene.root.id;
    QMatrix4x4 step;
    step.translate(1.f, 0.f, 0.f);
    for (int g = 0; g < 40; ++g) {
        for (int k = 0; k < 3; ++k)
            leaves.append(SceneFixtures::addChild(scene, group, QStringLiteral("leaf")));
        // The leaves go in before the next group, so each group's last child is the next group;
        // the deep walk in the change test relies on this by following last().
        group = SceneFixtures::addChild(scene, group, QStringLiteral("group"), step);
    }
    QVector<uint32_t> meshes;
    for (int i = 0; i < leaves.size(); i += 2)
        meshes.append(SceneFixtures::addCubeMesh(scene, QStringLiteral("cube")));
    for (int i = 0; i < meshes.size(); ++i)
        SceneFixtures::link(scene, leaves.at(2 * i), meshes.at(i));
    // Rebuilds each mesh's node list from the nodes' mesh lists, so the links made above are
    // stored in both directions.
    scene.updateNodeMeshesRefrence(true);
    scene.updateStatistics();
}

// Every node of the tree is what its id looks up, and `gone` ids find nothing.
QString lookupMismatch(Scene &scene, const QSet<uint32_t> &gone = {})
{
    // Iterative walk: children are pushed in reverse so that popping from the end visits them in
    // pre-order, the same order the lookups use.
    QVector<Node *> all;
    QVector<Node *> stack{&scene.root};
    while (!stack.isEmpty()) {
        Node *n = stack.takeLast();
        all.append(n);
        for (int i = n->children.size() - 1; i >= 0; --i)
            stack.append(&n->children[i]);
    }
    for (Node *n : qAsConst(all)) {
        if (scene.getNode(int(n->id)) != n)
            return QStringLiteral("node %1 not found where it is").arg(n->id);
        // The parents at once, when the index gives them, are those of the lookups.
        QVector<Node *> parents, walked;
        // indexedParents may decline (returns false). Only when it answers is its list compared
        // with the chain built by looking up each parentId until a node whose parentId is 0.
        if (scene.indexedParents(n, parents)) {
            for (Node *q = n; q->parentId != 0; q = walked.last())
                walked.append(scene.getNode(int(q->parentId)));
            if (parents != walked)
                return QStringLiteral("parents of node %1 differ").arg(n->id);
        }
    }
    // Ids removed by a change must find nothing, not a stale or moved record.
    for (uint32_t id : gone) {
        if (scene.getNode(int(id)))
            return QStringLiteral("node %1 still found").arg(id);
    }
    return QString();
}

} // namespace

class TestScene : public QObject
{
    Q_OBJECT

private slots:
    void idCountersStartAtOne()
    {
        Scene scene;
        // Each call hands out the next id, starting at 1. The node, mesh and material counters are
        // separate, so the first mesh and material ids are still 1.
        QCOMPARE(scene.nextNodeId(), 1u);
        QCOMPARE(scene.nextNodeId(), 2u);
        QCOMPARE(scene.nextNodeId(), 3u);
        QCOMPARE(scene.nextMeshId(), 1u);
        QCOMPARE(scene.nextMaterialId(), 1u);
    }

    void materialIdsAreNeverHandedOutTwice()
    {
        Scene scene;
        // Ids 1, 2 and 4 are taken, so the counter skips them: the first call returns 3 and the
        // next skips 4 and returns 5.
        for (uint32_t id : {1u, 2u, 4u}) {
            Material m;
            m.id = id;
            scene.materials.append(m);
        }
        QCOMPARE(scene.nextMaterialId(), 3u);
        QCOMPARE(scene.nextMaterialId(), 5u);
    }

    void defaultsAndDestructorLog()
    {
        // Created on the heap so the destructor runs after the expected log line is registered;
        // ignoreMessage fails the test if that line never appears.
        auto *scene = new Scene;
        // The minimum starts at a large value and the maximum at 0, so the first mesh counted
        // replaces both.
        QCOMPARE(scene->minMeshVertices, 10000000u);
        QCOMPARE(scene->maxMeshVertices, 0u);
        QVERIFY(scene->textureCache.isEmpty() && scene->selectedNodeIds.isEmpty());
        QVERIFY(!scene->similarMeasuresReady);
        QTest::ignoreMessage(QtDebugMsg, "Scene::~Scene() called!");
        delete scene;
    }

    void getNodeFindsFirstInPreOrder()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        // Sample tree: root(1) -> A(2) -> A1(3), and B(4) under root. Negative and unknown ids
        // give null.
        QCOMPARE(scene.getNode(1), &scene.root);
        QCOMPARE(scene.getNode(3), &scene.root.children[0].children[0]);
        QVERIFY(scene.getNode(99) == nullptr);
        QVERIFY(scene.getNode(-1) == nullptr);

        // Two records with the same id: the parent's earlier subtree wins.
        scene.root.children[1].id = 3;
        QCOMPARE(scene.getNode(3), &scene.root.children[0].children[0]);
        scene.root.children[0].children[0].id = 30;
        QCOMPARE(scene.getNode(3), &scene.root.children[1]);
    }

    void lookupsFollowListChanges()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        // Repeated rounds let any index settle before the lists are changed under it.
        for (int round = 0; round < 3; ++round)
            for (int id = 1; id <= 4; ++id)
                QCOMPARE(scene.getNode(id), linearFind(&scene.root, uint32_t(id)));

        // Shift the records: insert a node in front of A, then remove A.
        Node front;
        front.id = 50;
        // Prepending moves every sibling to a new position, so lookups must not return addresses
        // found before.
        scene.root.children.prepend(front);
        for (int id : {1, 2, 3, 4, 50})
            QCOMPARE(scene.getNode(id), linearFind(&scene.root, uint32_t(id)));
        // Index 1 is A after the prepend. Removing it also takes A1, so ids 2 and 3 are gone and B
        // moves to index 1.
        scene.root.children.remove(1);
        QVERIFY(scene.getNode(2) == nullptr);
        QVERIFY(scene.getNode(3) == nullptr);
        QCOMPARE(scene.getNode(4), &scene.root.children[1]);
        // A record renumbered in place.
        scene.root.children[0].id = 51;
        QVERIFY(scene.getNode(50) == nullptr);
        QCOMPARE(scene.getNode(51), &scene.root.children[0]);
        // A new root.
        Node newRoot;
        newRoot.id = 7;
        // Assigning a new root drops the whole old tree; only the new root's id 7 resolves.
        scene.root = newRoot;
        QVERIFY(scene.getNode(4) == nullptr);
        QCOMPARE(scene.getNode(7), &scene.root);

        // Meshes and materials the same way.
        QCOMPARE(scene.getMesh(2), &scene.meshes[1]);
        // The sample's meshes are ids 1, 2, 3. After removing the first, mesh 2 sits at index 0.
        scene.meshes.remove(0);
        QCOMPARE(scene.getMesh(2), &scene.meshes[0]);
        QVERIFY(scene.getMesh(1) == nullptr);
        scene.meshes[1].id = 2; // now twice: the first record wins
        QCOMPARE(scene.getMesh(2), &scene.meshes[0]);
        scene.meshes[0].id = 9;
        QCOMPARE(scene.getMesh(2), &scene.meshes[1]);
        QCOMPARE(scene.getMesh(9), &scene.meshes[0]);
        QCOMPARE(scene.getMaterial(1), &scene.materials[0]);
        QCOMPARE(scene.getMaterialIndex(1), 0);
        QCOMPARE(scene.getMaterialIndex(8), -1);
        QVERIFY(scene.getMaterial(8) == nullptr);
        // Prepending id 8 shifts material 1 to index 1. getMaterialIndex reports the position, or
        // -1 when the id is missing.
        scene.materials.prepend(Material());
        scene.materials[0].id = 8;
        QCOMPARE(scene.getMaterial(1), &scene.materials[1]);
        QCOMPARE(scene.getMaterialIndex(1), 1);
        QCOMPARE(scene.getMaterial(8), &scene.materials[0]);
    }

    void lookupsSeeRecordsRenumberedInPlace()
    {
        // The lookups answer as the plain search even when a record ahead of one
        // found before takes over its id, or an erase and an append keep the size.
        Scene scene;
        SceneFixtures::buildSampleScene(scene); // root(1) -> A(2) -> A1(3); B(4)
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(scene.getNode(4), &scene.root.children[1]);
            QCOMPARE(scene.getMesh(3), &scene.meshes[2]);
        }
        // A1 comes before B in pre-order, so once A1 takes id 4 it must be returned in place of B,
        // which was found under that id before.
        scene.root.children[0].children[0].id = 4;
        QCOMPARE(scene.getNode(4), &scene.root.children[0].children[0]);
        scene.meshes[0].id = 3;
        QCOMPARE(scene.getMesh(3), &scene.meshes[0]);

        // With the capacity reserved, the appends and the later erase stay in the same storage.
        // Sizes traced: 1 material, then 3 after two appends, 2 after the erase, and 3 again after
        // the append. The size is unchanged but the records have moved, and the first of the two
        // id 3 records is now at index 1.
        scene.materials.reserve(4);
        for (uint32_t id : {2u, 3u}) {
            Material m;
            m.id = id;
            scene.materials.append(m);
        }
        QCOMPARE(scene.getMaterial(3), &scene.materials[2]);
        scene.materials.remove(0);
        Material again;
        again.id = 3;
        scene.materials.append(again);
        QCOMPARE(scene.getMaterial(3), &scene.materials[1]);
    }

    void lookupsOnManyRecords()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        Node *root = &scene.root;
        // Child i gets id i + 2, so ids 2..2001 follow root id 1.
        root->children.resize(2000);
        for (int i = 0; i < 2000; ++i)
            root->children[i].id = uint32_t(i + 2);
        scene.meshes.resize(3000);
        // Mesh ids run backwards: id k sits at index 3000 - k, e.g. id 3000 at 0 and id 1 at 2999.
        for (int i = 0; i < 3000; ++i)
            scene.meshes[i].id = uint32_t(3000 - i);
        for (int id = 2; id < 2002; ++id)
            QCOMPARE(scene.getNode(id)->id, uint32_t(id));
        for (int id = 1; id <= 3000; ++id)
            QCOMPARE(scene.getMesh(id), &scene.meshes[3000 - id]);
        // Erase in the middle: every later record moved.
        root->children.remove(500);
        // Index 10 holds mesh id 2990. Every id k ≤ 2989 moves from index 3000 - k to 2999 - k.
        scene.meshes.remove(10);
        QVERIFY(scene.getNode(502) == nullptr);
        QCOMPARE(scene.getNode(1501), &root->children[1498]);
        QVERIFY(scene.getMesh(2990) == nullptr);
        for (int id = 1; id <= 2989; ++id)
            QCOMPARE(scene.getMesh(id), &scene.meshes[3000 - id - 1]);
    }

    // The id index kept across every kind of change of the tree: after warming
    // it up, each change is followed by lookups of every node.
    void lookupsAgreeWithTheTreeAfterEveryChange_data()
    {
        // One row for each kind of change. The test body switches on the row's text.
        QTest::addColumn<QString>("change");
        for (const char *change : {"append", "insert", "erase", "swap", "reserve and append", "delete node",
                                   "delete nodes", "clean empty nodes", "collapse hierarchy", "isolate meshes",
                                   "copy subtree", "new root", "deep copy", "snapshot taken and changed",
                                   "load from the project database"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }

    void lookupsAgreeWithTheTreeAfterEveryChange()
    {
        QFETCH(QString, change);
        // Used only by the database row. The scene is held by a pointer so that the copy and load
        // rows can swap in a different Scene.
        QTemporaryDir dir;
        auto scene = std::make_unique<Scene>();
        buildGroupChain(*scene);
        // Three clean passes first, so the change below hits an index that is already in use.
        for (int round = 0; round < 3; ++round)
            QCOMPARE(lookupMismatch(*scene), QString());

        // Group 30 from the root: deep inside the chain.
        Node *deep = &scene->root;
        // Thirty last() steps from the root reach group 30, whose children are three leaves
        // followed by group 31.
        for (int level = 0; level < 30; ++level)
            deep = &deep->children.last();
        // The id is kept separately because some changes delete or move the record that `deep`
        // points at.
        const uint32_t deepId = deep->id;
        QSet<uint32_t> gone;
        QString error;
        if (change == "append" || change == "reserve and append") {
            if (change == "reserve and append")
                deep->children.reserve(deep->children.size() + 100);
            SceneFixtures::addChild(*scene, deepId, QStringLiteral("new"));
        } else if (change == "insert") {
            Node front;
            // The new child takes a fresh id and is placed first, which shifts every sibling
            // behind it.
            front.id = scene->nextNodeId();
            front.parentId = deepId;
            front.scene = scene.get();
            deep->children.prepend(front);
        } else if (change == "erase") {
            gone.insert(deep->children.first().id);
            deep->children.remove(0);
        } else if (change == "swap") {
            // The first leaf and the next group trade places, so both ids now resolve to each
            // other's old slots.
            std::swap(deep->children.first(), deep->children.last());
        } else if (change == "delete node") {
            // Deep and its whole subtree are expected to vanish. The flattened list is read before
            // deleteNode invalidates it.
            for (Node *n : scene->flattenNodes(deep))
                gone.insert(n->id);
            QVERIFY(deleteNode(deep, error, false, true, true));
        } else if (change == "delete nodes") {
            // Deep's last child is group 31 and its last child is group 32. That group's subtree
            // and deep's first leaf are deleted in one call, which reports 2.
            Node *below = &deep->children.last().children.last();
            for (Node *n : scene->flattenNodes(below))
                gone.insert(n->id);
            gone.insert(deep->children.first().id);
            QCOMPARE(deleteNodes(scene.get(), {int(deep->children.first().id), int(below->id)}, error), 2);
        } else if (change == "clean empty nodes") {
            // Expected removals are the nodes that are empty before the call: the 60 leaves
            // without a cube and the last group of the chain, which got no children.
            for (Node *n : scene->flattenNodes()) {
                if (n->meshes.isEmpty() && n->children.isEmpty())
                    gone.insert(n->id);
            }
            QCOMPARE(CLEAN_EMPTY_NODES(&scene->root, error, false), 0);
        } else if (change == "collapse hierarchy") {
            // No ids are listed as gone, but lookupMismatch still checks every node left in the
            // tree.
            QVERIFY(collapseHierarchy(&scene->root, error, false, false));
        } else if (change == "isolate meshes") {
            // Mesh 1 is already shown by the first leaf, so linking it to deep as well gives one
            // mesh two nodes. The back references are rebuilt before isolateMeshes runs.
            SceneFixtures::link(*scene, deepId, scene->meshes.first().id);
            scene->updateNodeMeshesRefrence(true);
            QVERIFY(isolateMeshes(&scene->root));
        } else if (change == "copy subtree") {
            Node copy = deep->children.last();
            // Fresh ids keep the copied subtree from duplicating existing ids. The copied
            // parentIds still name the original parents, which is why the final parent check skips
            // this row.
            for (Node *n : scene->flattenNodes(&copy))
                n->id = scene->nextNodeId();
            scene->root.children.append(copy);
        } else if (change == "new root") {
            for (Node *n : scene->flattenNodes())
                gone.insert(n->id);
            // The new root reuses id 1, so only the other ids must stop resolving.
            gone.remove(1);
            Node root;
            root.id = 1;
            root.scene = scene.get();
            scene->root = root;
        } else if (change == "deep copy") {
            auto copy = std::make_unique<Scene>();
            // Copying must leave the source's lookups intact, and it is checked before the source
            // is replaced by the copy.
            copy->copyScene(*scene);
            QCOMPARE(lookupMismatch(*scene), QString());
            scene = std::move(copy);
        } else if (change == "snapshot taken and changed") {
            // The history keeps a copy and later makes it the live scene.
            Scene snapshot;
            // Taking the snapshot and then changing the live scene must affect only the live
            // scene's lookups; the snapshot still agrees with its own tree afterwards.
            snapshot.copyScene(*scene);
            QCOMPARE(lookupMismatch(snapshot), QString());
            gone.insert(deep->children.first().id);
            deep->children.remove(0);
            QCOMPARE(lookupMismatch(*scene, gone), QString());
            QCOMPARE(lookupMismatch(snapshot), QString());
            gone.clear();
        } else if (change == "load from the project database") {
            const QString path = dir.filePath(QStringLiteral("chain.db"));
            // The chain is written to the database and read back into a fresh Scene, which then
            // replaces the live one.
            QCOMPARE(StoreFixtures::storeToDatabase(*scene, path), QString());
            auto loaded = std::make_unique<Scene>();
            DbManager db;
            QVERIFY(db.openDatabase(path, &error) && db.loadSceneFromDb(loaded.get(), &error));
            db.closeDatabase();
            scene = std::move(loaded);
        }
        // Any operation that fills `error` fails the row, with its message shown.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (int round = 0; round < 3; ++round)
            QCOMPARE(lookupMismatch(*scene, gone), QString());
        // Where every node names its parent (not so for a copy that kept its
        // parent ids) and the tree is not searched directly, the index gives them.
        QVector<Node *> parents;
        if (change != "copy subtree" && change != "new root")
            QVERIFY(scene->indexedParents(scene->flattenNodes().last(), parents));
    }

    void flattenNodesIsPreOrder()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene); // root(1) -> A(2) -> A1(3); B(4)
        QCOMPARE(ids(scene.flattenNodes()), (QVector<uint32_t>{1, 2, 3, 4}));
        // Given a start node, only that node and its subtree are returned, still in pre-order.
        QCOMPARE(ids(scene.flattenNodes(scene.getNode(2))), (QVector<uint32_t>{2, 3}));
    }

    void newMeshRepairsReferences()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        for (int i = 0; i < 20; ++i) {
            // Each append can move the mesh list. The checks below show that nodes and meshes
            // still point at the live records afterwards.
            Mesh *m = scene.newMesh();
            QCOMPARE(m, &scene.meshes.last());
            QVERIFY(m->nodes.isEmpty());
        }
        QCOMPARE(scene.getNode(4)->meshes.first(), scene.getMesh(2));
        QCOMPARE(scene.getMesh(2)->nodes.first(), scene.getNode(4));
    }

    void removeMeshesKeepsOrderAndUnlinks()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        for (int i = 0; i < 5; ++i)
            SceneFixtures::addCubeMesh(scene, QString("M%1").arg(i + 1));
        const uint32_t a = SceneFixtures::addChild(scene, 1, "A");
        const uint32_t b = SceneFixtures::addChild(scene, 1, "B");
        // Node A shows meshes 1, 2, 5 and node B shows 2, 3, 4, 5. Removing 2 and 5 leaves A with
        // {1} and B with {3, 4}.
        for (uint32_t m : {1u, 2u, 5u})
            SceneFixtures::link(scene, a, m);
        for (uint32_t m : {2u, 3u, 4u, 5u})
            SceneFixtures::link(scene, b, m);
        // One log line is expected for each removed id, in order.
        QTest::ignoreMessage(QtDebugMsg, "REMOVING MESH ID: 2");
        QTest::ignoreMessage(QtDebugMsg, "REMOVING MESH ID: 5");
        QVERIFY(scene.removeMeshes({2, 5}, true));
        QCOMPARE(meshIds(scene), (QVector<uint32_t>{1, 3, 4}));
        // The list is shrunk to its size after the removal, and meshCount drops from 5 to 3.
        QCOMPARE(scene.meshes.capacity(), scene.meshes.size());
        QCOMPARE(ids(scene.getNode(a)->meshes), (QVector<uint32_t>{1}));
        QCOMPARE(ids(scene.getNode(b)->meshes), (QVector<uint32_t>{3, 4}));
        QCOMPARE(scene.meshCount, 3u);
        // Mesh 3 has moved in the list, and its back reference must still reach B.
        QCOMPARE(scene.getMesh(3)->nodes.first(), scene.getNode(b));
    }

    void removeMeshesReportsAFailedRemoval()
    {
        QTemporaryDir dir;
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        scene.thumbnailDir = dir.path();
        // A non-empty directory at a mesh's thumbnail path cannot be deleted as a file, so the
        // removal reports failure.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("mesh_2.png/x"))); // cannot be removed as a file
        QVERIFY(!scene.removeMeshes({2, 3}, false));
        // The lists stay consistent: both records are gone from the scene and the node.
        QCOMPARE(meshIds(scene), (QVector<uint32_t>{1}));
        QVERIFY(scene.getNode(4)->meshes.isEmpty());
        QCOMPARE(scene.getNode(3)->meshes.first(), &scene.meshes[0]);
    }

    void referencesFromNodes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        Node *b = scene.getNode(4);
        Mesh *cube2 = scene.getMesh(2);
        // B's list has duplicates and a null, and mesh 2 claims A1, which does not list it.
        b->meshes = {cube2, nullptr, cube2, scene.getMesh(3), cube2};
        cube2->nodes = {b, b, scene.getNode(3)};
        QTest::ignoreMessage(QtDebugMsg,
                             "TVK_SCENE::Scene::updateNodeMeshesRefrence - basedOnNodes: true - flattedNodes: 4 - Meshes: 3");
        scene.updateNodeMeshesRefrence(true);
        // Rebuilding from the nodes keeps the first occurrences in order and drops null: {2,
        // 2(dup), 3} becomes {2, 3}. Capacity is trimmed to 2, and mesh 2's nodes become just B.
        QCOMPARE(ids(b->meshes), (QVector<uint32_t>{2, 3}));
        QCOMPARE(b->meshes.capacity(), 2);
        QCOMPARE(ids(cube2->nodes), (QVector<uint32_t>{4}));
        QCOMPARE(ids(scene.getMesh(1)->nodes), (QVector<uint32_t>{3}));
    }

    void referencesFromMeshes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        Node *a1 = scene.getNode(3);
        Node *b = scene.getNode(4);
        // The mesh side is right; the node side is stale and out of order.
        b->meshes = {scene.getMesh(3), nullptr};
        scene.getMesh(1)->nodes = {a1, nullptr, a1, b};
        scene.getMesh(2)->nodes = {b};
        scene.getMesh(3)->nodes = {b};
        scene.updateNodeMeshesRefrence(false);
        // B collects meshes in the order of the scene's mesh list, 1, 2, 3, not in its old order.
        QCOMPARE(ids(b->meshes), (QVector<uint32_t>{1, 2, 3})); // the order of the mesh list
        QCOMPARE(ids(a1->meshes), (QVector<uint32_t>{1}));
        QCOMPARE(ids(scene.getMesh(1)->nodes), (QVector<uint32_t>{3, 4}));
        QVERIFY(scene.getNode(2)->meshes.isEmpty());
    }

    void referencesOnLongLists()
    {
        // Lists long enough for the hashed duplicate test.
        Scene scene;
        SceneFixtures::initRoot(scene);
        for (int i = 0; i < 12; ++i)
            SceneFixtures::addCubeMesh(scene, QString::number(i));
        Node *root = &scene.root;
        // Each of the 12 meshes appears three times, plus a null: 37 entries reduced to 12 in
        // mesh-list order, with every mesh listing the root once.
        for (int round = 0; round < 3; ++round)
            for (Mesh &m : scene.meshes)
                root->meshes.append(&m);
        root->meshes.append(nullptr);
        scene.updateNodeMeshesRefrence(true);
        QCOMPARE(root->meshes.size(), 12);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(root->meshes[i], &scene.meshes[i]);
            QCOMPARE(scene.meshes[i].nodes.size(), 1);
        }
    }

    void statisticsKeepExtremes()
    {
        Scene scene;
        SceneFixtures::initRoot(scene);
        // The cube brings 8 vertices and 12 faces and no normals, uvs, tangents or bitangents. The
        // big mesh brings 20 and 30, so the totals are 28 and 42 and the other counts come from
        // big alone.
        SceneFixtures::addCubeMesh(scene, "eight");
        Mesh big;
        big.id = 40;
        big.vertexCount = 20;
        big.faceCount = 30;
        big.normalCount = 20;
        big.uvCount = 5;
        big.tangentCount = 4;
        big.bitangentCount = 3;
        scene.meshes.append(big);
        Node extra;
        extra.id = 17;
        extra.parentId = 1;
        scene.root.children.append(extra);
        scene.updateStatistics();
        QCOMPARE(scene.minMeshVertices, 8u);
        QCOMPARE(scene.maxMeshVertices, 20u);
        QCOMPARE(scene.nodeCount, 2u);
        QCOMPARE(scene.meshCount, 2u);
        QCOMPARE(scene.vertexCount, 28u);
        QCOMPARE(scene.faceCount, 42u);
        QCOMPARE(scene.normalCount, 20u);
        QCOMPARE(scene.uvCount, 5u);
        QCOMPARE(scene.tangentCount, 4u);
        QCOMPARE(scene.bitangentCount, 3u);
        // The counters rise to the highest ids seen, 17 and 40, so nextNodeId continues at 18.
        QCOMPARE(scene.nodeIdCounter, 17u);
        QCOMPARE(scene.meshIdCounter, 40u);
        QCOMPARE(scene.nextNodeId(), 18u);

        // After the cube is removed, the total drops to 20 but the minimum stays at 8, because
        // removal does not recompute the extremes.
        scene.removeMeshes({1}, true);
        QCOMPARE(scene.minMeshVertices, 8u);
        QCOMPARE(scene.meshCount, 1u);
        QCOMPARE(scene.vertexCount, 20u);
    }

    void statisticsRecountNodes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        Node *b = scene.getNode(4);
        // B shows two cubes: 2 × 8 vertices and 2 × 12 faces.
        QCOMPARE(b->vertexCount, 16);
        QCOMPARE(b->faceCount, 24);
        QCOMPARE(scene.getNode(2)->vertexCount, -1); // no meshes: left as it was
        b->vertexCount = 999;
        scene.getNode(2)->vertexCount = 77;
        // Nodes with meshes are recounted, so 999 returns to 16. A node without meshes keeps
        // whatever value it holds.
        scene.updateStatistics();
        QCOMPARE(b->vertexCount, 16);
        QCOMPARE(scene.getNode(2)->vertexCount, 77);
        QCOMPARE(scene.materialCount, 1u);
    }

    void findOrCreateMaterial()
    {
        Scene scene;
        const int id = scene.findOrCreateMaterial("Brick", QVector3D(0.5f, 0.25f, 0.f));
        QCOMPARE(id, 1);
        // A second call with a known name returns the existing id and ignores the new colour; no
        // record is added.
        QCOMPARE(scene.findOrCreateMaterial("Brick", QVector3D(1, 1, 1)), 1);
        QCOMPARE(scene.materials.size(), 1);
        const Material &m = scene.materials.first();
        QCOMPARE(m.name, QStringLiteral("Brick"));
        QCOMPARE(m.type, 0);
        QCOMPARE(m.diffuseColor, QVector3D(0.5f, 0.25f, 0.f));
        // The colour is the only value taken from the call; the rest are fixed defaults, with -1
        // marking no specular colour and no diffuse texture.
        QCOMPARE(m.ambientColor, QVector3D(0.4f, 0.4f, 0.4f));
        QCOMPARE(m.specularColor, QVector3D(-1, -1, -1));
        QVERIFY(!m.wireframe && m.twosided);
        QCOMPARE(m.opacity, 1.f);
        QCOMPARE(m.shininess, 0.5f);
        QCOMPARE(m.shininessStrength, 1.f);
        QCOMPARE(m.reflective, 0.5f);
        QCOMPARE(m.refracti, 0.f);
        QCOMPARE(m.shadingModel, QStringLiteral("phong"));
        QCOMPARE(m.blendFunc, QStringLiteral("default"));
        QCOMPARE(m.diffuseTexture, -1);
        QCOMPARE(scene.findOrCreateMaterial("Stone", QVector3D()), 2);
        // The overload taking three floats builds the same diffuse colour as a vector.
        QCOMPARE(scene.findOrCreateMaterial("Wood", 0.1f, 0.2f, 0.3f), 3);
        QCOMPARE(scene.materials.last().diffuseColor, QVector3D(0.1f, 0.2f, 0.3f));
    }

    void texturesAreCached()
    {
        Scene scene;
        // Index 1 holds an empty path and index 7 is out of range, so both give null and only two
        // textures are cached.
        scene.texturePaths = {QStringLiteral("/tmp/a.png"), QString(), QStringLiteral("/tmp/b.png")};
        Qt3DRender::QAbstractTexture *first = scene.getTexture(0);
        QVERIFY(first);
        // Registered after the first load; ignoreMessage fails the test if this line has not been
        // logged by the end of the test.
        QTest::ignoreMessage(QtDebugMsg, "TEXTURE LOADED: /tmp/a.png");
        QCOMPARE(scene.getTexture(0), first);
        QVERIFY(scene.getTexture(2) != first);
        QVERIFY(scene.getTexture(1) == nullptr);
        QVERIFY(scene.getTexture(7) == nullptr);
        QCOMPARE(scene.textureCache.size(), 2);
        // A texture deleted by whoever adopted it leaves the cache.
        delete first;
        QCOMPARE(scene.textureCache.size(), 1);
        QVERIFY(scene.getTexture(0) != nullptr);
    }

    // Large face lists are freed off the caller's path when a scene goes; what a copy
    // still shares (the whole list or single faces) must come through untouched.
    void destroyingKeepsSharedFaceLists()
    {
        const int count = 300000;
        QVector<QVector<int>> faces(count);
        for (int i = 0; i < count; ++i)
            faces[i] = {i, i + 1, i + 2};
        const QVector<QVector<int>> expected = faces;
        QVector<QVector<int>> wholeCopy;
        QVector<int> oneFace;
        {
            auto whole = std::make_unique<TVK_SCENE::Scene>();
            auto single = std::make_unique<TVK_SCENE::Scene>();
            whole->meshes.resize(2);
            // The outer list is shared between `faces`, this mesh and `wholeCopy`.
            whole->meshes[0].faces = faces; // shared with the copy below
            single->meshes.resize(1);
            single->meshes[0].faces = faces;
            // Detaching gives this mesh its own outer list while each inner face is still shared,
            // which is the per-face case `oneFace` holds.
            single->meshes[0].faces.detach(); // own list, faces shared one by one
            oneFace = single->meshes[0].faces.at(count / 2);
            wholeCopy = whole->meshes[0].faces;
            // This second list is shared with nothing, so freeing it can touch no copy.
            whole->meshes[1].faces = QVector<QVector<int>>(count, QVector<int>{0, 1, 2});
        }
        QCOMPARE(wholeCopy, expected);
        QCOMPARE(faces, expected);
        QCOMPARE(oneFace, (QVector<int>{count / 2, count / 2 + 1, count / 2 + 2}));
    }

    void fileInfoOfNewScene()
    {
        Scene scene;
        const QStringList lines = scene.getFileInfo().split('\n');
        // Twenty fields, each ending in a newline, split into 21 parts with an empty last one.
        QCOMPARE(lines.size(), 21);
        QVERIFY(lines.last().isEmpty());
        QCOMPARE(lines[0], QStringLiteral("File Name: "));
        QCOMPARE(lines[3], QStringLiteral("file Size: "));
        QCOMPARE(lines[4], QStringLiteral("No Of Nodes: 0"));
        QCOMPARE(lines[16], QStringLiteral("No Of BiTangents: 0"));
        // A new scene reports the starting extremes, 10000000 and 0.
        QCOMPARE(lines[17], QStringLiteral("No Of Min Mesh Vertices: 10000000"));
        QCOMPARE(lines[18], QStringLiteral("No Of Max Mesh Vertices: 0"));
        QCOMPARE(lines[19], QStringLiteral("No Of Current Duplicate Items: 0"));
        scene.fileName = "chair.fbx";
        scene.duplicateGroups.resize(3);
        QVERIFY(scene.getFileInfo().startsWith("File Name: chair.fbx\nFile Path: \n"));
        // The duplicate count follows the size of duplicateGroups.
        QVERIFY(scene.getFileInfo().endsWith("No Of Current Duplicate Items: 3\n"));
    }
};

QTEST_MAIN(TestScene)
#include "test_Scene.moc"
