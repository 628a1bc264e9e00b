// The value records: defaults, copy semantics, destruction log, boxes and the
// single-mesh operations.

#include "fixtures/SceneFixtures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace TVK_SCENE;

namespace {

// Compares by the length of the difference vector rather than with exact ==, so a tolerance of
// 1e-5 absorbs the float error a rotation leaves behind, such as cos 90° not coming out as exactly
// 0.
bool fuzzyEqual(const QVector3D &a, const QVector3D &b)
{
    return (a - b).length() < 1e-5f;
}

// A counter-clockwise quarter turn about z, mapping (x, y) to (-y, x); for example (1, 2, 0) goes
// to (-2, 1, 0), which the rotation rows below rely on.
QMatrix4x4 rotationZ90()
{
    QMatrix4x4 m;
    m.rotate(90.f, 0.f, 0.f, 1.f);
    return m;
}

} // namespace

// Each private slot is a separate QtTest case, and a slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class TestSceneRecords : public QObject
{
    Q_OBJECT

private slots:
    // Thumbnail URLs name their file whatever characters its folder holds.
    void localFileUrl_data()
    {
        // In the expected URLs, '/' and space stay literal, while '#', '?' and an existing '%' are
        // percent-encoded, so "%20" in a folder name becomes "%2520" and can't be read back as an
        // escaped space.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "/home/u/.s/thumbnails/mesh_3.png" << "file:/home/u/.s/thumbnails/mesh_3.png";
        QTest::newRow("space") << "/home/u/my s/mesh_3.png" << "file:/home/u/my s/mesh_3.png";
        QTest::newRow("hash") << "/home/u/a#1/mesh_3.png" << "file:/home/u/a%231/mesh_3.png";
        QTest::newRow("escape-like") << "/home/u/a%20b/mesh_3.png" << "file:/home/u/a%2520b/mesh_3.png";
        QTest::newRow("question mark") << "/home/u/what?/mesh_3.png" << "file:/home/u/what%3F/mesh_3.png";
    }
    void localFileUrl()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        // Checks both directions: localFileUrl gives exactly the expected string, and QUrl parsing
        // that string returns the original path, so no row loses characters.
        QCOMPARE(TVK_SCENE::localFileUrl(path), url);
        QCOMPARE(QUrl(url).toLocalFile(), path);
    }

    void defaultNode()
    {
        // Asserted defaults: id and parentId start at 0, the four counts and volumeSum at -1, and
        // of the flags checked only expanded starts true; both matrices are identity and all links
        // are empty or null.
        Node n;
        QCOMPARE(n.id, 0u);
        QCOMPARE(n.vertexCount, -1);
        QCOMPARE(n.faceCount, -1);
        QCOMPARE(n.normalCount, -1);
        QCOMPARE(n.volumeSum, -1.f);
        QVERIFY(n.expanded);
        QVERIFY(!n.checked && !n.highlighted && !n.worldValid && !n.boxValid);
        QVERIFY(n.transformation.isIdentity());
        QVERIFY(n.worldTransformation.isIdentity());
        QVERIFY(n.meshes.isEmpty() && n.children.isEmpty());
        QVERIFY(n.parent == nullptr && n.scene == nullptr);
        QCOMPARE(n.parentId, 0u);
        QVERIFY(n.box.min.isNull() && n.box.max.isNull() && n.box.center.isNull());
        QCOMPARE(n.box.length, 0.f);
    }

    void defaultMaterialAndMesh()
    {
        // Asserted defaults: every colour is (-1, -1, -1), every scalar and every texture index is
        // -1, and wireframe and twosided start false.
        Material m;
        const QVector3D unset(-1, -1, -1);
        for (const QVector3D &c : {m.diffuseColor, m.specularColor, m.ambientColor, m.emissiveColor,
                                   m.transparentColor, m.reflectiveColor})
            QCOMPARE(c, unset);
        for (float f : {m.opacity, m.shininess, m.shininessStrength, m.reflective, m.refracti})
            QCOMPARE(f, -1.f);
        for (int t : {m.diffuseTexture, m.ambientTexture, m.specularTexture, m.emissiveTexture, m.normalsTexture,
                      m.opacityTexture, m.reflectionTexture, m.heightTexture, m.displacementTexture,
                      m.shininessTexture})
            QCOMPARE(t, -1);
        QVERIFY(!m.wireframe && !m.twosided);

        // A fresh Mesh has volume -1, materialId 0 and both flags false.
        Mesh mesh;
        QCOMPARE(mesh.volume, -1.f);
        QVERIFY(!mesh.marked && !mesh.combined);
        QCOMPARE(mesh.materialId, 0u);
    }

    void copyMeshMakesANewMesh()
    {
        Scene scene;
        // Adds a cube mesh with material 7 to the scene; the copy below expects the cube's 8
        // vertices and 12 faces.
        const uint32_t id = SceneFixtures::addCubeMesh(scene, QStringLiteral("Wall"), QVector3D(), 7);
        Mesh &wall = scene.meshes[0];
        wall.normals = {QVector3D(0, 0, 1)};
        wall.normalCount = 1;
        wall.uvs = {QVector3D(0.5f, 0.5f, 0)};
        wall.uvCount = 1;
        wall.tangents = {QVector3D(1, 0, 0), QVector3D(0, 1, 0)};
        wall.tangentCount = 2;
        wall.bitangents = {QVector3D(0, 1, 0)};
        wall.bitangentCount = 1;
        wall.volume = 3.f;
        wall.combined = true;
        Node someNode;
        someNode.id = 99;
        wall.nodes = {&someNode};
        // Snapshot of the scene's id counter, which shows that copyMesh draws exactly one new id
        // from it.
        const uint32_t counterBefore = scene.meshIdCounter;

        Mesh copy;
        // The copy reaches the counter through the source's scene. It gets the name prefixed with
        // "copy of " and every geometry list and count, while node links, combined, volume and
        // thumbnailUrl return to their defaults.
        copyMesh(copy, wall);
        QCOMPARE(copy.name, QStringLiteral("copy of Wall"));
        QCOMPARE(copy.id, counterBefore + 1);
        QVERIFY(copy.id != id);
        QCOMPARE(scene.meshIdCounter, counterBefore + 1);
        QCOMPARE(copy.scene, &scene);
        QCOMPARE(copy.materialId, 7u);
        QCOMPARE(copy.vertices, wall.vertices);
        QCOMPARE(copy.faces, wall.faces);
        QCOMPARE(copy.normals, wall.normals);
        QCOMPARE(copy.uvs, wall.uvs);
        QCOMPARE(copy.tangents, wall.tangents);
        QCOMPARE(copy.bitangents, wall.bitangents);
        QCOMPARE(copy.vertexCount, 8u);
        QCOMPARE(copy.faceCount, 12u);
        QCOMPARE(copy.normalCount, 1u);
        QCOMPARE(copy.uvCount, 1u);
        QCOMPARE(copy.tangentCount, 2u);
        QCOMPARE(copy.bitangentCount, 1u);
        QVERIFY(copy.nodes.isEmpty());
        QVERIFY(!copy.combined);
        QCOMPARE(copy.volume, -1.f);
        QVERIFY(copy.thumbnailUrl.isEmpty());
        wall.nodes.clear();
    }

    void nodeCopyIsDeepForChildrenShallowForMeshes()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        // Children are held by value, so the copy gets its own subtree: renaming A1 or appending
        // under B in the copy leaves the scene's nodes unchanged.
        Node copy = scene.root;
        QCOMPARE(copy.children.size(), 2);
        // In the sample scene the first child's first child is node 3 (A1), and the second child
        // matches node 4 (B).
        Node &copyA1 = copy.children[0].children[0];
        QCOMPARE(copyA1.id, 3u);
        copyA1.name = QStringLiteral("changed");
        copy.children[1].children.append(Node());
        QCOMPARE(scene.getNode(3)->name, QStringLiteral("A1"));
        QVERIFY(scene.getNode(4)->children.isEmpty());
        // Both trees point at the same mesh records.
        QCOMPARE(copyA1.meshes.first(), scene.getMesh(1));
        QCOMPARE(copy.children[1].meshes, scene.getNode(4)->meshes);
        // parent and scene are copied as they are.
        QCOMPARE(copyA1.parent, scene.getNode(3)->parent);
        QCOMPARE(copyA1.scene, &scene);
    }

    void nodeDestructionLogsEveryDescendant()
    {
        // Builds a three-level tree on the heap; because children are held by value, deleting top
        // destroys all four nodes.
        Node *top = new Node;
        top->id = 10;
        top->children.resize(2);
        top->children[0].id = 11;
        top->children[1].id = 12;
        top->children[1].children.resize(1);
        top->children[1].children[0].id = 13;
        // QtTest fails the case if an expected message is never emitted, so every id from 10 to 13
        // must be logged when top is deleted.
        for (const char *line : {"Node::~Node() removed id: 10", "Node::~Node() removed id: 11",
                                 "Node::~Node() removed id: 12", "Node::~Node() removed id: 13"})
            QTest::ignoreMessage(QtDebugMsg, line);
        delete top;
    }

    void cornersAndOctantCenters()
    {
        // Corner order: the z = min face goes (0,0) → (1,0) → (1,2) → (0,2), then the same four at
        // z = max.
        BoundingBox box;
        box.min = QVector3D(0, 0, 0);
        box.max = QVector3D(1, 2, 3);
        box.center = QVector3D(0.5f, 1.f, 1.5f);
        const QVector<QVector3D> expected = {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 2, 0),
                                             QVector3D(0, 2, 0), QVector3D(0, 0, 3), QVector3D(1, 0, 3),
                                             QVector3D(1, 2, 3), QVector3D(0, 2, 3)};
        QCOMPARE(BoundingBox::corners(box), expected);
        // Each octant centre is the midpoint of the box centre and one corner, in corner order;
        // for example corner (0,0,0) with centre (0.5,1,1.5) gives (0.25,0.5,0.75), and corner
        // (1,2,3) at index 6 gives (0.75,1.5,2.25).
        const QVector<QVector3D> oct = BoundingBox::octantCenters(box);
        QCOMPARE(oct.size(), 8);
        QCOMPARE(oct.first(), QVector3D(0.25f, 0.5f, 0.75f));
        QCOMPARE(oct.last(), QVector3D(0.25f, 1.5f, 2.25f));
        QCOMPARE(oct[6], QVector3D(0.75f, 1.5f, 2.25f));
        // The free function and the static member must agree.
        QCOMPARE(octantCenters(box), oct);
    }

    void transformBoxRefits_data()
    {
        QTest::addColumn<QVector3D>("min");
        QTest::addColumn<QVector3D>("max");
        QTest::addColumn<QMatrix4x4>("matrix");
        QTest::addColumn<QVector3D>("expectedMin");
        QTest::addColumn<QVector3D>("expectedMax");

        // The corners (0,0), (1,0), (1,2) and (0,2) rotate to (0,0), (0,1), (-2,1) and (-2,0);
        // refitting an axis-aligned box around them gives min (-2,0,0) and max (0,1,0).
        QTest::newRow("rotation 90 about z") << QVector3D(0, 0, 0) << QVector3D(1, 2, 0) << rotationZ90()
                                             << QVector3D(-2, 0, 0) << QVector3D(0, 1, 0);
        QMatrix4x4 shift;
        shift.translate(10, -1, 2);
        QTest::newRow("translation") << QVector3D(0, 0, 0) << QVector3D(1, 1, 1) << shift << QVector3D(10, -1, 2)
                                     << QVector3D(11, 0, 3);
        QMatrix4x4 mirror;
        mirror.scale(-2, 1, 1);
        // Scaling x by -2 maps the range [1, 2] to [-2, -4], so the refit must swap the ends: min
        // x is -4 and max x is -2.
        QTest::newRow("mirror scale") << QVector3D(1, 0, 0) << QVector3D(2, 1, 1) << mirror << QVector3D(-4, 0, 0)
                                      << QVector3D(-2, 1, 1);
        QMatrix4x4 rot45;
        rot45.rotate(45.f, 0, 0, 1);
        const float r = std::sqrt(2.f) / 2.f;
        // The corners (±1, ±1) rotate onto the axes at distance √2 = 2r, so the refit box is
        // larger than the source square.
        QTest::newRow("rotation 45 grows the box")
            << QVector3D(-1, -1, 0) << QVector3D(1, 1, 0) << rot45 << QVector3D(-2 * r, -2 * r, 0)
            << QVector3D(2 * r, 2 * r, 0);
    }

    void transformBoxRefits()
    {
        QFETCH(QVector3D, min);
        QFETCH(QVector3D, max);
        QFETCH(QMatrix4x4, matrix);
        QFETCH(QVector3D, expectedMin);
        QFETCH(QVector3D, expectedMax);
        BoundingBox box;
        box.min = min;
        box.max = max;
        // Only min and max are set beforehand; the checks at 243–244 show that transformBox also
        // recomputes center and length from the new extents.
        transformBox(box, matrix);
        QVERIFY2(fuzzyEqual(box.min, expectedMin), qPrintable(QString("min %1 %2 %3")
                                                                   .arg(box.min.x())
                                                                   .arg(box.min.y())
                                                                   .arg(box.min.z())));
        QVERIFY(fuzzyEqual(box.max, expectedMax));
        // Whatever the matrix does, including a mirror, min must stay at or below max on every
        // axis.
        QVERIFY(box.min.x() <= box.max.x() && box.min.y() <= box.max.y() && box.min.z() <= box.max.z());
        QVERIFY(fuzzyEqual(box.center, (expectedMin + expectedMax) / 2.f));
        QVERIFY(std::abs(box.length - (expectedMax - expectedMin).length()) < 1e-5f);
    }

    void rotatedBoxCenterAndLength()
    {
        BoundingBox box;
        box.min = QVector3D(0, 0, 0);
        box.max = QVector3D(1, 2, 0);
        transformBox(box, rotationZ90());
        // The refit box runs from (-2,0,0) to (0,1,0), so its centre is (-1, 0.5, 0) and its
        // diagonal is sqrt(2² + 1²) = √5.
        QVERIFY(fuzzyEqual(box.center, QVector3D(-1, 0.5f, 0)));
        QVERIFY(std::abs(box.length - std::sqrt(5.f)) < 1e-5f);
    }

    void meshBoundingBox()
    {
        Mesh cube;
        // A unit cube offset by (1,2,3) spans (1,2,3) to (2,3,4), with centre (1.5,2.5,3.5) and
        // diagonal √3.
        SceneFixtures::fillUnitCube(cube, QVector3D(1, 2, 3));
        const BoundingBox box = boundingBox(cube);
        QCOMPARE(box.min, QVector3D(1, 2, 3));
        QCOMPARE(box.max, QVector3D(2, 3, 4));
        QCOMPARE(box.center, QVector3D(1.5f, 2.5f, 3.5f));
        QVERIFY(std::abs(box.length - std::sqrt(3.f)) < 1e-5f);

        // With no vertices the extents keep their start values, +max float and -max float. The
        // centre (big + -big) / 2 is 0, while max - min overflows to -inf on each axis, so the
        // length is infinite.
        const Mesh empty;
        const BoundingBox none = boundingBox(empty);
        const float big = std::numeric_limits<float>::max();
        QCOMPARE(none.min, QVector3D(big, big, big));
        QCOMPARE(none.max, QVector3D(-big, -big, -big));
        QCOMPARE(none.center, QVector3D(0, 0, 0));
        QVERIFY(std::isinf(none.length));
    }

    void meshThumbnailFile()
    {
        Scene scene;
        scene.thumbnailDir = QStringLiteral("C:/p/.chair/thumbnails");
        Mesh mesh;
        mesh.id = 42;
        mesh.scene = &scene;
        // The path is thumbnailDir, the native separator, then "mesh_" with the id and ".png".
        QCOMPARE(thumbnailPath(mesh), QStringLiteral("C:/p/.chair/thumbnails") + QDir::separator() +
                                          QStringLiteral("mesh_42.png"));

        QTemporaryDir dir;
        scene.thumbnailDir = dir.path();
        // With no file present, thumbnailExists is false and deleteThumbnail still returns true,
        // so a missing file counts as deleted.
        QVERIFY(!thumbnailExists(mesh));
        QVERIFY(deleteThumbnail(mesh));
        QFile file(thumbnailPath(mesh));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(thumbnailExists(mesh));
        QVERIFY(deleteThumbnail(mesh));
        QVERIFY(!QFile::exists(thumbnailPath(mesh)));

        // Without a thumbnail folder nothing is looked up at the file-system root.
        scene.thumbnailDir.clear();
        // With an empty thumbnailDir, the lookup finds nothing and deletion reports success.
        QVERIFY(!thumbnailExists(mesh));
        QVERIFY(deleteThumbnail(mesh));
    }

    void removeWithAndWithoutNodeReferences()
    {
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        // In the sample scene, mesh 2 is linked from node 4 (B) only.
        Mesh *cube2 = scene.getMesh(2);
        Node *b = scene.getNode(4);
        QCOMPARE(cube2->nodes.size(), 1);

        QTest::ignoreMessage(QtDebugMsg, "TVK_SCENE::MeshManager::Remove() mesh ID: 2\t skipNodeRef: true");
        // With skipNodeRef true, the mesh clears its own node list and geometry but leaves B's
        // mesh list as it is. vertexCount and faceCount keep 8 and 12 even though the lists are
        // now empty.
        QVERIFY(MeshManager::Remove(*cube2, true));
        QVERIFY(cube2->nodes.isEmpty());
        QVERIFY(b->meshes.contains(cube2)); // the node side is left alone
        QVERIFY(cube2->vertices.isEmpty() && cube2->faces.isEmpty());
        QCOMPARE(cube2->vertexCount, 8u); // counts keep their values
        QCOMPARE(cube2->faceCount, 12u);

        Mesh *cube3 = scene.getMesh(3);
        // With skipNodeRef false, the mesh is also taken out of B's mesh list; cube2's earlier
        // entry stays there.
        QVERIFY(MeshManager::Remove(*cube3, false));
        QVERIFY(cube3->nodes.isEmpty());
        QVERIFY(!b->meshes.contains(cube3));
        QVERIFY(b->meshes.contains(cube2));
    }

    void removeRefusesWhenThumbnailStays()
    {
        QTemporaryDir dir;
        Scene scene;
        SceneFixtures::buildSampleScene(scene);
        scene.thumbnailDir = dir.path();
        Mesh *cube1 = scene.getMesh(1);
        // A folder in place of the thumbnail file cannot be removed as a file.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("mesh_1.png/x")));
        QTest::ignoreMessage(QtDebugMsg, "TVK_NODE::Mesh::remove ERROR IN DELETING THUMBNAIL!");
        // Remove returns false, and the checks after it show that node links, vertices and A1's
        // mesh list are all unchanged.
        QVERIFY(!MeshManager::Remove(*cube1, false));
        QCOMPARE(cube1->nodes.size(), 1);
        QCOMPARE(cube1->vertices.size(), 8);
        QCOMPARE(scene.getNode(3)->meshes.size(), 1);
    }

    void bakeTransformIgnoresLastRow()
    {
        Mesh mesh;
        mesh.vertices = {QVector3D(1, 2, 3), QVector3D(0, 0, 0)};
        mesh.normals = {QVector3D(0, 0, 1), QVector3D(0, 0, 1)};
        mesh.volume = 5.f;
        // The constructor takes values row by row: a scale of 2, 3, 4 with translation (1,2,3), so
        // (1,2,3) becomes (3,8,15) and the origin becomes (1,2,3). A projective map would instead
        // divide (1,2,3) by w = 7+14+21+9 = 51.
        QMatrix4x4 m(2, 0, 0, 1, //
                     0, 3, 0, 2, //
                     0, 0, 4, 3, //
                     7, 7, 7, 9); // a last row that must not divide anything
        QVERIFY(bakeTransform(mesh, m));
        QCOMPARE(mesh.vertices, (QVector<QVector3D>{QVector3D(3, 8, 15), QVector3D(1, 2, 3)}));
        // Normals and volume are not changed by bakeTransform.
        QCOMPARE(mesh.normals.first(), QVector3D(0, 0, 1));
        QCOMPARE(mesh.volume, 5.f);
        // An empty point list maps to an empty result.
        QCOMPARE(transformPoints({}, m).size(), 0);
    }
};

// Runs the test object under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestSceneRecords)
#include "test_SceneRecords.moc"
