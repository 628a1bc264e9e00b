#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/Decimate.h"
#include "geometry/EdgeManifold.h"
#include "geometry/Upsample.h"

#include <QtTest>

class TestDecimate : public QObject
{
    Q_OBJECT
private slots:
    void closedMeshStaysClosed_data()
    {
        QTest::addColumn<int>("target");
        QTest::newRow("to 100") << 100;
        QTest::newRow("to 12") << 12;
        QTest::newRow("below a tetrahedron") << 2;
    }
    void closedMeshStaysClosed()
    {
        QFETCH(int, target);
        Eigen::MatrixXd V, U;
        Eigen::MatrixXi F, G;
        holefix::box(V, F);
        QVERIFY(geom::upsample(V, F, 2));
        const geom::DecimateResult r = geom::decimate(V, F, size_t(target), U, G);
        if (target >= 4) {
            QCOMPARE(r, geom::DecimateResult::Done);
            QVERIFY(G.rows() <= target);
        } else {
            QCOMPARE(r, geom::DecimateResult::TargetNotReached);
            QVERIFY(G.rows() >= 4);
        }
        QVERIFY(holefix::isClosedManifold(G));
        QVERIFY(G.maxCoeff() < U.rows());
        QCOMPARE(int(G.maxCoeff()) + 1, int(U.rows())); // no unused vertex left
    }

    void boundaryStaysBoundary()
    {
        Eigen::MatrixXd V, U;
        Eigen::MatrixXi F, G;
        holefix::sheet(V, F, 8);
        QCOMPARE(geom::decimate(V, F, 40, U, G), geom::DecimateResult::Done);
        QVERIFY(G.rows() <= 40);
        QCOMPARE(int(geom::boundaryLoops(G).size()), 1);
        QVERIFY(U.col(2).cwiseAbs().maxCoeff() == 0.0); // stays in its plane
    }

    void targetAlreadyMetKeepsMesh()
    {
        Eigen::MatrixXd V, U;
        Eigen::MatrixXi F, G;
        holefix::openBox(V, F);
        QCOMPARE(geom::decimate(V, F, 12, U, G), geom::DecimateResult::Done);
        QCOMPARE(U, V);
        QCOMPARE(G, F);
    }

    void refusesNonManifoldInput()
    {
        Eigen::MatrixXd V(5, 3), U = Eigen::MatrixXd::Ones(1, 3);
        V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1;
        Eigen::MatrixXi F(3, 3), G = Eigen::MatrixXi::Ones(1, 3);
        F << 0, 1, 2, 1, 0, 3, 0, 1, 4;
        QCOMPARE(geom::decimate(V, F, 1, U, G), geom::DecimateResult::Refused);
        QCOMPARE(U, Eigen::MatrixXd::Ones(1, 3));
        QCOMPARE(G, Eigen::MatrixXi::Ones(1, 3));
    }

    // Collapses move no vertex: every one left is where it was, and the ones that
    // only refine the surface (here: everything refinement added to a box) go
    // before the ones that shape it.
    void keepsVerticesWhereTheyWere()
    {
        Eigen::MatrixXd V, V0, U;
        Eigen::MatrixXi F, G;
        holefix::box(V0, F);
        V = V0;
        QVERIFY(geom::upsample(V, F, 2));
        QCOMPARE(geom::decimate(V, F, 12, U, G, 8), geom::DecimateResult::Done);
        QCOMPARE(int(G.rows()), 12);
        QCOMPARE(U, V0); // the eight corners, in their order
        QVERIFY(holefix::isClosedManifold(G));
        QVERIFY(std::abs(holefix::signedVolume(U, G) - 1.0) < 1e-12);
    }

    // Two sheets meeting in one boundary corner: each outline is closed on its own,
    // so the shared corner does not get an edge of four closing faces, and the
    // sheets decimate like any other boundary.
    void openingsTouchingInACorner()
    {
        Eigen::MatrixXd A, B;
        Eigen::MatrixXi FA, FB;
        holefix::sheet(A, FA, 4);
        holefix::sheet(B, FB, 4);
        B.col(0).array() += 1.0;
        B.col(1).array() += 1.0;
        // B's first corner is A's last one.
        Eigen::MatrixXd V(A.rows() + B.rows() - 1, 3);
        V << A, B.bottomRows(B.rows() - 1);
        Eigen::MatrixXi F(FA.rows() + FB.rows(), 3);
        F << FA, (FB.array() + int(A.rows()) - 1).matrix();
        QCOMPARE(geom::countNonManifoldEdges(F), 0);
        Eigen::MatrixXd U;
        Eigen::MatrixXi G;
        QCOMPARE(geom::decimate(V, F, 24, U, G), geom::DecimateResult::Done);
        QVERIFY(G.rows() <= 24);
        QCOMPARE(geom::countNonManifoldEdges(G), 0);
        QCOMPARE(int(geom::boundaryLoops(G).size()), 2);
        for (Eigen::Index u = 0; u < U.rows(); ++u) {
            bool found = false;
            for (Eigen::Index v = 0; v < V.rows() && !found; ++v)
                found = U.row(u) == V.row(v);
            QVERIFY(found);
        }
    }
};

QTEST_GUILESS_MAIN(TestDecimate)
#include "test_Decimate.moc"
