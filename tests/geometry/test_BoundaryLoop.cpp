#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/TriangleAdjacency.h"

#include <QtTest>

#include <algorithm>

Q_DECLARE_METATYPE(Eigen::MatrixXi)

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
        const Eigen::MatrixXi tube = full.bottomRows(8).colwise().reverse(); // top and bottom open
        const std::vector<std::vector<int>> loops = geom::boundaryLoops(tube);
        QCOMPARE(int(loops.size()), 2);
        QCOMPARE(loops[0], (std::vector<int>{0, 1, 2, 3}));
        QCOMPARE(loops[1], (std::vector<int>{4, 7, 6, 5}));
        QCOMPARE(geom::longestBoundaryLoop(tube), (std::vector<int>{0, 1, 2, 3}));
    }

    void adjacency()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F, TT, TTi;
        holefix::box(V, F);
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
        QCOMPARE(int((TT.array() == -1).count()), 4);
        Eigen::MatrixXi bad = F;
        bad(0, 0) = 8; // one past the last vertex
        QVERIFY(!geom::triangleTriangleAdjacency(bad, V.rows(), TT, TTi));
        QCOMPARE(TT.rows(), Eigen::Index(0));
    }
};

QTEST_GUILESS_MAIN(TestBoundaryLoop)
#include "test_BoundaryLoop.moc"
