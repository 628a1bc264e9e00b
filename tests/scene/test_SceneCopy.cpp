// The deep copy of a scene: own records with the same ids, names, geometry and
// tree; references redirected into the copy; what is deliberately not copied.

#include "fixtures/SceneFixtures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QtTest>

#include <memory>

using namespace TVK_SCENE;

class TestSceneCopy : public QObject
{
    Q_OBJECT

private slots:
    void copyHasItsOwnRecords()
    {
        Scene source;
        SceneFixtures::buildSampleScene(source);
        source.fileName = "chair.fbx";
        source.filePath = "/p/chair.cbt";
        source.fileExt = "fbx";
        source.fileSize = 1234;
        source.fileSizeText = "1.2 KB";
        source.workDir = "/p/.chair";
        source.thumbnailDir = "/p/.chair/thumbnails";
        source.texturePaths = {"/p/t.png"};
        source.lightCount = 2;
        source.minFaceDensity = 0.5f;
        source.materialIdCounter = 1;
        source.duplicateGroups.append(DDItem{8, 12, 1.f, {1, 3}});
        source.selectedNodeIds = {3};
        source.similarMeasuresReady = true;
        Node *b = source.getNode(4);
        b->checked = true;
        // Filling the world transform and box caches first shows that the copy resets them rather
        // than carrying them over.
        worldTransform(b);
        boundingBox(b);
        source.getMesh(2)->volume = 1.f;
        const uint32_t meshCounter = source.meshIdCounter;

        Scene copy;
        copy.copyScene(source);

        // Copying three meshes advances the source's mesh counter by three, and the copy ends at
        // the same value. The material counter is not copied and stays 0.
        QCOMPARE(source.meshIdCounter, meshCounter + 3);
        QCOMPARE(copy.meshIdCounter, meshCounter + 3);
        QCOMPARE(copy.nodeIdCounter, source.nodeIdCounter);
        QCOMPARE(copy.materialIdCounter, 0u);
        QCOMPARE(copy.meshes.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const Mesh &m = copy.meshes[i];
            const Mesh &s = source.meshes[i];
            QCOMPARE(m.id, s.id);
            QCOMPARE(m.name, s.name);
            QCOMPARE(m.vertices, s.vertices);
            QCOMPARE(m.faces, s.faces);
            QCOMPARE(m.vertexCount, s.vertexCount);
            QCOMPARE(m.materialId, s.materialId);
            QCOMPARE(m.scene, &copy);
            // Volume is not carried over and reads -1 in every copied mesh.
            QCOMPARE(m.volume, -1.f);
        }
        // The tree, pointing at the copy's own records both ways.
        const QVector<Node *> nodes = copy.flattenNodes();
        QCOMPARE(nodes.size(), 4);
        for (Node *n : nodes) {
            const Node *original = source.getNode(int(n->id));
            // Each copied node has the same id as a source record but a different address, with
            // its mesh links and parent pointer resolved inside the copy.
            QVERIFY(original && original != n);
            QCOMPARE(n->name, original->name);
            QCOMPARE(n->transformation, original->transformation);
            QCOMPARE(n->level, original->level);
            QCOMPARE(n->scene, &copy);
            // Checked state, cached transforms, boxes and per-node vertex counts all start reset
            // in the copy.
            QVERIFY(!n->checked && !n->worldValid && !n->boxValid);
            QCOMPARE(n->vertexCount, -1);
            QCOMPARE(n->meshes.size(), original->meshes.size());
            for (Mesh *m : n->meshes) {
                QCOMPARE(m, copy.getMesh(int(m->id)));
                QVERIFY(m->nodes.contains(n));
            }
            if (n != &copy.root)
                QCOMPARE(n->parent, copy.getNode(int(n->parentId)));
        }
        QCOMPARE(copy.getNode(4)->meshes.size(), 2);
        QCOMPARE(copy.getMesh(1)->nodes.size(), 1);

        QCOMPARE(copy.materials.size(), 1);
        QCOMPARE(copy.materials[0].name, QStringLiteral("Grey"));
        QCOMPARE(copy.materials[0].diffuseColor, source.materials[0].diffuseColor);
        QCOMPARE(copy.fileName, source.fileName);
        QCOMPARE(copy.filePath, source.filePath);
        QCOMPARE(copy.fileExt, source.fileExt);
        QCOMPARE(copy.fileSize, source.fileSize);
        QCOMPARE(copy.fileSizeText, source.fileSizeText);
        QCOMPARE(copy.workDir, source.workDir);
        QCOMPARE(copy.thumbnailDir, source.thumbnailDir);
        QCOMPARE(copy.texturePaths, source.texturePaths);
        QCOMPARE(copy.nodeCount, source.nodeCount);
        QCOMPARE(copy.vertexCount, source.vertexCount);
        QCOMPARE(copy.lightCount, 2u);
        QCOMPARE(copy.minMeshVertices, source.minMeshVertices);
        QCOMPARE(copy.maxMeshVertices, source.maxMeshVertices);
        QCOMPARE(copy.duplicateGroups.size(), 1);
        QCOMPARE(copy.duplicateGroups[0].meshIds, (QVector<int>{1, 3}));
        // File data, counts and duplicate groups are copied. Face density, selection, the
        // similarity flag and the texture cache are not.
        QCOMPARE(copy.minFaceDensity, 0.f);
        QVERIFY(copy.selectedNodeIds.isEmpty());
        QVERIFY(!copy.similarMeasuresReady);
        QVERIFY(copy.textureCache.isEmpty());

        // Changing the copy leaves the source alone.
        copy.getMesh(1)->vertices[0] = QVector3D(9, 9, 9);
        copy.getNode(2)->name = "changed";
        QCOMPARE(source.getMesh(1)->vertices[0], QVector3D(0, 0, 0));
        QCOMPARE(source.getNode(2)->name, QStringLiteral("A"));
    }

    // Undo keeps a copy of every scene: a chain far deeper than the stack allows
    // for one call per level copies with its mesh link redirected into the copy.
    void deepChainCopies()
    {
        // A chain of 300000 levels must copy with every child's parent pointer inside the copy,
        // and its only mesh link must point at the copy's own mesh.
        const int depth = 300000;
        auto source = std::make_unique<Scene>();
        SceneFixtures::buildChain(*source, depth);

        auto copy = std::make_unique<Scene>();
        copy->copyScene(*source);
        const Node *m = &copy->root;
        int levels = 1;
        while (!m->children.isEmpty()) {
            QCOMPARE(m->children.at(0).parent, m);
            m = &m->children.at(0);
            ++levels;
        }
        QCOMPARE(levels, depth);
        QCOMPARE(m->id, uint32_t(depth));
        QCOMPARE(m->parentId, uint32_t(depth - 1));
        QCOMPARE(m->meshes.size(), 1);
        QCOMPARE(m->meshes.at(0), &copy->meshes[0]);
        // The copy is released first and the source after it, each going out of scope explicitly.
        copy.reset();
        source.reset();
    }

    void sourceWithoutMeshes()
    {
        Scene source;
        SceneFixtures::initRoot(source);
        SceneFixtures::addChild(source, 1, "A");
        SceneFixtures::addChild(source, 2, "A1");
        Scene copy;
        // A null source leaves the scene untouched, so the root keeps the default id 0.
        copy.copyScene(static_cast<const Scene *>(nullptr)); // nothing to copy from
        QCOMPARE(copy.root.id, 0u);
        copy.copyScene(&source);
        QVERIFY(copy.meshes.isEmpty());
        QCOMPARE(copy.flattenNodes().size(), 3);
        QCOMPARE(copy.getNode(3)->name, QStringLiteral("A1"));
        QCOMPARE(copy.getNode(3)->parentId, 2u);
        QVERIFY(copy.getNode(3)->meshes.isEmpty());
        // Without meshes, the mesh counter stays at 0 while the three nodes keep their names and
        // parent ids.
        QCOMPARE(copy.meshIdCounter, 0u);
    }
};

QTEST_GUILESS_MAIN(TestSceneCopy)
#include "test_SceneCopy.moc"
