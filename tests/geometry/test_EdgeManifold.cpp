/*
 * Checks three edge classifications against hand-built face lists: how many edges border more than
 * two faces, whether that count is zero, and whether the winding number is piecewise constant (the
 * closed flag). Each data row supplies one face matrix with both expected answers, and classify
 * compares all three functions on it.
 */
#include "fixtures/HoleFixtures.h"
#include "geometry/EdgeManifold.h"
#include "geometry/WindingNumber.h"

#include <QtTest>

Q_DECLARE_METATYPE(Eigen::MatrixXi)

class TestEdgeManifold : public QObject
{
    Q_OBJECT
private slots:
    void classify_data()
    {
        QTest::addColumn<Eigen::MatrixXi>("F");
        QTest::addColumn<int>("nonManifold");
        QTest::addColumn<bool>("closed");
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        QTest::newRow("closed box") << F << 0 << true;
        Eigen::MatrixXi flipped = F;
        flipped.col(0).swap(flipped.col(1));
        QTest::newRow("inside-out box") << flipped << 0 << true;
        Eigen::MatrixXi mixed = F;
        std::swap(mixed(0, 0), mixed(0, 1));
        // Swapping two corners reverses only face 0, so its three edges now run the same way as in
        // their neighbours; no edge gains a third face, but the closed test fails.
        QTest::newRow("one face flipped") << mixed << 0 << false;
        holefix::openBox(V, F);
        QTest::newRow("open box") << F << 0 << false;
        Eigen::MatrixXi fin(3, 3);
        fin << 0, 1, 2, 1, 0, 3, 0, 1, 4;
        // Edge 0-1 lies in all three faces, so it is the one non-manifold edge, and its directions
        // (0-1 twice, 1-0 once) do not balance, so the surface is not closed.
        QTest::newRow("three faces on one edge") << fin << 1 << false;
        holefix::box(V, F);
        Eigen::MatrixXi doubled(24, 3);
        doubled << F, F.rowwise().reverse();
        // Each of the box's 18 edges now borders four faces, two from each copy, so all 18 count
        // as non-manifold; every directed edge still meets its reverse, so the winding test
        // passes.
        QTest::newRow("box plus its inside-out copy") << doubled << 18 << true;
        QTest::newRow("no faces") << Eigen::MatrixXi(0, 3) << 0 << true;
    }
    void classify()
    {
        QFETCH(Eigen::MatrixXi, F);
        QFETCH(int, nonManifold);
        QFETCH(bool, closed);
        QCOMPARE(geom::countNonManifoldEdges(F), nonManifold);
        QCOMPARE(geom::isEdgeManifold(F), nonManifold == 0);
        QCOMPARE(geom::isPiecewiseConstantWindingNumber(F), closed);
    }
};

QTEST_GUILESS_MAIN(TestEdgeManifold)
#include "test_EdgeManifold.moc"
