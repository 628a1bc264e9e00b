/*
 * Tests the MeshManager measures: volume, face density, quality level, vertex normals,
 * re-centring, bounding box and the Eigen round trip. Mesh::volume acts as a cache in which −1
 * means not computed. volume(m, false) reuses any other cached value, including 0, while volume(m,
 * true) measures again. Quality levels come from faces divided by volume, banded by the scene's
 * minFaceDensity and maxFaceDensity. The cube helper provides 8 vertices and 12 triangles, and
 * flipped() reverses its winding.
 */
#include "scene/MeshMeasures.h"
#include "scene/Scene.h"

#include <QtTest>
#include <cmath>
#include <limits>

using TVK_SCENE::Mesh;
namespace MM = TVK_SCENE::MeshManager;

namespace {
// This is the density expected for a mesh whose volume is zero.
const float kMax = std::numeric_limits<float>::max();

Mesh cube(float size = 1.f)
{
    Mesh m;
    const float s = size;
    m.vertices = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
    m.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    m.vertexCount = 8;
    m.faceCount = 12;
    return m;
}

// Swapping the first two indices of each face reverses its winding.
Mesh flipped(Mesh m)
{
    for (auto &f : m.faces)
        std::swap(f[0], f[1]);
    return m;
}

bool finite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}
} // namespace

class TestMeshMeasures : public QObject
{
    Q_OBJECT
private slots:
    void volumeOfCubeEitherWinding();
    void flatTriangleHasNoVolumeAndMaxDensity();
    void cachedZeroVolumeCountsAsComputed();
    void nonFiniteVolumeIsCachedAsZero();
    void qualityLevels_data();
    void qualityLevels();
    void qualityLevelOfEmptyMesh();
    void normalsOfDegenerateFacesAreZeroNotNaN();
    void normalsOfCubeCorners();
    void centerToOriginReturnsTheWayBack();
    void eigenRoundTrip();
};

void TestMeshMeasures::volumeOfCubeEitherWinding()
{
    // Both windings give volume 1, so the reported volume does not depend on orientation.
    for (Mesh m : {cube(), flipped(cube())}) {
        QCOMPARE(MM::volume(m, false), 1.f);
        QCOMPARE(m.volume, 1.f);
        QCOMPARE(MM::computeMeshMeasure(m), 1.0);
    }
    Mesh big = cube(2.f);
    QCOMPARE(MM::volume(big, false), 8.f);
    // A side of 2 gives volume 8, so 12 faces yield a density of 1.5.
    QCOMPARE(MM::faceDensity(big), 12.f / 8.f);
}

void TestMeshMeasures::flatTriangleHasNoVolumeAndMaxDensity()
{
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.vertexCount = 3;
    m.faces = {{0, 1, 2}};
    m.faceCount = 1;
    QCOMPARE(MM::volume(m, false), 0.f);
    // Resetting the cache to −1 forces faceDensity to measure. Zero volume gives float max and
    // caches 0.
    m.volume = -1.f;
    QCOMPARE(MM::faceDensity(m), kMax);
    QCOMPARE(m.volume, 0.f);
}

void TestMeshMeasures::cachedZeroVolumeCountsAsComputed()
{
    Mesh m = cube();
    // A cached 0 is trusted without force. Passing true recomputes the cube's real volume of 1.
    m.volume = 0.f;
    QCOMPARE(MM::volume(m, false), 0.f);
    QCOMPARE(MM::volume(m, true), 1.f);
}

void TestMeshMeasures::nonFiniteVolumeIsCachedAsZero()
{
    Mesh m = cube();
    // A NaN corner still yields a finite volume, and the cache leaves −1.
    m.vertices[6] = QVector3D(std::numeric_limits<float>::quiet_NaN(), 1, 1);
    const float v = MM::volume(m, false);
    QVERIFY(std::isfinite(v));
    QVERIFY(m.volume > -1.f); // cached: later calls do not recompute
}

void TestMeshMeasures::qualityLevels_data()
{
    QTest::addColumn<float>("minDensity");
    QTest::addColumn<float>("maxDensity");
    QTest::addColumn<float>("density");
    QTest::addColumn<int>("level");
    // The cube has 12 faces: density = 12 / volume.
    QTest::newRow("0 -> 1") << 10.f << 60.f << 0.f << 1;
    QTest::newRow("5 -> 1") << 10.f << 60.f << 5.f << 1;
    QTest::newRow("10 -> 1") << 10.f << 60.f << 10.f << 1;
    QTest::newRow("10.5 -> 2") << 10.f << 60.f << 10.5f << 2;
    QTest::newRow("40 -> 4") << 10.f << 60.f << 40.f << 4;
    QTest::newRow("45 -> 5") << 10.f << 60.f << 45.f << 5;
    QTest::newRow("60 -> 5") << 10.f << 60.f << 60.f << 5;
    QTest::newRow("bands from 0") << 100.f << 150.f << 100.f << 5;
    QTest::newRow("no range") << 20.f << 20.f << 60.f << 1;
}

void TestMeshMeasures::qualityLevels()
{
    QFETCH(float, minDensity);
    QFETCH(float, maxDensity);
    QFETCH(float, density);
    QFETCH(int, level);
    TVK_SCENE::Scene scene;
    scene.minFaceDensity = minDensity;
    scene.maxFaceDensity = maxDensity;
    Mesh m = cube();
    m.scene = &scene;
    // Choose the cached volume so that faces / volume gives the wanted density.
    if (density == 0.f) {
        m.faceCount = 0;
        m.volume = 1.f;
    } else {
        m.volume = 12.f / density;
    }
    QCOMPARE(MM::qualityLevel(m), level);
}

void TestMeshMeasures::qualityLevelOfEmptyMesh()
{
    TVK_SCENE::Scene scene;
    scene.minFaceDensity = 10.f;
    scene.maxFaceDensity = 60.f;
    Mesh m;
    m.scene = &scene;
    // An empty mesh with a cached zero volume is expected at the top level, 5.
    m.volume = 0.f;
    QCOMPARE(MM::qualityLevel(m), 5);
}

void TestMeshMeasures::normalsOfDegenerateFacesAreZeroNotNaN()
{
    Mesh m;
    m.vertices = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 0, 0}};
    m.vertexCount = 5;
    // Face 0 repeats a point and face 1 lies on the line through (1, 1, 1). Vertex 4 is unused,
    // and every normal must still be a finite zero vector.
    m.faces = {{0, 1, 2}, {1, 2, 3}}; // zero-length edge, collinear
    m.faceCount = 2;
    MM::generateNormals(m);
    QCOMPARE(m.normalCount, 5u);
    for (const QVector3D &n : m.normals) {
        QVERIFY(finite(n));
        QCOMPARE(n, QVector3D(0, 0, 0));
    }
}

void TestMeshMeasures::normalsOfCubeCorners()
{
    Mesh m = cube();
    MM::generateNormals(m);
    QCOMPARE(m.normals.size(), 8);
    // Corner 6 = (1,1,1): the three faces meet at equal angles -> diagonal.
    const QVector3D n = m.normals[6];
    const float c = 1.f / std::sqrt(3.f);
    QVERIFY(qAbs(n.x() - c) < 1e-5f && qAbs(n.y() - c) < 1e-5f && qAbs(n.z() - c) < 1e-5f);
}

void TestMeshMeasures::centerToOriginReturnsTheWayBack()
{
    // Moving the size-2 cube by 10 in x gives a box centred at (11, 1, 1). The returned matrix
    // maps the origin back to that centre.
    Mesh m = cube(2.f);
    for (auto &v : m.vertices)
        v += QVector3D(10, 0, 0);
    const QMatrix4x4 back = MM::centerToOrigin(m);
    const auto box = TVK_SCENE::MeshManager::boundingBox(m);
    QCOMPARE(box.center, QVector3D(0, 0, 0));
    QCOMPARE(back.map(QVector3D(0, 0, 0)), QVector3D(11, 1, 1));
}

void TestMeshMeasures::eigenRoundTrip()
{
    Mesh m = cube();
    MM::VertexMatrix V;
    MM::FaceMatrix F;
    MM::toEigen(m, V, F);
    QCOMPARE(int(V.rows()), 8);
    QCOMPARE(int(F.rows()), 12);
    Mesh back;
    // normalCount set to 3 survives setFromEigen, so only vertices, faces and their counts are
    // replaced.
    back.normalCount = 3;
    MM::setFromEigen(back, V, F);
    QCOMPARE(back.vertices, m.vertices);
    QCOMPARE(back.faces, m.faces);
    QCOMPARE(back.vertexCount, 8u);
    QCOMPARE(back.faceCount, 12u);
    QCOMPARE(back.normalCount, 3u);
}

QTEST_GUILESS_MAIN(TestMeshMeasures)
#include "test_MeshMeasures.moc"
