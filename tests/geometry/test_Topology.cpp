/*
 * Tests UpdateTopology::FaceFace on fixture meshes. After adjacency is built, every face side is
 * counted as border or non-manifold and the totals are compared with expected values. Further
 * tests fix the ring order around a shared edge and keep deleted faces out of rings. An
 * out-of-range vertex index must throw and leave no adjacency behind.
 */
#include "fixtures/MeshFixtures.h"
#include "geometry/Topology.h"
#include "FFCheck.h"

#include <QtTest>

#include <stdexcept>

using namespace geom;
using MeshFixtures::Geometry;

Q_DECLARE_METATYPE(Geometry)

class TestTopology : public QObject
{
    Q_OBJECT
private slots:
    void faceFace_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("borderSides");
        QTest::addColumn<int>("nonManifoldSides");
        QTest::newRow("cube") << MeshFixtures::cubeGeometry() << 0 << 0;
        // Every triangle of the unwelded cube has corners of its own, so all 36 sides (12 faces
        // times 3) are borders.
        QTest::newRow("unwelded cube") << MeshFixtures::unweldedCubeGeometry() << 36 << 0;
        // The missing top leaves four border sides.
        QTest::newRow("open box") << MeshFixtures::openBoxGeometry() << 4 << 0;
        // The shared edge is a side of each of the fin's three faces, giving three non-manifold
        // sides; the other six sides are borders.
        QTest::newRow("fin") << MeshFixtures::finGeometry() << 6 << 3;
        QTest::newRow("overlapping boxes") << MeshFixtures::overlappingBoxesGeometry() << 0 << 0;
    }
    void faceFace()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, borderSides);
        QFETCH(int, nonManifoldSides);
        VcgMesh m = MeshFixtures::toVcg(geometry);
        UpdateTopology::FaceFace(m);
        QVERIFY(faceFaceConsistent(m));
        int borders = 0, nonManifold = 0;
        for (int f = 0; f < int(m.face.size()); ++f)
            for (int e = 0; e < 3; ++e) {
                borders += face::IsBorder(m, f, e) ? 1 : 0;
                nonManifold += face::IsManifold(m, f, e) ? 0 : 1;
            }
        QCOMPARE(borders, borderSides);
        QCOMPARE(nonManifold, nonManifoldSides);
    }

    // Rings run in ascending side order, so the walk order is reproducible.
    void ringOrderIsBySide()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::finGeometry());
        UpdateTopology::FaceFace(m);
        // The shared edge is edge 0 of each of the three faces.
        QCOMPARE(m.ffAdj[0][0], 1);
        QCOMPARE(m.ffAdj[1][0], 2);
        QCOMPARE(m.ffAdj[2][0], 0);
    }

    void deletedFacesStayOutOfRings()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::finGeometry());
        m.deleteFace(1);
        UpdateTopology::FaceFace(m);
        QVERIFY(faceFaceConsistent(m));
        QVERIFY(face::IsManifold(m, 0, 0));
        // With face 1 deleted, faces 0 and 2 pair up as an ordinary manifold edge.
        QCOMPARE(m.ffAdj[0][0], 2);
        QCOMPARE(m.ffAdj[1][0], 1); // the deleted face points at itself
    }

    void badIndexThrows()
    {
        VcgMesh m = MeshFixtures::toVcg(MeshFixtures::cubeGeometry());
        // Index 99 is far past the cube's vertices.
        m.face[3].V[1] = 99;
        QVERIFY_EXCEPTION_THROWN(UpdateTopology::FaceFace(m), std::out_of_range);
        // After the throw the mesh has no adjacency at all, not a half-built one.
        QVERIFY(!m.hasFFAdjacency());
    }
};

QTEST_GUILESS_MAIN(TestTopology)
#include "test_Topology.moc"
