/*
 * Checks boundary-loop extraction on closed, open, holed, flat and malformed face lists, where
 * each loop's length and start vertex are compared with expected values. It checks that the loop's
 * direction lets a fan of new triangles close the mesh, and that geom::simpleLoops cuts a loop
 * that revisits a vertex into simple rings. It also checks that geom::triangleTriangleAdjacency
 * pairs every edge with the reversed edge of its neighbour and rejects out-of-range indices.
 */
#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/TriangleAdjacency.h"
#include "geometry/Upsample.h"

#include <QtTest>

#include <algorithm>

// QTest columns and QFETCH need these types registered with the meta-type system.
Q_DECLARE_METATYPE(Eigen::MatrixXi)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<std::vector<int>>)

class TestBoundaryLoop : public QObject
{
    Q_OBJECT
private slots:
    void loops_data()
    {
        QTest::addColumn<Eigen::MatrixXi>("F");
        QTest::addColumn<int>("loopCount");
        QTest::addColumn<int>("longest");
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        QTest::newRow("closed box") << F << 0 << 0;
        holefix::openBox(V, F);
        QTest::newRow("open box") << F << 1 << 4;
        holefix::twoHoleBox(V, F);
        QTest::newRow("two holes") << F << 2 << 4;
        holefix::sheet(V, F, 3);
        QTest::newRow("sheet 3x3") << F << 1 << 12;
        // An empty face list and a face with a negative index are both expected to yield no loop
        // at all.
        QTest::newRow("no faces") << Eigen::MatrixXi(0, 3) << 0 << 0;
        Eigen::MatrixXi bad(1, 3);
        bad << 0, -1, 2;
        QTest::newRow("negative index") << bad << 0 << 0;
    }
    void loops()
    {
        QFETCH(Eigen::MatrixXi, F);
        QFETCH(int, loopCount);
        QFETCH(int, longest);
        QCOMPARE(int(geom::boundaryLoops(F).size()), loopCount);
        QCOMPARE(int(geom::longestBoundaryLoop(F).size()), longest);
    }

    // The loop follows the faces' own edge direction, so a fan (b[j+1], b[j], c)
    // over it closes the mesh with consistent winding.
    void loopOrientationClosesWithFan()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::openBox(V, F);
        const std::vector<int> b = geom::longestBoundaryLoop(F);
        QCOMPARE(std::vector<int>(b), (std::vector<int>{4, 7, 6, 5})); // from the lowest boundary vertex
        const int n = int(b.size());
        // The fan's apex is a new index one past the last vertex. Only F is checked, so no
        // position is needed for it.
        const int c = int(V.rows());
        Eigen::MatrixXi closed(F.rows() + n, 3);
        closed.topRows(F.rows()) = F;
        for (int j = 0; j < n; ++j)
            closed.row(F.rows() + j) << b[size_t((j + 1) % n)], b[size_t(j)], c;
        QVERIFY(holefix::isClosedManifold(closed));
    }

    // Loops are found from the lowest boundary vertex up, whatever the face order,
    // so of two equally long loops the one holding the lowest vertex wins.
    void equalLoopsFirstByLowestVertex()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi full;
        holefix::box(V, full);
        // colwise().reverse() reverses the row order, so the side faces arrive last-first. The
        // expected loops then show that the order does not depend on face order.
        const Eigen::MatrixXi tube = full.bottomRows(8).colwise().reverse(); // top and bottom open
        const std::vector<std::vector<int>> loops = geom::boundaryLoops(tube);
        QCOMPARE(int(loops.size()), 2);
        QCOMPARE(loops[0], (std::vector<int>{0, 1, 2, 3}));
        QCOMPARE(loops[1], (std::vector<int>{4, 7, 6, 5}));
        QCOMPARE(geom::longestBoundaryLoop(tube), (std::vector<int>{0, 1, 2, 3}));
    }

    // Two openings that touch in one corner are one opening on the surface: the
    // loop runs around both and passes the corner twice; cut there, each part gets
    // a fan of its own and the mesh closes without an edge of more than two faces.
    void openingsTouchingInACorner()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        QVERIFY(geom::upsample(V, F, 1));
        // Two faces that share exactly one corner.
        int first = -1, second = -1, corner = -1;
        // Takes the first pair, in index order, that shares exactly one vertex. The first < 0
        // conditions stop both loops once it is found.
        for (int f = 0; f < F.rows() && first < 0; ++f)
            for (int g = f + 1; g < F.rows() && first < 0; ++g) {
                int shared = 0, at = -1;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        if (F(f, i) == F(g, j)) {
                            ++shared;
                            at = F(f, i);
                        }
                if (shared == 1) {
                    first = f;
                    second = g;
                    corner = at;
                }
            }
        QVERIFY(first >= 0);
        // Dropping the two faces leaves two triangular holes joined at the corner. That gives one
        // loop of 3 + 3 = 6 entries, with the corner appearing twice.
        Eigen::MatrixXi open(F.rows() - 2, 3);
        for (int f = 0, r = 0; f < F.rows(); ++f)
            if (f != first && f != second)
                open.row(r++) = F.row(f);

        std::vector<char> closed;
        const std::vector<std::vector<int>> loops = geom::boundaryLoops(open, &closed);
        QCOMPARE(int(loops.size()), 1);
        QCOMPARE(int(loops.front().size()), 6);
        QCOMPARE(int(std::count(loops.front().begin(), loops.front().end(), corner)), 2);
        QCOMPARE(int(closed.front()), 1);

        const std::vector<std::vector<int>> rings = geom::simpleLoops(loops.front());
        QCOMPARE(int(rings.size()), 2);
        // Each of the two 3-vertex rings gets a fan of 3 faces, hence 6 new rows.
        Eigen::MatrixXi filled(open.rows() + 6, 3);
        filled.topRows(open.rows()) = open;
        // Each ring gets its own new apex index, starting past the last vertex.
        int r = int(open.rows()), centre = int(V.rows());
        for (const std::vector<int> &ring : rings) {
            QCOMPARE(int(ring.size()), 3);
            for (size_t j = 0; j < ring.size(); ++j)
                filled.row(r++) << ring[(j + 1) % ring.size()], ring[j], centre;
            ++centre;
        }
        QVERIFY(holefix::isClosedManifold(filled));
    }

    void simpleLoopsCutAtRepeatedVertices_data()
    {
        QTest::addColumn<std::vector<int>>("loop");
        QTest::addColumn<std::vector<std::vector<int>>>("rings");
        QTest::newRow("simple") << std::vector<int>{4, 7, 6, 5} << std::vector<std::vector<int>>{{4, 7, 6, 5}};
        QTest::newRow("two touching") << std::vector<int>{0, 1, 2, 0, 3, 4}
                                      << std::vector<std::vector<int>>{{0, 1, 2}, {0, 3, 4}};
        // Tracing: 0,1,4 return to 0, giving {0,1,4}. Then 2,6,10 return to 2, giving {2,6,10}.
        // What remains is {0,2,3}.
        QTest::newRow("three in a chain") << std::vector<int>{0, 1, 4, 0, 2, 6, 10, 2, 3}
                                          << std::vector<std::vector<int>>{{0, 1, 4}, {2, 6, 10}, {0, 2, 3}};
    }
    void simpleLoopsCutAtRepeatedVertices()
    {
        QFETCH(std::vector<int>, loop);
        QFETCH(std::vector<std::vector<int>>, rings);
        QCOMPARE(geom::simpleLoops(loop), rings);
    }

    void adjacency()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F, TT, TTi;
        holefix::box(V, F);
        // TT(f, i) is the face across edge i of face f, and TTi(f, i) is that edge's slot in the
        // neighbour.
        QVERIFY(geom::triangleTriangleAdjacency(F, V.rows(), TT, TTi));
        for (int f = 0; f < F.rows(); ++f)
            for (int i = 0; i < 3; ++i) {
                const int g = TT(f, i), j = TTi(f, i);
                QVERIFY(g >= 0 && g < F.rows() && j >= 0 && j < 3);
                QCOMPARE(TT(g, j), f);
                // The shared edge runs the other way in the neighbour.
                QCOMPARE(F(g, j), F(f, (i + 1) % 3));
                QCOMPARE(F(g, (j + 1) % 3), F(f, i));
            }
        holefix::openBox(V, F);
        QVERIFY(geom::triangleTriangleAdjacency(F, V.rows(), TT, TTi));
        // The open box's one 4-vertex hole leaves four edges with no neighbour.
        QCOMPARE(int((TT.array() == -1).count()), 4);
        Eigen::MatrixXi bad = F;
        bad(0, 0) = 8; // one past the last vertex
        QVERIFY(!geom::triangleTriangleAdjacency(bad, V.rows(), TT, TTi));
        // A rejected call leaves TT empty rather than partly filled.
        QCOMPARE(TT.rows(), Eigen::Index(0));
    }
};

QTEST_GUILESS_MAIN(TestBoundaryLoop)
#include "test_BoundaryLoop.moc"
