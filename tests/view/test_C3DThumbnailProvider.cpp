// The thumbnail provider: what it writes for the generator, when it starts one, and
// what it reports.

#include "ThumbnailTestSupport.h"
#include "fixtures/SceneFixtures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"
#include "view/C3DThumbnailProvider.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace ThumbnailTestSupport;
using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
using TVK_SCENE::Scene;

namespace {

const QString realGenerator = QStringLiteral(ORV_THUMBNAIL_GENERATOR);

// Points the scene's thumbnail folder at the temporary folder, in native separators, so
// descriptions and images go there and are deleted with the folder.
void useFolder(Scene &scene, const QTemporaryDir &dir)
{
    scene.thumbnailDir = QDir::toNativeSeparators(dir.path());
}

// The sizes are compared first because QCOMPARE returns from this helper on a mismatch, and the
// loop would otherwise index past the shorter vector; the message names the first index that
// differs.
void verifyVectorsEqual(const QVector<QVector3D> &actual, const QVector<QVector3D> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i)
        QVERIFY2(actual[i] == expected[i], qPrintable(QString::number(i)));
}

// The sample scene of the fixtures with its thumbnail folder in a temporary folder.
struct SampleScene
{
    // Declared before the scene, so it is built first and destroyed after the scene.
    QTemporaryDir dir;
    Scene scene;
    // The folder is set before the sample scene is built, so the thumbnail paths of its items fall
    // inside the temporary folder from the start.
    SampleScene()
    {
        useFolder(scene, dir);
        SceneFixtures::buildSampleScene(scene);
    }
};

// One normal per face, in face order, from the first three indices of each face, so every face
// must have at least three indices.
QVector<QVector3D> faceNormals(const Mesh &mesh)
{
    QVector<QVector3D> normals;
    for (const QVector<int> &f : mesh.faces)
        normals << QVector3D::normal(mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]]);
    return normals;
}

} // namespace

// Each private slot is one Qt Test case, init runs before each of them, and a slot ending in _data
// supplies the rows of the slot with the same name.
class TestC3DThumbnailProvider : public QObject
{
    Q_OBJECT
private slots:
    // The generator program and timeout are static settings, so a stub script or a short timeout
    // from one test would otherwise carry over into later tests.
    void init()
    {
        C3DThumbnailProvider::setGeneratorProgram(realGenerator);
        C3DThumbnailProvider::setGeneratorTimeout(60000);
    }

    void meshDescriptionDecodesToTheMeshNumbers()
    {
        QTemporaryDir dir;
        Scene scene;
        useFolder(scene, dir);
        const uint32_t id = SceneFixtures::addCubeMesh(scene, "cube", QVector3D(2, 0, 0));
        Mesh *mesh = scene.getMesh(int(id));
        for (int i = 0; i < mesh->vertices.size(); ++i)
            mesh->normals << QVector3D(float(i), 0.5f, -1.f);
        // Keeps the normal count equal to the list size, 8, which is the value nn must report.
        mesh->normalCount = uint32_t(mesh->normals.size());

        C3DThumbnailProvider provider;
        QVERIFY(provider.generateForMesh(mesh));
        QCOMPARE(provider.itemType(), QStringLiteral("mesh"));
        QCOMPARE(provider.descriptionPath(), TVK_SCENE::thumbnailPath(*mesh) + ".json");
        const QJsonObject json = readJson(provider.descriptionPath());
        QCOMPARE(json.value("type").toString(), QStringLiteral("mesh"));
        QCOMPARE(json.value("id").toInt(), int(id));
        QCOMPARE(json.value("camUpV").toArray(), (QJsonArray{0, 0, 1}));
        const QJsonArray meshes = json.value("meshes").toArray();
        QCOMPARE(meshes.size(), 1);
        const QJsonObject m = meshes.at(0).toObject();
        // A cube has 8 corners and 12 triangles, and nn equals vn because there is one normal per
        // vertex.
        QCOMPARE(m.value("vn").toInt(), 8);
        QCOMPARE(m.value("fn").toInt(), 12);
        QCOMPARE(m.value("nn").toInt(), 8);
        // Qt's compressed framing: the big-endian length of the raw data, then a zlib stream.
        const QByteArray framed = QByteArray::fromBase64(m.value("v").toString().toLatin1());
        // The length prefix counts raw bytes: 8 vertices times three 4-byte floats = 96.
        QCOMPARE(qFromBigEndian<quint32>(framed.constData()), quint32(8 * 12));
        QCOMPARE(quint8(framed.at(4)), quint8(0x78));
        // Vertices and normals must come back exactly, with no scaling or reordering.
        verifyVectorsEqual(unpackVectors(m.value("v")), mesh->vertices);
        verifyVectorsEqual(unpackVectors(m.value("n")), mesh->normals);
        QVector<quint32> faces;
        for (const QVector<int> &f : mesh->faces)
            faces << quint32(f[0]) << quint32(f[1]) << quint32(f[2]);
        QCOMPARE(unpackIndices(m.value("f")), faces);
        // A row-major 4x4 identity: among indices 0 to 15, i % 5 == 0 selects 0, 5, 10 and 15,
        // which are the diagonal.
        QJsonArray identity;
        for (int i = 0; i < 16; ++i)
            identity.append(i % 5 == 0 ? 1.0 : 0.0);
        QCOMPARE(m.value("transform").toArray(), identity);

        // Framed from its own box: centre (2.5, 0.5, 0.5).
        const QJsonArray cen = json.value("camCen").toArray();
        QCOMPARE(QVector3D(cen[0].toDouble(), cen[1].toDouble(), cen[2].toDouble()), QVector3D(2.5f, 0.5f, 0.5f));
        const QJsonArray pos = json.value("camPos").toArray();
        // Only x is matched against the accessor exactly, and the sign checks place the camera at
        // lower x and y and at higher z than the centre.
        QVERIFY(qAbs(pos[0].toDouble() - provider.cameraPosition().x()) < 1e-5);
        QVERIFY(pos[0].toDouble() < 2.5 && pos[1].toDouble() < 0.5 && pos[2].toDouble() > 0.5);
    }

    void cameraFramesTheBox_data()
    {
        // Each row gives a box by its centre and diagonal length, together with the camera
        // position expected for it.
        QTest::addColumn<QVector3D>("center");
        QTest::addColumn<float>("length");
        QTest::addColumn<QVector3D>("expected");
        // A common factor for the expected offsets of the rows below.
        const float k = std::sqrt(std::tan(1.1693707f));
        // The offset (-3.837, -4.797, 3.837) has the ratio -1 : -1.25 : 1, and every row uses that
        // same direction.
        QTest::newRow("at the origin") << QVector3D(0, 0, 0) << 3.f << QVector3D(-3.837f, -4.797f, 3.837f);
        // Only the centre's x changes from the first row, and the offset (-8k, -10k, 8k) keeps the
        // ratio -1 : -1.25 : 1.
        QTest::newRow("far out, m = 8") << QVector3D(100, 0, 0) << 3.f << QVector3D(100 - 8 * k, -10 * k, 8 * k);
        // Large objects: the offset above would put the camera inside the box, so it
        // moves out along the same direction until the whole box fits the 45-degree view.
        {
            // The camera distance is radius / sin(22.5°), so a sphere of that radius fits within
            // 22.5° of the view axis: 433 / 0.38268 ≈ 1131.5 from the centre.
            const float length = 866.f, radius = length / 2;
            const QVector3D direction = QVector3D(-1, -1.25f, 1).normalized();
            const QVector3D center(250, 250, 250);
            QTest::newRow("large box, moved out to fit")
                << center << length << center + direction * (radius / std::sin(22.5f * float(M_PI) / 180.f));
        }
        // The centre is shifted by 0.5 in x, and the offset (-2.5k, -3.125k, 2.5k) still has the
        // ratio -1 : -1.25 : 1.
        QTest::newRow("just inside r < 1") << QVector3D(0.5f, 0, 0) << 3.f
                                          << QVector3D(0.5f - 2.5f * k, -3.125f * k, 2.5f * k);
    }

    void cameraFramesTheBox()
    {
        QFETCH(QVector3D, center);
        QFETCH(float, length);
        QFETCH(QVector3D, expected);
        TVK_SCENE::BoundingBox box;
        // A half-diagonal of length length/2 along (1, 1, 1), so the distance from min to max
        // equals length exactly.
        const QVector3D half = QVector3D(1, 1, 1).normalized() * (length / 2);
        box.min = center - half;
        box.max = center + half;
        box.center = center;
        box.length = length;
        QVector3D position, viewCenter, up;
        C3DThumbnailProvider::frameBox(box, position, viewCenter, up);
        // The tolerance covers float rounding and the first row's three-decimal values, and a
        // failure prints the actual position.
        QVERIFY2((position - expected).length() < 2e-3,
                 qPrintable(QString("%1 %2 %3").arg(position.x()).arg(position.y()).arg(position.z())));
        // Every row expects the camera to look at the box centre with z as up.
        QCOMPARE(viewCenter, center);
        QCOMPARE(up, QVector3D(0, 0, 1));
    }

    // A stale description with no meshes is written first, so the test fails if the provider
    // reuses an existing file instead of writing it again.
    void nodeDescriptionIsWrittenAfreshWithTheWorldMatrix()
    {
        QTemporaryDir dir;
        Scene scene;
        useFolder(scene, dir);
        SceneFixtures::buildSampleScene(scene);
        Node *b = scene.getNode(4);
        // The sample scene's node 4 must carry two meshes, because both mesh entries are read
        // below.
        QVERIFY(b && b->meshes.size() == 2);
        const QString jsonPath = TVK_SCENE::thumbnailPath(b) + ".json";
        QFile stale(jsonPath);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("{\"type\": \"node\", \"meshes\": []}");
        stale.close();

        C3DThumbnailProvider provider;
        QVERIFY(provider.generateForNode(b));
        QCOMPARE(provider.itemType(), QStringLiteral("node"));
        const QJsonObject json = readJson(jsonPath);
        QCOMPARE(json.value("id").toInt(), 4);
        const QJsonArray meshes = json.value("meshes").toArray();
        QCOMPARE(meshes.size(), 2);
        const QJsonArray transform = meshes.at(0).toObject().value("transform").toArray();
        QCOMPARE(transform.size(), 16);
        // The transform is written row by row, so the x translation sits at the end of row 0; 10
        // is the node's world offset in x.
        QCOMPARE(transform.at(3).toDouble(), 10.0); // row 0, x translation
        QCOMPARE(transform.at(0).toDouble(), 1.0);
        // Element 12 is the first element of the last row, and it stays 0; it would hold the
        // translation in a column-major layout.
        QCOMPARE(transform.at(12).toDouble(), 0.0);
        // Vertices stay in mesh coordinates, so world placement comes only from the transform.
        QCOMPARE(unpackVectors(meshes.at(1).toObject().value("v")), b->meshes.at(1)->vertices);
        // Framed from the world box of the node (x from 10 to 13).
        QVERIFY(qAbs(provider.cameraCenter().x() - 11.5f) < 1e-4f);
    }

    // One cube gets a normal per face (12), and the other gets 5 normals, which matches neither
    // its 8 vertices nor its 12 faces.
    void perFaceNormalsAreExpandedAndOddCountsDropped()
    {
        QTemporaryDir dir;
        Scene scene;
        useFolder(scene, dir);
        const uint32_t a = SceneFixtures::addCubeMesh(scene, "faces");
        const uint32_t b = SceneFixtures::addCubeMesh(scene, "odd");
        Mesh *perFace = scene.getMesh(int(a));
        perFace->normals = faceNormals(*perFace);
        perFace->normalCount = 12;
        Mesh *odd = scene.getMesh(int(b));
        odd->normals = QVector<QVector3D>(5, QVector3D(0, 0, 1));
        odd->normalCount = 5;

        C3DThumbnailProvider first;
        first.generateForMesh(perFace);
        const QJsonObject m = readJson(first.descriptionPath()).value("meshes").toArray().at(0).toObject();
        // Per-face normals force each triangle to have its own corners: 12 × 3 = 36 vertices and
        // 36 normals, with indices 0 to 35 in order.
        QCOMPARE(m.value("vn").toInt(), 36);
        QCOMPARE(m.value("nn").toInt(), 36);
        QCOMPARE(m.value("fn").toInt(), 12);
        const QVector<QVector3D> v = unpackVectors(m.value("v"));
        const QVector<QVector3D> n = unpackVectors(m.value("n"));
        const QVector<quint32> f = unpackIndices(m.value("f"));
        QCOMPARE(f.size(), 36);
        for (int corner = 0; corner < 36; ++corner) {
            QCOMPARE(f[corner], quint32(corner));
            // Corner c is corner c % 3 of face c / 3, so corner 7 is the second corner of face 2
            // and carries face 2's normal.
            QCOMPARE(v[corner], perFace->vertices[perFace->faces[corner / 3][corner % 3]]);
            QCOMPARE(n[corner], perFace->normals[corner / 3]);
        }

        C3DThumbnailProvider second;
        second.generateForMesh(odd);
        const QJsonObject o = readJson(second.descriptionPath()).value("meshes").toArray().at(0).toObject();
        // A normal count that fits no layout is dropped, so nn is 0 and the vertices are not
        // expanded and stay at 8.
        QCOMPARE(o.value("nn").toInt(), 0);
        QCOMPARE(o.value("vn").toInt(), 8);
        QCOMPARE(unpack(o.value("n")).size(), 0);
    }

    void indicesPastSixteenBitsKeepTheirValue()
    {
        QTemporaryDir dir;
        Scene scene;
        useFolder(scene, dir);
        Mesh mesh;
        mesh.id = scene.nextMeshId();
        mesh.scene = &scene;
        // 70000 vertices is more than 16-bit indices can address, so indices 65536 and 69999 would
        // wrap if packed narrow; the last vertex is given distinct values.
        mesh.vertices = QVector<QVector3D>(70000, QVector3D(1, 2, 3));
        mesh.vertices[69999] = QVector3D(4, 5, 6);
        // Out-of-range and short faces are not drawable and are left out.
        mesh.faces = {{0, 65536, 69999}, {1, 2, 70000}, {5, 6}};
        // The counts are set by hand because this mesh is built directly rather than through the
        // fixtures.
        mesh.vertexCount = 70000;
        mesh.faceCount = 3;
        scene.meshes.append(mesh);

        C3DThumbnailProvider provider;
        provider.generateForMesh(&scene.meshes.last());
        const QJsonObject m = readJson(provider.descriptionPath()).value("meshes").toArray().at(0).toObject();
        // Only the first face is kept, because the second uses 70000, one past the last vertex,
        // and the third has just two indices.
        QCOMPARE(unpackIndices(m.value("f")), (QVector<quint32>{0, 65536, 69999}));
        QCOMPARE(m.value("fn").toInt(), 1);
        QCOMPARE(m.value("vn").toInt(), 70000);
        // No normals: the empty data compressed is four zero bytes.
        QCOMPARE(m.value("n").toString(), QStringLiteral("AAAAAA=="));
        QCOMPARE(m.value("nn").toInt(), 0);
    }

    void nonFiniteVerticesDoNotSpoilTheFraming_data()
    {
        QTest::addColumn<float>("bad");
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity();
    }

    // Each row puts the non-finite value in both x and z of a single vertex.
    void nonFiniteVerticesDoNotSpoilTheFraming()
    {
        QFETCH(float, bad);
        QTemporaryDir dir;
        Scene scene;
        useFolder(scene, dir);
        Mesh mesh;
        mesh.id = scene.nextMeshId();
        mesh.scene = &scene;
        // A good triangle beside one whose corner is broken.
        mesh.vertices = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {2, 2, 0}, {3, 2, 0}, {bad, 3, bad}};
        mesh.faces = {{0, 1, 2}, {3, 4, 5}};
        mesh.vertexCount = 6;
        mesh.faceCount = 2;
        scene.meshes.append(mesh);

        C3DThumbnailProvider provider;
        provider.generateForMesh(&scene.meshes.last());
        // The camera position and centre must stay finite, which means the broken vertex did not
        // enter the bounding box.
        for (const QVector3D &v : {provider.cameraPosition(), provider.cameraCenter()})
            QVERIFY(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
        // Uses the real generator that init restores; start returns after the job ends, since
        // rendered() is checked right away.
        QVERIFY(provider.start());
        QVERIFY(provider.rendered());
        const QImage image(provider.thumbnailPath());
        QCOMPARE(image.size(), QSize(256, 256));
        int coloured = 0;
        // Counts pixels whose RGB is not pure white, with alpha masked off; more than 65536 / 50,
        // about 1310 pixels, shows the good triangle was drawn in view.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                coloured += (image.pixel(x, y) & 0xffffffu) != 0xffffffu;
        QVERIFY2(coloured > 256 * 256 / 50, qPrintable(QString::number(coloured)));
    }

    void nothingToRenderReportsAtOnceWithoutAGenerator_data()
    {
        // Each row names a case in which nothing should be rendered, and the test body builds that
        // case.
        QTest::addColumn<QString>("what");
        QTest::newRow("mesh whose image exists") << "existing";
        QTest::newRow("mesh without faces") << "faceless";
        QTest::newRow("scene without thumbnail folder") << "nofolder";
        QTest::newRow("thumbnail folder is a file") << "folderfile";
        QTest::newRow("node with children") << "parent";
        QTest::newRow("node without meshes") << "empty";
        QTest::newRow("node whose meshes have no faces") << "facelessnode";
    }

    void nothingToRenderReportsAtOnceWithoutAGenerator()
    {
        QFETCH(QString, what);
        QTemporaryDir dir;
        QTemporaryDir tools;
        const QString marker = tools.filePath("started");
        // The stub generator only creates a marker file, so the marker's existence later would
        // show that a generator ran.
        C3DThumbnailProvider::setGeneratorProgram(script(tools, "gen", "touch " + marker.toUtf8()));

        Scene scene;
        useFolder(scene, dir);
        SceneFixtures::buildSampleScene(scene);
        C3DThumbnailProvider provider;
        QSignalSpy ready(&provider, &C3DThumbnailProvider::imageReady);
        QSignalSpy started(&provider, &C3DThumbnailProvider::started);
        int expectedId = 0;
        if (what == "existing" || what == "faceless" || what == "nofolder" || what == "folderfile") {
            Mesh *mesh = scene.getMesh(1);
            if (what == "existing") {
                QFile image(TVK_SCENE::thumbnailPath(*mesh));
                // Opening the file for writing creates an empty file at the image path.
                QVERIFY(image.open(QIODevice::WriteOnly));
            } else if (what == "faceless") {
                mesh->faces.clear();
                mesh->faceCount = 0;
            } else if (what == "folderfile") {
                const QString file = tools.filePath("not-a-folder");
                QFile plain(file);
                QVERIFY(plain.open(QIODevice::WriteOnly));
                // The folder setting names a plain file rather than a directory.
                scene.thumbnailDir = file;
            } else {
                scene.thumbnailDir.clear();
            }
            provider.generateForMesh(mesh);
            expectedId = 1;
        } else {
            // Node 2 is used for the parent case, node 3 is emptied of meshes, and node 4 has its
            // meshes' faces cleared.
            Node *node = scene.getNode(what == "parent" ? 2 : what == "empty" ? 3 : 4);
            if (what == "empty")
                TVK_SCENE::removeAllMeshes(node);
            if (what == "facelessnode")
                for (Mesh *m : node->meshes)
                    m->faces.clear();
            expectedId = int(node->id);
            provider.generateForNode(node);
        }
        // An empty item type and no description file show that the provider decides, when asked to
        // generate, that there is nothing to render.
        QCOMPARE(provider.itemType(), QString());
        QCOMPARE(QDir(dir.path()).entryList({"*.json"}, QDir::Files), QStringList());

        // start still returns true and emits started and imageReady once before returning, with
        // the item id and false.
        QVERIFY(provider.start());
        QCOMPARE(started.count(), 1);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.at(0).at(0).toInt(), expectedId);
        QCOMPARE(ready.at(0).at(1).toBool(), false);
        QVERIFY(!provider.rendered());
        // Leaves 300 ms for a background generator to create the marker, so its absence is
        // meaningful.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(marker));
        // Without a thumbnail folder, no description may land in the filesystem root.
        QVERIFY(!QFile::exists(QDir::rootPath() + "mesh_1.png.json"));
    }

    void rendersTheThumbnailAndRecordsItsUrl()
    {
        SampleScene sample;
        Scene &scene = sample.scene;
        C3DThumbnailProvider provider;
        QSignalSpy ready(&provider, &C3DThumbnailProvider::imageReady);
        provider.generateForNode(scene.getNode(4));
        QVERIFY(provider.start());
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.at(0).at(0).toInt(), 4);
        QCOMPARE(ready.at(0).at(1).toBool(), false); // a node, not a mesh
        QVERIFY(provider.rendered());
        const QString png = TVK_SCENE::thumbnailPath(scene.getNode(4));
        const QImage image(png);
        QCOMPARE(image.size(), QSize(256, 256));
        // The node stores its image as a URL made of "file:" followed by the image path.
        QCOMPARE(scene.getNode(4)->thumbnailUrl, "file:" + png);
        // A successful render also removes its description.
        QCOMPARE(QDir(sample.dir.path()).entryList({"*.json"}, QDir::Files), QStringList());
    }

    void missingImageIsReportedMissing_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each row is a stub script body; the null QByteArray of the last row selects a program
        // path that does not exist.
        QTest::newRow("generator writes nothing") << QByteArray("exit 0");
        QTest::newRow("generator fails") << QByteArray("exit 1");
        QTest::newRow("generator cannot start") << QByteArray();
    }

    void missingImageIsReportedMissing()
    {
        QFETCH(QByteArray, body);
        QTemporaryDir tools;
        // isNull picks out the default-constructed row; the two script rows are non-null.
        C3DThumbnailProvider::setGeneratorProgram(body.isNull() ? tools.filePath("no-such-program")
                                                                : script(tools, "gen", body));
        SampleScene sample;
        Scene &scene = sample.scene;
        C3DThumbnailProvider provider;
        QSignalSpy ready(&provider, &C3DThumbnailProvider::imageReady);
        provider.generateForMesh(scene.getMesh(2));
        QVERIFY(provider.start());
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.at(0).at(1).toBool(), true);
        QVERIFY(!provider.rendered());
        QCOMPARE(scene.getMesh(2)->thumbnailUrl, QString());
        // The folder is left empty, with neither an image nor a description.
        QCOMPARE(QDir(sample.dir.path()).entryList(QDir::Files), QStringList());
    }

    void stuckGeneratorIsEnded()
    {
        QTemporaryDir tools;
        // exec replaces the shell with sleep, so ending the process ends the sleep itself and not
        // just the shell.
        C3DThumbnailProvider::setGeneratorProgram(script(tools, "gen", "exec sleep 30"));
        C3DThumbnailProvider::setGeneratorTimeout(400);
        SampleScene sample;
        Scene &scene = sample.scene;
        C3DThumbnailProvider provider;
        provider.generateForMesh(scene.getMesh(1));
        QElapsedTimer timer;
        timer.start();
        provider.start();
        // Far below the 30-second sleep, so the generator was ended at about the 400 ms timeout.
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!provider.rendered());
        QVERIFY(!provider.isRunning());
    }

    void runningGeneratorsAreEndedOnRequest()
    {
        QTemporaryDir tools;
        C3DThumbnailProvider::setGeneratorProgram(script(tools, "gen", "exec sleep 30"));
        SampleScene sample;
        Scene &scene = sample.scene;
        C3DThumbnailProvider provider;
        QSignalSpy ready(&provider, &C3DThumbnailProvider::imageReady);
        provider.generateForMesh(scene.getMesh(3));
        // Unlike start, launch returns without waiting, so the generator is still running here and
        // no signal has fired yet.
        QVERIFY(provider.launch());
        QVERIFY(provider.isRunning());
        QCOMPARE(ready.count(), 0);
        // A static call that must also end this provider's generator; the ready signal then
        // arrives later and is polled for up to 5 seconds.
        C3DThumbnailProvider::endRunningGenerators();
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
        QVERIFY(!provider.rendered());
    }

    void twoJobsForOneItemShareTheDescription()
    {
        SampleScene sample;
        Mesh *mesh = sample.scene.getMesh(1);
        // Allocated on the heap so that it can be deleted partway through the test.
        auto *dropped = new C3DThumbnailProvider;
        dropped->generateForMesh(mesh);
        C3DThumbnailProvider first, second;
        first.generateForMesh(mesh);
        second.generateForMesh(mesh);
        // A job dropped unstarted leaves the description to the jobs still queued.
        delete dropped;
        QVERIFY(QFile::exists(first.descriptionPath()));
        QSignalSpy ready(&second, &C3DThumbnailProvider::imageReady);
        // The first job renders the image from the description that all three providers wrote.
        first.start();
        QVERIFY(first.rendered());
        // The second finds its image made from the shared description.
        QVERIFY(!second.launch());
        QCOMPARE(ready.count(), 1);
        QVERIFY(second.rendered());
        // With both jobs done, no description is left behind.
        QCOMPARE(QDir(sample.dir.path()).entryList({"*.json"}, QDir::Files), QStringList());
    }

    void jobDroppedWhileAnotherRendersTheSameItemLeavesItsDescription()
    {
        SampleScene sample;
        Mesh *mesh = sample.scene.getMesh(1);
        // A grid rebuilt while its old job was still queued: the new job runs, the old
        // one is dropped before the generator has read the shared description.
        auto *dropped = new C3DThumbnailProvider;
        dropped->generateForMesh(mesh);
        C3DThumbnailProvider running;
        running.generateForMesh(mesh);
        QSignalSpy ready(&running, &C3DThumbnailProvider::imageReady);
        QVERIFY(running.launch());
        // Deleted after launch, while the generator may still need the shared description.
        delete dropped;
        // Allows up to 30 seconds for the real generator to finish.
        QVERIFY(ready.wait(30000));
        QVERIFY(running.rendered());
        QVERIFY(QFile::exists(running.thumbnailPath()));
        QCOMPARE(QDir(sample.dir.path()).entryList({"*.json"}, QDir::Files), QStringList());
    }

    void recordGoneMeanwhileIsNotTouched()
    {
        QTemporaryDir dir;
        auto *scene = new Scene;
        useFolder(*scene, dir);
        SceneFixtures::buildSampleScene(*scene);
        C3DThumbnailProvider provider;
        QSignalSpy ready(&provider, &C3DThumbnailProvider::imageReady);
        provider.generateForMesh(scene->getMesh(1));
        QVERIFY(provider.launch());
        // The scene and its mesh are destroyed while the generator runs; the job must still finish
        // and report a render without writing to the deleted mesh.
        delete scene;
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QVERIFY(provider.rendered());
    }
};

// QTEST_MAIN creates the application object and runs every test slot, and the moc include is
// needed because a Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestC3DThumbnailProvider)
#include "test_C3DThumbnailProvider.moc"
