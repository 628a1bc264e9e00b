// GeneratingNormal and JoinIdenticalVertex work on the record's own lists (on all
// cores for large meshes). Each is compared here with the plain path through a
// VcgMesh (convert, run the kernel steps, write back) on meshes that reach every
// branch: welded and unwelded, quads, faces with a repeated corner, -0 beside +0,
// NaN positions, per-vertex and per-face normals, texture coordinates, and meshes
// large enough to be split over threads. Results must be equal to the bit.
#include "fixtures/MeshFixtures.h"
#include "fixtures/SimplifyFixtures.h"
#include "geometry/Clean.h"
#include "geometry/Normals.h"
#include "geometry/Parallel.h"
#include "optimizer/workers/GeneratingNormal.h"
#include "optimizer/workers/JoinIdenticalVertex.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using MeshFixtures::sameBits;
using TVK_SCENE::Mesh;

Q_DECLARE_METATYPE(TVK_SCENE::Mesh)

namespace {

void plainGeneratingNormal(Mesh &mesh)
{
    VcgMesh m;
    toVcgMesh(mesh, m);
    m.enableFaceNormals();
    geom::UpdateNormal::PerVertexClear(m, false);
    geom::UpdateNormal::PerFace(m);
    geom::UpdateNormal::PerVertexFromCurrentFaceNormal(m);
    geom::UpdateNormal::PerVertexNormalizedPerFace(m);
    m.disableFaceNormals();
    fromVcgMesh(m, mesh);
}

int plainJoin(Mesh &mesh)
{
    const int oldVertexCount = int(mesh.vertexCount);
    VcgMesh m;
    toVcgMesh(mesh, m);
    const int removed = geom::Clean::RemoveDuplicateVertex(m, true);
    geom::UpdateNormal::PerVertexClear(m, true);
    geom::UpdateNormal::PerVertexNormalizedPerFace(m);
    m.disableFaceNormals();
    const std::vector<int> kept = WorkerSupport::liveVertexIndices(m);
    fromVcgMesh(m, mesh);
    if (removed > 0)
        WorkerSupport::remapPerVertexLists(mesh, kept, oldVertexCount);
    return removed;
}

QString difference(const Mesh &fast, const Mesh &plain)
{
    if (fast.vertexCount != plain.vertexCount || fast.faceCount != plain.faceCount ||
        fast.normalCount != plain.normalCount || fast.uvCount != plain.uvCount ||
        fast.tangentCount != plain.tangentCount || fast.bitangentCount != plain.bitangentCount)
        return QStringLiteral("counts differ");
    if (!sameBits(fast.vertices, plain.vertices))
        return QStringLiteral("vertices differ");
    if (fast.faces != plain.faces)
        return QStringLiteral("faces differ");
    if (!sameBits(fast.normals, plain.normals))
        return QStringLiteral("normals differ");
    if (!sameBits(fast.uvs, plain.uvs) || !sameBits(fast.tangents, plain.tangents) ||
        !sameBits(fast.bitangents, plain.bitangents))
        return QStringLiteral("per-vertex lists differ");
    return QString();
}

Mesh fromFlat(const SimplifyFixtures::FlatMesh &flat)
{
    Mesh mesh = SimplifyFixtures::toSceneMesh(flat);
    MeshFixtures::addVertexAttributes(mesh);
    return mesh;
}

// A soup with the awkward cases mixed in: a quad, a face with a repeated corner,
// a position at -0 beside one at +0, a NaN position used twice, an unused vertex.
Mesh awkwardMesh()
{
    Mesh mesh = MeshFixtures::unweldedCube(7);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int base = mesh.vertices.size();
    mesh.vertices << QVector3D(0.f, 0.f, 0.f) << QVector3D(-0.f, 0.f, -0.f) << QVector3D(2, 2, 2)
                  << QVector3D(nan, 1, 1) << QVector3D(nan, 1, 1) << QVector3D(5, 5, 5) << QVector3D(1, 0, 0)
                  << QVector3D(3, 3, 4);
    mesh.faces << QVector<int>{base, base + 2, base + 6, base + 7} // quad
               << QVector<int>{base + 1, base + 2, base + 2}        // repeated corner
               << QVector<int>{base + 1, base + 3, base + 4}        // two NaN corners
               << QVector<int>{base, base + 1, base + 6};           // collapses once -0 meets +0
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    MeshFixtures::addVertexAttributes(mesh);
    return mesh;
}

} // namespace

class TestWorkerFastPaths : public QObject
{
    Q_OBJECT

private slots:
    // Large meshes are cut over threads whether or not the machine is busy.
    void initTestCase() { geom::Parallel::threadLimit() = 8; }
    void cleanupTestCase() { geom::Parallel::threadLimit() = 0; }

    void sameAsPlain_data()
    {
        QTest::addColumn<Mesh>("mesh");
        QTest::newRow("welded cube, vertex normals") << [] {
            Mesh m = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());
            MeshFixtures::addVertexNormals(m);
            return m;
        }();
        QTest::newRow("unwelded cube, face normals") << [] {
            Mesh m = MeshFixtures::unweldedCube();
            MeshFixtures::addFaceNormals(m);
            return m;
        }();
        QTest::newRow("awkward soup") << awkwardMesh();
        QTest::newRow("small sphere soup") << fromFlat(SimplifyFixtures::unwelded(SimplifyFixtures::noisySphere(2000)));
        // Large enough to be cut over threads on any machine with two cores.
        QTest::newRow("large sphere, welded") << fromFlat(SimplifyFixtures::noisySphere(200000));
        QTest::newRow("large sphere soup") << fromFlat(SimplifyFixtures::unwelded(SimplifyFixtures::noisySphere(200000)));
        QTest::newRow("large grid soup") << fromFlat(SimplifyFixtures::unwelded(SimplifyFixtures::noisyGrid(150000)));
        // Each run of faces uses vertices from both ends of the list, so no thread's
        // share of the vertices is met by a run of nearby faces alone.
        QTest::newRow("large sphere, faces from both ends") << [] {
            Mesh m = fromFlat(SimplifyFixtures::noisySphere(200000));
            TVK_SCENE::FaceList mixed;
            const int n = m.faces.size();
            for (int j = 0; j < n; ++j)
                mixed.append(m.faces.at(j % 2 ? n - 1 - j / 2 : j / 2));
            m.faces = mixed;
            return m;
        }();
        QTest::newRow("empty") << Mesh();
    }

    void sameAsPlain()
    {
        QFETCH(Mesh, mesh);

        Mesh fast = mesh;
        Mesh plain = mesh;
        GeneratingNormal(&fast, nullptr).process();
        plainGeneratingNormal(plain);
        QString diff = difference(fast, plain);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("GeneratingNormal: ") + diff));

        fast = mesh;
        plain = mesh;
        QVector<Mesh *> list{&fast};
        JoinIdenticalVertex worker(&list, 0, -1, nullptr);
        QSignalSpy one(&worker, &JoinIdenticalVertex::finishedOne);
        worker.process();
        const int removed = plainJoin(plain);
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.at(0).at(0).toInt(), removed);
        diff = difference(fast, plain);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("JoinIdenticalVertex: ") + diff));
        // The original record is untouched by either run.
        QCOMPARE(mesh.vertices.size(), int(mesh.vertexCount));
    }

    void sharedFacesStayWithTheirOwner()
    {
        // A scene copy shares the face lists until one side writes; joining one
        // copy must leave the other's faces as they were.
        const Mesh original = fromFlat(SimplifyFixtures::unwelded(SimplifyFixtures::noisySphere(100000)));
        Mesh copy = original;
        QVector<Mesh *> list{&copy};
        JoinIdenticalVertex(&list, 0, -1, nullptr).process();
        QVERIFY(copy.vertexCount < original.vertexCount);
        for (int f = 0; f < original.faces.size(); ++f)
            QCOMPARE(original.faces[f], (QVector<int>{3 * f, 3 * f + 1, 3 * f + 2}));
    }

    // A corner outside the vertex list anywhere in a large record, found while the
    // faces are cut over threads: the record stays as it came.
    void badCornerOnThreadsLeavesRecordAlone_data()
    {
        QTest::addColumn<int>("face");
        QTest::addColumn<int>("index");
        QTest::newRow("past the end, early") << 5000 << (1 << 30);
        QTest::newRow("negative, last face") << -1 << -1;
    }
    void badCornerOnThreadsLeavesRecordAlone()
    {
        QFETCH(int, face);
        QFETCH(int, index);
        Mesh large = fromFlat(SimplifyFixtures::noisySphere(100000));
        const int at = face >= 0 ? face : large.faces.size() - 1;
        large.faces[at][2] = index;
        const Mesh before = large;
        GeneratingNormal(&large, nullptr).process();
        QVERIFY(difference(large, before).isEmpty());
        QVector<Mesh *> list{&large};
        JoinIdenticalVertex(&list, 0, -1, nullptr).process();
        QVERIFY(difference(large, before).isEmpty());
    }

    void damagedRecordIsLeftAlone()
    {
        Mesh mesh = MeshFixtures::unweldedCube();
        mesh.faces[3][1] = 999;
        const Mesh before = mesh;
        QVector<Mesh *> list{&mesh};
        JoinIdenticalVertex worker(&list, 0, -1, nullptr);
        QSignalSpy one(&worker, &JoinIdenticalVertex::finishedOne);
        QSignalSpy done(&worker, &JoinIdenticalVertex::finished);
        worker.process();
        QCOMPARE(one.size(), 0);
        QCOMPARE(done.size(), 1);
        GeneratingNormal(&mesh, nullptr).process();
        QVERIFY(difference(mesh, before).isEmpty());
        // The same on one thread, where faces are checked during the walk.
        geom::Parallel::threadLimit() = 1;
        Mesh large = fromFlat(SimplifyFixtures::noisySphere(100000));
        large.faces[large.faces.size() - 1] = QVector<int>{0, 1};
        const Mesh largeBefore = large;
        GeneratingNormal(&large, nullptr).process();
        geom::Parallel::threadLimit() = 8;
        QVERIFY(difference(large, largeBefore).isEmpty());
        GeneratingNormal(nullptr, nullptr).process(); // logged, no crash
    }

    void oneThreadSameAsPlain()
    {
        // The single-threaded walk reads the faces as they are; it must agree too.
        geom::Parallel::threadLimit() = 1;
        for (Mesh mesh : {fromFlat(SimplifyFixtures::noisySphere(100000)), awkwardMesh()}) {
            Mesh fast = mesh;
            Mesh plain = mesh;
            GeneratingNormal(&fast, nullptr).process();
            plainGeneratingNormal(plain);
            QVERIFY2(difference(fast, plain).isEmpty(), qPrintable(difference(fast, plain)));
        }
        geom::Parallel::threadLimit() = 8;
    }
};

QTEST_GUILESS_MAIN(TestWorkerFastPaths)
#include "test_WorkerFastPaths.moc"
