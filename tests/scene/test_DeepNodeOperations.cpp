// Node operations on a node chain far deeper than the call stack allows for one
// call per level: each runs to the end and leaves the expected tree behind.

#include "fixtures/SceneFixtures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QtTest>

#include <cstring>
#include <memory>

using namespace TVK_SCENE;

namespace {

enum class Op { DeleteNode, DeleteKeepingMeshes, CleanEmptyNodes, ResetTransformation, CollapseHierarchy, SetLevel };

constexpr int kDepth = 100000;
constexpr int kMeshNode = 1001; // the chain node whose world matrix is a shift by 1000

// Root -> group -> group -> ..., each group holding `leaves` leaves and then the
// next group, as a deep model arrives. `groupMatrix(k)` and `leafMatrix(i)` give
// the local matrices; every leaf shows one shared mesh. Returns the leaves.
template<class GroupMatrix, class LeafMatrix>
QVector<Node *> buildGroupChain(Scene &scene, int groups, int leaves, GroupMatrix groupMatrix,
                                LeafMatrix leafMatrix)
{
    scene.root.id = scene.nextNodeId();
    scene.root.scene = &scene;
    QVector<Node *> leafNodes;
    Node *group = &scene.root;
    for (int k = 0; k < groups; ++k) {
        const bool more = k + 1 < groups;
        group->children.resize(leaves + (more ? 1 : 0));
        for (Node &child : group->children) {
            child.id = scene.nextNodeId();
            child.parentId = group->id;
            child.parent = group;
            child.level = group->level + 1;
            child.scene = &scene;
        }
        for (int i = 0; i < leaves; ++i) {
            group->children[i].transformation = leafMatrix(leafNodes.size());
            leafNodes.append(&group->children[i]);
        }
        if (!more)
            break;
        group = &group->children.last();
        group->transformation = groupMatrix(k);
    }
    SceneFixtures::addTriangleMesh(scene, leafNodes);
    scene.updateStatistics();
    return leafNodes;
}

bool sameBits(const QMatrix4x4 &a, const QMatrix4x4 &b)
{
    return std::memcmp(a.constData(), b.constData(), 16 * sizeof(float)) == 0;
}

// The deepest node of the chain hanging below `node`.
Node *deepest(Node *node)
{
    while (!node->children.isEmpty())
        node = &node->children[0];
    return node;
}

} // namespace

Q_DECLARE_METATYPE(Op)

class TestDeepNodeOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every deleted node logs a line; a hundred thousand of them only slow the run.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (type != QtDebugMsg)
                fprintf(stderr, "%s\n", qPrintable(msg));
        });
    }

    void operationOnDeepChain_data()
    {
        QTest::addColumn<Op>("op");
        QTest::newRow("delete node") << Op::DeleteNode;
        QTest::newRow("delete node keeping meshes") << Op::DeleteKeepingMeshes;
        QTest::newRow("clean empty nodes") << Op::CleanEmptyNodes;
        QTest::newRow("reset transformation") << Op::ResetTransformation;
        QTest::newRow("collapse hierarchy") << Op::CollapseHierarchy;
        QTest::newRow("set level") << Op::SetLevel;
    }

    void operationOnDeepChain()
    {
        QFETCH(Op, op);
        auto scene = std::make_unique<Scene>();
        Node *leaf = SceneFixtures::buildChain(*scene, kDepth);
        scene->updateStatistics();
        QCOMPARE(scene->nodeCount, uint32_t(kDepth));
        QString error;

        switch (op) {
        case Op::DeleteNode:
        case Op::DeleteKeepingMeshes: {
            const bool keep = op == Op::DeleteKeepingMeshes;
            QVERIFY2(deleteNode(scene->getNode(2), error, keep, true, true), qPrintable(error));
            QVERIFY(scene->root.children.isEmpty());
            QCOMPARE(scene->nodeCount, 1u);
            QCOMPARE(scene->meshes.size(), keep ? 1 : 0);
            if (keep)
                QVERIFY(scene->meshes.first().nodes.isEmpty());
            break;
        }
        case Op::CleanEmptyNodes: {
            // An emptied leaf goes; its parent, emptied by that, stays.
            QVERIFY(RemoveMesh(leaf, &scene->meshes[0], false));
            QCOMPARE(CLEAN_EMPTY_NODES(&scene->root, error, false), 0);
            QVERIFY(error.isEmpty());
            QCOMPARE(scene->nodeCount, uint32_t(kDepth - 1));
            const Node *last = deepest(&scene->root);
            QCOMPARE(last->id, uint32_t(kDepth - 1));
            QVERIFY(last->meshes.isEmpty());
            break;
        }
        case Op::ResetTransformation: {
            // The mesh hangs a thousand levels down, so the boxes above the node
            // showing it are invalidated in reasonable time; the walk still covers
            // the whole chain.
            Mesh *mesh = &scene->meshes[0];
            QVERIFY(RemoveMesh(leaf, mesh, false));
            QVERIFY(AddMesh(scene->getNode(kMeshNode), mesh, true));
            QVERIFY2(resetTransformation(&scene->root, error, false), qPrintable(error));
            QCOMPARE(scene->meshes.size(), 1);
            QCOMPARE(mesh->vertices.at(0), QVector3D(kMeshNode - 1, 0, 0));
            QCOMPARE(mesh->vertices.at(2), QVector3D(kMeshNode - 1, 1, 0));
            QVERIFY(!scene->root.boxValid);
            for (const Node *n = &scene->root;; n = &n->children.first()) {
                QVERIFY(n->transformation.isIdentity());
                QVERIFY(n->worldValid && n->worldTransformation.isIdentity());
                if (n->children.isEmpty())
                    break;
            }
            QCOMPARE(deepest(&scene->root)->id, uint32_t(kDepth));
            break;
        }
        case Op::CollapseHierarchy: {
            QVERIFY(collapseHierarchy(&scene->root, error, false, false));
            QCOMPARE(scene->root.children.size(), 1);
            const Node &kept = scene->root.children.first();
            QCOMPARE(kept.id, uint32_t(kDepth));
            QCOMPARE(kept.parentId, 1u);
            QCOMPARE(kept.level, 2u);
            QCOMPARE(scene->root.level, 1u);
            QCOMPARE(scene->root.transformation.column(3).toVector3D(), QVector3D(kDepth - 2, 0, 0));
            QCOMPARE(worldTransform(scene->getNode(kDepth), true).column(3).toVector3D(),
                     QVector3D(kDepth - 1, 0, 0));
            QCOMPARE(scene->meshes.first().nodes.size(), 1);
            QCOMPARE(scene->meshes.first().nodes.first()->id, uint32_t(kDepth));
            break;
        }
        case Op::SetLevel: {
            QVERIFY(setLevel(&scene->root, 5));
            uint32_t expected = 5;
            for (const Node *n = &scene->root;; n = &n->children.first(), ++expected) {
                QCOMPARE(n->level, expected);
                if (n->children.isEmpty())
                    break;
            }
            QCOMPARE(expected, uint32_t(kDepth + 4));
            break;
        }
        }
        scene.reset();
    }

    // Deleting a subtree empties its child lists record by record; the lookup
    // by id must not rebuild its index over the tree for each of them.
    void deletingBuildsTheIdIndexOnce_data()
    {
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("leaves");
        QTest::addColumn<bool>("keepMeshes");
        QTest::newRow("chain of 300 groups of 17 children") << 300 << 16 << false;
        QTest::newRow("the same, meshes kept") << 300 << 16 << true;
        QTest::newRow("chain of 100 groups of 201 children") << 100 << 200 << false;
    }

    void deletingBuildsTheIdIndexOnce()
    {
        QFETCH(int, groups);
        QFETCH(int, leaves);
        QFETCH(bool, keepMeshes);
        auto scene = std::make_unique<Scene>();
        const auto identity = [](int) { return QMatrix4x4(); };
        buildGroupChain(*scene, groups, leaves, identity, identity);
        const uint32_t topId = scene->root.children.last().id;
        QVERIFY(scene->getNode(int(topId)));
        const quint64 before = scene->nodeIndexBuilds();

        QString error;
        QVERIFY2(deleteNode(scene->getNode(int(topId)), error, keepMeshes, true, true), qPrintable(error));
        QVERIFY(scene->getNode(int(scene->root.children.last().id)));
        QVERIFY(!scene->getNode(int(topId)));
        QVERIFY2(scene->nodeIndexBuilds() - before <= 1,
                 qPrintable(QStringLiteral("%1 builds").arg(scene->nodeIndexBuilds() - before)));
        QCOMPARE(scene->nodeCount, uint32_t(1 + leaves));
        QCOMPARE(scene->meshes.size(), 1);
        QCOMPARE(scene->meshes.first().nodes.size(), leaves);
    }

    // Every user of a shared mesh deep in the tree gets a copy and its world
    // matrix; the matrices are those of the plain walk from the root, bit for bit.
    void deInstanceGivesThePlainWalksWorldMatrices()
    {
        auto scene = std::make_unique<Scene>();
        // Turns and shifts whose products round, so any other order of
        // multiplication would show in the bits.
        const auto groupMatrix = [](int k) {
            QMatrix4x4 m;
            m.translate(0.1f * float(k % 7), 0.3f, -0.2f + 0.01f * float(k));
            m.rotate(0.7f + 0.013f * float(k), 1.f, 2.f, 3.f);
            m.scale(1.0001f);
            return m;
        };
        const auto leafMatrix = [](int i) {
            QMatrix4x4 m;
            m.translate(0.37f * float(i % 5), 0.11f, 0.f);
            m.rotate(3.f * float(i % 3), 0.f, 0.f, 1.f);
            return m;
        };
        const QVector<Node *> users = buildGroupChain(*scene, 600, 3, groupMatrix, leafMatrix);
        QString error;
        QVERIFY2(deInstance(&scene->root, error, false), qPrintable(error));
        QCOMPARE(scene->meshes.size(), users.size());

        struct Item
        {
            const Node *node;
            QMatrix4x4 world;
        };
        QVector<Item> stack{{&scene->root, scene->root.transformation}};
        int checked = 0;
        while (!stack.isEmpty()) {
            const Item item = stack.takeLast();
            // The last user keeps the shared mesh and gets no new matrix.
            if (!item.node->meshes.isEmpty() && item.node->meshes.first()->id != 1) {
                QCOMPARE(item.node->meshes.size(), 1);
                QCOMPARE(item.node->meshes.first()->nodes.size(), 1);
                QVERIFY(item.node->worldValid);
                QVERIFY2(sameBits(item.node->worldTransformation, item.world),
                         qPrintable(QStringLiteral("node %1").arg(item.node->id)));
                ++checked;
            }
            for (const Node &child : item.node->children)
                stack.append({&child, child.transformation.isIdentity() ? item.world
                                                                        : item.world * child.transformation});
        }
        QCOMPARE(checked, users.size() - 1);
    }
};

QTEST_GUILESS_MAIN(TestDeepNodeOperations)
#include "test_DeepNodeOperations.moc"
