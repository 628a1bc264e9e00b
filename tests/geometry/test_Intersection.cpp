/*
 * Tests meshesIntersect between a unit box and a second mesh. Each pair is checked in both
 * argument orders, so the answer must not depend on which mesh comes first. The rows cover
 * overlap, separation, contact at a single corner, full containment, a sheet crossing the box, an
 * empty face list and a zero-area face. A separate test expects std::invalid_argument for an
 * out-of-range index or a NaN coordinate.
 */
#include "fixtures/HoleFixtures.h"
#include "geometry/Intersection.h"

#include <QtTest>

#include <stdexcept>

Q_DECLARE_METATYPE(Eigen::MatrixXd)
Q_DECLARE_METATYPE(Eigen::MatrixXi)

namespace {
Eigen::MatrixXd boxV(double lo, double hi)
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::box(V, F, Eigen::Vector3d::Constant(lo), Eigen::Vector3d::Constant(hi));
    return V;
}
Eigen::MatrixXi boxF()
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    holefix::box(V, F);
    return F;
}
} // namespace

class TestIntersection : public QObject
{
    Q_OBJECT
private slots:
    void pairs_data()
    {
        QTest::addColumn<Eigen::MatrixXd>("VB");
        QTest::addColumn<Eigen::MatrixXi>("FB");
        QTest::addColumn<bool>("expected");
        QTest::newRow("overlapping box") << boxV(0.5, 1.5) << boxF() << true;
        QTest::newRow("separate box") << boxV(2.0, 3.0) << boxF() << false;
        // The boxes share only the point (1, 1, 1), and that contact counts as intersecting.
        QTest::newRow("touching corner") << boxV(1.0, 2.0) << boxF() << true;
        // A box strictly inside shares no triangle with the outer surface.
        QTest::newRow("box inside") << boxV(0.25, 0.75) << boxF() << false;
        Eigen::MatrixXd S;
        Eigen::MatrixXi SF;
        holefix::sheet(S, SF, 2, 0.5, 3.0);
        S.array().col(0) -= 1.0;
        S.array().col(1) -= 1.0;
        QTest::newRow("sheet through box") << S << SF << true;
        // An empty face list intersects nothing, even though its vertices overlap the box.
        QTest::newRow("no faces") << boxV(0.5, 1.5) << Eigen::MatrixXi(0, 3) << false;
        Eigen::MatrixXd flat(3, 3);
        flat << 0.5, 0.5, -1, 0.5, 0.5, 0, 0.5, 0.5, 2; // collinear: zero area
        Eigen::MatrixXi one(1, 3);
        one << 0, 1, 2;
        QTest::newRow("zero-area face") << flat << one << false;
    }
    void pairs()
    {
        QFETCH(Eigen::MatrixXd, VB);
        QFETCH(Eigen::MatrixXi, FB);
        QFETCH(bool, expected);
        QCOMPARE(geom::meshesIntersect(boxV(0, 1), boxF(), VB, FB), expected);
        QCOMPARE(geom::meshesIntersect(VB, FB, boxV(0, 1), boxF()), expected);
    }

    void invalidInputThrows()
    {
        Eigen::MatrixXi bad = boxF();
        // Index 8 is one past the box's eight vertices.
        bad(5, 2) = 8;
        QVERIFY_EXCEPTION_THROWN(geom::meshesIntersect(boxV(0, 1), bad, boxV(0, 1), boxF()),
                                 std::invalid_argument);
        Eigen::MatrixXd nan = boxV(0, 1);
        // A NaN coordinate in the second mesh is refused just like a bad index in the first.
        nan(3, 1) = std::numeric_limits<double>::quiet_NaN();
        QVERIFY_EXCEPTION_THROWN(geom::meshesIntersect(boxV(0, 1), boxF(), nan, boxF()),
                                 std::invalid_argument);
    }
};

QTEST_GUILESS_MAIN(TestIntersection)
#include "test_Intersection.moc"
