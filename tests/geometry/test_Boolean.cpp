/*
 * Checks geom::meshUnion on axis-aligned boxes from holefix::box by comparing the closedness and
 * signed volume of the result with expected values. It also checks that open, empty, out-of-range
 * or self-intersecting input makes the union return false and leaves the output matrices as they
 * were. Finally it checks that geom::concatenate appends the second mesh's vertices and shifts its
 * face indices by the first mesh's vertex count.
 */
#include "fixtures/HoleFixtures.h"
#include "geometry/Boolean.h"
#include "geometry/Concatenate.h"

#include <QtTest>

class TestBoolean : public QObject
{
    Q_OBJECT
private slots:
    void unionVolume_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("volume");
        // Offset 0 gives volume 1, so both boxes are unit cubes. At 0.5 they share a 0.5 × 0.5 ×
        // 0.5 cube of 0.125, so the union is 1 + 1 − 0.125.
        QTest::newRow("half overlap each axis") << 0.5 << 2.0 - 0.125;
        QTest::newRow("separate") << 2.0 << 2.0;
        QTest::newRow("same box") << 0.0 << 1.0;
    }
    void unionVolume()
    {
        QFETCH(double, offset);
        QFETCH(double, volume);
        Eigen::MatrixXd VA, VB, V;
        Eigen::MatrixXi FA, FB, F;
        holefix::box(VA, FA);
        holefix::box(VB, FB, Eigen::Vector3d::Constant(offset), Eigen::Vector3d::Constant(offset + 1));
        QVERIFY(geom::meshUnion(VA, FA, VB, FB, V, F));
        QVERIFY(holefix::isClosedManifold(F));
        QVERIFY(std::abs(holefix::signedVolume(V, F) - volume) < 1e-9);
        QVERIFY(V.allFinite());
    }

    void rejectsOpenOrBrokenInput()
    {
        // Outputs start as ones so that the checks at the end can tell whether any failing call
        // wrote to them.
        Eigen::MatrixXd VA, VB, V = Eigen::MatrixXd::Ones(1, 3);
        Eigen::MatrixXi FA, FB, F = Eigen::MatrixXi::Ones(1, 3);
        holefix::box(VA, FA);
        holefix::openBox(VB, FB);
        QVERIFY(!geom::meshUnion(VA, FA, VB, FB, V, F));
        QVERIFY(!geom::meshUnion(VA, FA, VA, Eigen::MatrixXi(0, 3), V, F));
        Eigen::MatrixXi bad = FA;
        // The box has 8 vertices, so index 100 points outside VA.
        bad(0, 0) = 100;
        QVERIFY(!geom::meshUnion(VA, bad, VA, FA, V, F));
        // Two boxes overlapping inside one mesh: self-intersecting input.
        Eigen::MatrixXd VC, VS;
        Eigen::MatrixXi FC, FS;
        holefix::box(VC, FC, Eigen::Vector3d::Constant(0.5), Eigen::Vector3d::Constant(1.5));
        geom::concatenate(VA, FA, VC, FC, VS, FS);
        QVERIFY(!geom::meshUnion(VS, FS, VA, FA, V, F));
        QCOMPARE(V, Eigen::MatrixXd::Ones(1, 3));
        QCOMPARE(F, Eigen::MatrixXi::Ones(1, 3));
    }

    void concatenateOffsetsFaces()
    {
        Eigen::MatrixXd VA, VB, V;
        Eigen::MatrixXi FA, FB, F;
        holefix::box(VA, FA);
        holefix::openBox(VB, FB);
        VB.array() += 5.0;
        geom::concatenate(VA, FA, VB, FB, V, F);
        // Eight vertices per box, and 12 + 10 faces.
        QCOMPARE(V.rows(), Eigen::Index(16));
        QCOMPARE(F.rows(), Eigen::Index(22));
        QCOMPARE(Eigen::MatrixXd(V.bottomRows(8)), VB);
        // Each face of the second mesh is shifted by VA's 8 rows.
        QCOMPARE(Eigen::MatrixXi(F.bottomRows(10)), Eigen::MatrixXi(FB.array() + 8));
        // Two empty meshes replace what V held before with nothing.
        geom::concatenate({}, {}, V, F);
        QCOMPARE(V.rows(), Eigen::Index(0));
    }
};

QTEST_GUILESS_MAIN(TestBoolean)
#include "test_Boolean.moc"
