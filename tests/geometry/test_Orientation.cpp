/*
 * Tests flipping, coherent re-orientation and normal repair on VcgMesh copies of fixture
 * geometries. Where a test first builds face-face adjacency with UpdateTopology::FaceFace, it
 * checks afterwards with faceFaceConsistent that the adjacency survived the change in winding.
 * Results are read through the signed volume from inertiaVolume, through normals recomputed by
 * faceNormal, and through the flags and counts that the operations return.
 */
#include "fixtures/MeshFixtures.h"
#include "geometry/Orientation.h"
#include "geometry/Topology.h"
#include "geometry/Volume.h"
#include "FFCheck.h"

#include <QtTest>

using namespace geom;
using MeshFixtures::flippedFaces;
using MeshFixtures::Geometry;

Q_DECLARE_METATYPE(Geometry)

namespace {

// Unit normal from the cross product of the two edges leaving the first corner; it follows the
// stored winding by the right-hand rule and changes sign when two corners swap.
Point3f faceNormal(const VcgMesh &m, int f)
{
    const auto &v = m.face[size_t(f)].V;
    const Point3f &p0 = m.vert[size_t(v[0])].P;
    return (m.vert[size_t(v[1])].P - p0).cross(m.vert[size_t(v[2])].P - p0).normalized();
}

// A closed band of n quads with a half twist: manifold, but not orientable.
Geometry moebius(int n)
{
    Geometry g;
    for (int i = 0; i < n; ++i)
        g.positions.push_back({float(i), 0, 0});
    for (int i = 0; i < n; ++i)
        g.positions.push_back({float(i), 1, 0});
    const auto a = [](int i) { return i; };
    const auto b = [n](int i) { return n + i; };
    for (int i = 0; i + 1 < n; ++i) {
        g.faces.push_back({{a(i), b(i), b(i + 1)}});
        g.faces.push_back({{a(i), b(i + 1), a(i + 1)}});
    }
    // The closing quad joins b(n-1) to a(0) and a(n-1) to b(0), swapping the two rows; that
    // crossing is the half twist.
    g.faces.push_back({{a(n - 1), b(n - 1), a(0)}});
    g.faces.push_back({{a(n - 1), a(0), b(0)}});
    return g;
}

} // namespace

class TestOrientation : public QObject
{
    Q_OBJECT
private slots:
    void flipMeshReversesEveryFace()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::overlappingBoxesGeometry());
        UpdateTopology::FaceFace(m);
        std::vector<Point3f> before;
        for (int f = 0; f < int(m.face.size()); ++f)
            before.push_back(faceNormal(m, f));
        // Flipping every face must negate each normal and the signed volume while the same faces
        // stay adjacent.
        const double volume = inertiaVolume(m);
        Clean::FlipMesh(m);
        for (int f = 0; f < int(m.face.size()); ++f)
            QCOMPARE(faceNormal(m, f), -before[size_t(f)]);
        QVERIFY(qAbs(inertiaVolume(m) + volume) < 1e-6);
        QVERIFY(faceFaceConsistent(m));
    }

    void flipMeshSkipsDeletedFaces()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::cubeGeometry());
        // The deleted face 5 is expected to keep its stored corners, while face 4, still live,
        // comes back with the corners listed below.
        m.deleteFace(5);
        Clean::FlipMesh(m);
        QCOMPARE(m.face[5].V, (std::array<int, 3>{{0, 5, 4}}));
        QCOMPARE(m.face[4].V, (std::array<int, 3>{{1, 0, 5}}));
    }

    void flipMeshKeepsAdjacencyValid()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::finGeometry());
        UpdateTopology::FaceFace(m);
        Clean::FlipMesh(m);
        QVERIFY(faceFaceConsistent(m));
        // Face 0's edge 0 is the fin's shared edge, and after the flip it must still be reported
        // non-manifold.
        QVERIFY(!face::IsManifold(m, 0, 0));
    }

    void orientCoherently_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<bool>("oriented");
        QTest::addColumn<bool>("orientable");
        QTest::newRow("cube") << MeshFixtures::cubeGeometry() << true << true;
        QTest::newRow("cube, three faces flipped")
            << flippedFaces(MeshFixtures::cubeGeometry(), {3, 6, 11}) << false << true;
        QTest::newRow("open box, one face flipped")
            << flippedFaces(MeshFixtures::openBoxGeometry(), {9}) << false << true;
        // Reversing all twelve faces of the second box keeps each box coherent on its own; the two
        // shells share no edge, so the mesh already counts as oriented.
        QTest::newRow("overlapping boxes, second flipped")
            << flippedFaces(MeshFixtures::overlappingBoxesGeometry(), {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23})
            << true << true;
        // On six quads the half twist allows no consistent winding, so both flags are expected
        // false and the edge check is skipped.
        QTest::newRow("moebius band") << moebius(6) << false << false;
    }
    void orientCoherently()
    {
        QFETCH(Geometry, geometry);
        QFETCH(bool, oriented);
        QFETCH(bool, orientable);
        VcgMesh m = MeshFixtures::toVcg(geometry);
        UpdateTopology::FaceFace(m);
        bool isOriented = false, isOrientable = false;
        Clean::OrientCoherentlyMesh(m, isOriented, isOrientable);
        QCOMPARE(isOriented, oriented);
        QCOMPARE(isOrientable, orientable);
        QVERIFY(faceFaceConsistent(m));
        if (!orientable)
            return;
        // Every manifold inner edge now runs opposite ways in its two faces.
        for (int f = 0; f < int(m.face.size()); ++f)
            for (int e = 0; e < 3; ++e)
                QVERIFY(Clean::CheckOrientation(m, f, e));
        // A second pass over the now coherent mesh must report it oriented and orientable.
        Clean::OrientCoherentlyMesh(m, isOriented, isOrientable);
        QVERIFY(isOriented);
        QVERIFY(isOrientable);
    }

    // The walk starts at face 0 and keeps its winding, so a cube whose face 0 is
    // outward ends outward.
    void orientationFollowsTheFirstFace()
    {
        // With faces 1 to 5 flipped, face 0 is still outward, so the walk turns the rest to match
        // and the volume comes out +1.
        VcgMesh m = MeshFixtures::toVcg(flippedFaces(MeshFixtures::cubeGeometry(), {1, 2, 3, 4, 5}));
        bool o = false, ok = false;
        Clean::OrientCoherentlyMesh(m, o, ok);
        QVERIFY(qAbs(inertiaVolume(m) - 1.0) < 1e-6);

        // Flipping faces 0 and 7 makes face 0 inward, so the whole cube follows it inward and the
        // volume is -1.
        VcgMesh inward = MeshFixtures::toVcg(flippedFaces(MeshFixtures::cubeGeometry(), {0, 7}));
        Clean::OrientCoherentlyMesh(inward, o, ok);
        QVERIFY(qAbs(inertiaVolume(inward) + 1.0) < 1e-6);
    }

    void nonManifoldEdgesAreNotCrossed()
    {
        // Face 2 is one of the three faces on the fin's shared edge, and the walk may not cross
        // that edge, so its corners stay {1, 0, 4} and the mesh still counts as oriented.
        VcgMesh m = MeshFixtures::toVcg(flippedFaces(MeshFixtures::finGeometry(), {2}));
        bool o = false, ok = false;
        Clean::OrientCoherentlyMesh(m, o, ok);
        QVERIFY(o);
        QVERIFY(ok);
        QCOMPARE(m.face[2].V, (std::array<int, 3>{{1, 0, 4}}));
    }

    void alignVertexNormals()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::cubeGeometry());
        m.addVertex({5, 5, 5}); // used by no face
        for (auto &v : m.vert)
            v.N = (v.P - Point3f(0.5f, 0.5f, 0.5f)).normalized() * -1.f; // inward
        m.vert[0].N = {};
        m.vert[8].N = {0, 0, 1};
        // The seven inward normals are turned outward and vertex 0's zero normal gets an outward
        // one, which makes 8; vertex 8 belongs to no face and keeps its normal.
        QCOMPARE(Orientation::AlignVertexNormalsToWinding(m), 8);
        for (int i = 0; i < 8; ++i)
            QVERIFY(m.vert[size_t(i)].N.dot(m.vert[size_t(i)].P - Point3f(0.5f, 0.5f, 0.5f)) > 0.f);
        // A turned normal keeps unit length.
        QVERIFY(qAbs(m.vert[1].N.norm() - 1.f) < 1e-6f);
        QCOMPARE(m.vert[8].N, Point3f(0, 0, 1));
        // A second call finds nothing to change.
        QCOMPARE(Orientation::AlignVertexNormalsToWinding(m), 0);
    }

    void negateNormalsOfFlippedFaces()
    {
        VcgMesh m = MeshFixtures::toVcg(flippedFaces(MeshFixtures::cubeGeometry(), {3, 6, 11}));
        m.enableFaceNormals();
        for (size_t f = 0; f < m.face.size(); ++f)
            m.faceNormal[f] = faceNormal(m, int(f));
        // The corners are captured before re-orienting, so the helper can find the faces whose
        // winding changed; the three faces flipped in the fixture are reversed back, so three
        // normals are negated.
        const auto corners = Orientation::FaceCorners(m);
        bool o = false, ok = false;
        Clean::OrientCoherentlyMesh(m, o, ok);
        QCOMPARE(Orientation::NegateNormalsOfFlippedFaces(m, corners), 3);
        for (size_t f = 0; f < m.face.size(); ++f)
            QCOMPARE(m.faceNormal[f], faceNormal(m, int(f)));
        // Against the current corners no face has changed, so nothing is negated.
        QCOMPARE(Orientation::NegateNormalsOfFlippedFaces(m, Orientation::FaceCorners(m)), 0);
    }

    void fillMissingFaceNormals()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::openBoxGeometry());
        m.enableFaceNormals();
        m.faceNormal[3] = {0, 0, 7};
        // Nine faces get a normal: every face but face 3, whose non-zero normal is kept even
        // though it is not unit length.
        QCOMPARE(Orientation::FillMissingFaceNormals(m), 9);
        // Face 0 gets its geometric normal, which here points straight down.
        QCOMPARE(m.faceNormal[0], Point3f(0, 0, -1));
        QCOMPARE(m.faceNormal[3], Point3f(0, 0, 7));
    }
};

QTEST_GUILESS_MAIN(TestOrientation)
#include "test_Orientation.moc"
