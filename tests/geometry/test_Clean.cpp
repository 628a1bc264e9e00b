/*
 * Checks the Clean routines on VcgMesh copies of small fixture geometries: merging equal vertices,
 * dropping repeated faces, counting and removing faces on edges shared by more than two faces, and
 * dropping unreferenced vertices. Each case compares the count a routine returns with the live
 * vertex and face counts it leaves behind. Further cases check which element of a group survives:
 * the first of equal vertices or faces, and the smallest face first on crowded edges with ties
 * going by index. Face removal is checked to keep face-face adjacency consistent.
 */
#include "fixtures/MeshFixtures.h"
#include "geometry/Clean.h"
#include "geometry/Topology.h"
#include "FFCheck.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace geom;
using MeshFixtures::cubeWithDuplicateFaces;
using MeshFixtures::Geometry;

// Geometry is used as a QTest column, so it must be a registered meta-type.
Q_DECLARE_METATYPE(Geometry)

namespace {

// k triangles on the edge (0,0,0)-(1,0,0); triangle i has apex height i + 1.
Geometry fan(int k)
{
    Geometry g;
    g.positions = {{0, 0, 0}, {1, 0, 0}};
    for (int i = 0; i < k; ++i) {
        // Apexes are spread evenly around the edge, and their distance i + 1 from it makes
        // triangle i's area 0.5 × (i + 1). The areas therefore grow strictly with i.
        const float a = 6.2831853f * float(i) / float(k);
        g.positions.push_back({0.5f, float(i + 1) * std::cos(a), float(i + 1) * std::sin(a)});
        g.faces.push_back({{0, 1, 2 + i}});
    }
    return g;
}

// Counts non-deleted faces, so that m.fn can be checked against the actual flags.
int liveFaces(const VcgMesh &m)
{
    int n = 0;
    for (const auto &f : m.face)
        n += f.deleted ? 0 : 1;
    return n;
}

} // namespace

class TestClean : public QObject
{
    Q_OBJECT
private slots:
    void removeDuplicateVertex_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("vertices");
        QTest::addColumn<int>("faces");
        // Each of the 12 faces has its own 3 vertices, 36 in all, so 28 of them duplicate one of
        // the cube's 8 corners.
        QTest::newRow("unwelded cube") << MeshFixtures::unweldedCubeGeometry() << 28 << 8 << 12;
        QTest::newRow("welded cube") << MeshFixtures::cubeGeometry() << 0 << 8 << 12;
        // Ten faces give 30 vertices, 22 of which merge into the 8 corners.
        QTest::newRow("unwelded open box")
            << MeshFixtures::unwelded(MeshFixtures::openBoxGeometry()) << 22 << 8 << 10;
        QTest::newRow("overlapping boxes") << MeshFixtures::overlappingBoxesGeometry() << 0 << 16 << 24;
        Geometry sliver;
        sliver.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
        sliver.faces = {{{0, 1, 2}}, {{0, 1, 3}}};
        // The first triangle collapses and goes without being counted.
        QTest::newRow("collapsing triangle") << sliver << 1 << 3 << 1;
        Geometry zeros;
        // Under float comparison −0 equals 0, so vertex 1 merges into vertex 0.
        zeros.positions = {{0, 0, 0}, {-0.f, 0, -0.f}, {1, 0, 0}};
        zeros.faces = {};
        QTest::newRow("minus zero equals zero") << zeros << 1 << 2 << 0;
        Geometry nan;
        const float q = std::numeric_limits<float>::quiet_NaN();
        nan.positions = {{q, 0, 0}, {q, 0, 0}, {1, 0, 0}};
        // NaN compares unequal to everything, itself included, so neither NaN vertex merges.
        QTest::newRow("NaN never merges") << nan << 0 << 3 << 0;
    }
    void removeDuplicateVertex()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, removed);
        QFETCH(int, vertices);
        QFETCH(int, faces);
        VcgMesh m = MeshFixtures::toVcg(geometry);
        QCOMPARE(Clean::RemoveDuplicateVertex(m, true), removed);
        QCOMPARE(m.vn, vertices);
        QCOMPARE(m.fn, faces);
        QCOMPARE(liveFaces(m), faces);
        // Surviving faces must reference only live vertices.
        for (const auto &f : m.face)
            if (!f.deleted)
                for (int v : f.V)
                    QVERIFY(!m.vert[size_t(v)].deleted);
    }

    // The first vertex of each group survives, and faces point at it.
    void firstOfEqualVerticesSurvives()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::unweldedCubeGeometry());
        Clean::RemoveDuplicateVertex(m, true);
        const Geometry cube = MeshFixtures::unweldedCubeGeometry();
        for (size_t i = 0; i < cube.positions.size(); ++i) {
            size_t first = 0;
            // Finds the earliest position equal to vertex i. Only that vertex is expected to stay
            // live.
            while (!(cube.positions[first] == cube.positions[i]))
                ++first;
            QCOMPARE(m.vert[i].deleted, first != i);
        }
        // Face 0 already uses the first copies, so its indices are unchanged.
        QCOMPARE(m.face[0].V, (std::array<int, 3>{{0, 1, 2}}));
    }

    void keepsDegenerateFacesWithoutFlag()
    {
        Geometry g;
        g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
        g.faces = {{{0, 1, 2}}};
        VcgMesh m = MeshFixtures::toVcg(g);
        // With the flag off, the face stays and its third corner is remapped onto vertex 0, which
        // leaves it degenerate for RemoveDegenerateFace.
        QCOMPARE(Clean::RemoveDuplicateVertex(m, false), 1);
        QCOMPARE(m.fn, 1);
        QCOMPARE(m.face[0].V, (std::array<int, 3>{{0, 1, 0}}));
        QCOMPARE(Clean::RemoveDegenerateFace(m), 1);
        QCOMPARE(m.fn, 0);
    }

    void removeDuplicateVertexRejectsBadIndex()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::unweldedCubeGeometry());
        m.face[5].V[2] = -1;
        // The bad index makes the call throw std::out_of_range.
        QVERIFY_EXCEPTION_THROWN(Clean::RemoveDuplicateVertex(m), std::out_of_range);
        // The vertex count is still 36, so no vertex was merged before the throw.
        QCOMPARE(m.vn, 36);
    }

    void removeDuplicateFace_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("removed");
        QTest::newRow("cube") << MeshFixtures::cubeGeometry() << 0;
        QTest::newRow("unwelded cube") << MeshFixtures::unweldedCubeGeometry() << 0;
        QTest::newRow("repeated and reversed faces") << cubeWithDuplicateFaces() << 2;
        Geometry thrice = MeshFixtures::finGeometry();
        thrice.faces.push_back({{2, 0, 1}});
        // Both additions are rotations of the cycle 0, 1, 2, and the test expects both to be
        // removed. Faces therefore match whatever corner they start from.
        thrice.faces.push_back({{1, 2, 0}});
        QTest::newRow("three rotations of one face") << thrice << 2;
    }
    void removeDuplicateFace()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, removed);
        VcgMesh m = MeshFixtures::toVcg(geometry);
        QCOMPARE(Clean::RemoveDuplicateFace(m), removed);
        QCOMPARE(m.fn, int(geometry.faces.size()) - removed);
    }

    void firstOfEqualFacesSurvives()
    {
        VcgMesh m = MeshFixtures::toVcg(cubeWithDuplicateFaces());
        Clean::RemoveDuplicateFace(m);
        for (int f = 0; f < 12; ++f)
            QVERIFY(!m.face[size_t(f)].deleted);
        QVERIFY(m.face[12].deleted);
        QVERIFY(m.face[13].deleted);
    }

    void countNonManifoldEdges_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("edges");
        QTest::newRow("cube") << MeshFixtures::cubeGeometry() << 0;
        QTest::newRow("unwelded cube") << MeshFixtures::unweldedCubeGeometry() << 0;
        QTest::newRow("open box") << MeshFixtures::openBoxGeometry() << 0;
        QTest::newRow("fin") << MeshFixtures::finGeometry() << 1;
        QTest::newRow("overlapping boxes") << MeshFixtures::overlappingBoxesGeometry() << 0;
        QTest::newRow("cube with repeated faces") << cubeWithDuplicateFaces() << 5;
        // Five faces on one edge still count as a single non-manifold edge.
        QTest::newRow("fan of five") << fan(5) << 1;
        QTest::newRow("two fins") << MeshFixtures::joined(MeshFixtures::finGeometry(), MeshFixtures::finGeometry())
                                  << 2;
    }
    void countNonManifoldEdges()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, edges);
        VcgMesh m = MeshFixtures::toVcg(geometry);
        QCOMPARE(Clean::CountNonManifoldEdgeFF(m), edges);
        // Counting leaves face-face adjacency built on the mesh.
        QVERIFY(m.hasFFAdjacency());
    }

    void removeNonManifoldFace_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("removed");
        QTest::newRow("cube") << MeshFixtures::cubeGeometry() << 0;
        QTest::newRow("fin") << MeshFixtures::finGeometry() << 1;
        // Of five faces on the edge, three must go to leave two.
        QTest::newRow("fan of five") << fan(5) << 3;
        QTest::newRow("cube with repeated faces") << cubeWithDuplicateFaces() << 2;
    }
    void removeNonManifoldFace()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, removed);
        VcgMesh m = MeshFixtures::toVcg(geometry);
        // Adjacency exists before removal, so removal has to keep it current.
        UpdateTopology::FaceFace(m);
        QCOMPARE(Clean::RemoveNonManifoldFace(m), removed);
        QCOMPARE(m.fn, int(geometry.faces.size()) - removed);
        // The adjacency was kept up to date while faces left their rings.
        QVERIFY(faceFaceConsistent(m));
        QCOMPARE(Clean::CountNonManifoldEdgeFF(m), 0);
        UpdateTopology::FaceFace(m);
        QCOMPARE(Clean::CountNonManifoldEdgeFF(m), 0);
    }

    // The smallest face goes first, ties by index.
    void removesSmallestFacesFirst()
    {
        VcgMesh fin = MeshFixtures::toVcg(MeshFixtures::finGeometry());
        Clean::RemoveNonManifoldFace(fin);
        QVERIFY(!fin.face[0].deleted);
        QVERIFY(!fin.face[1].deleted);
        // Only the fin's third face goes.
        QVERIFY(fin.face[2].deleted);

        VcgMesh five = MeshFixtures::toVcg(fan(5)); // apex heights 1..5
        Clean::RemoveNonManifoldFace(five);
        for (int f = 0; f < 5; ++f)
            QCOMPARE(five.face[size_t(f)].deleted, f < 3);

        Geometry equal = fan(3); // apexes all at distance 1 from the edge: equal areas
        equal.positions[2] = {0.5f, 0.f, 1.f};
        equal.positions[3] = {0.5f, 1.f, 0.f};
        equal.positions[4] = {0.5f, -1.f, 0.f};
        VcgMesh tie = MeshFixtures::toVcg(equal);
        Clean::RemoveNonManifoldFace(tie);
        // Equal areas fall back to index order, so face 0 goes first and two faces remain.
        QVERIFY(tie.face[0].deleted);
        QVERIFY(!tie.face[1].deleted);
        QVERIFY(!tie.face[2].deleted);
    }

    void removeUnreferencedVertex()
    {
        Geometry g = MeshFixtures::finGeometry();
        g.positions.push_back({7, 7, 7});
        // With the last face gone, vertex 4 loses its only face.
        g.faces.pop_back(); // vertex 4 is no longer used either
        VcgMesh m = MeshFixtures::toVcg(g);
        m.deleteFace(1); // nor is vertex 3
        // Three vertices are dropped: the added vertex 5, vertex 4 and vertex 3.
        QCOMPARE(Clean::RemoveUnreferencedVertex(m), 3);
        QCOMPARE(m.vn, 3);
        QVERIFY(m.vert[3].deleted && m.vert[4].deleted && m.vert[5].deleted);
    }
};

QTEST_GUILESS_MAIN(TestClean)
#include "test_Clean.moc"
