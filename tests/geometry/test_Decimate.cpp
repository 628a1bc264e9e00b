#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/Decimate.h"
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
        // Two sheets meeting in one boundary corner: closing both boundaries
        // through one virtual vertex would make an edge of four faces.
        Eigen::MatrixXd W(5, 3);
        W << 0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0;
        Eigen::MatrixXi bow(2, 3);
        bow << 0, 1, 2, 0, 3, 4;
        QCOMPARE(geom::decimate(W, bow, 1, U, G), geom::DecimateResult::Refused);
        QCOMPARE(U, Eigen::MatrixXd::Ones(1, 3));
        QCOMPARE(G, Eigen::MatrixXi::Ones(1, 3));
    }
};

QTEST_GUILESS_MAIN(TestDecimate)
#include "test_Decimate.moc"
