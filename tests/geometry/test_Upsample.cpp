/*
 * Tests geom::upsample on a closed box and an open box, and tests geom::refinedFaceCount on its
 * own. From the counts checked, each level multiplies the face count by four and adds one vertex
 * per edge. The tests also check that old vertices keep their first rows, that the surface stays
 * closed with unit volume, and that a hole's fan and the open mesh gain identical boundary points.
 * Requests that are too large or invalid must fail, and the two refusals must leave V and F
 * unchanged.
 */
#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/Upsample.h"

#include <QtTest>

#include <limits>

class TestUpsample : public QObject
{
    Q_OBJECT
private slots:
    void counts_data()
    {
        QTest::addColumn<unsigned>("levels");
        QTest::addColumn<int>("vertices");
        QTest::addColumn<int>("faces");
        // Level 0 is the untouched box: 8 corners and 12 triangles. The refined counts follow from
        // 12 triangles having 12 * 3 / 2 = 18 edges.
        QTest::newRow("0") << 0u << 8 << 12;
        QTest::newRow("1") << 1u << 26 << 48;   // 8 + 18 edges
        QTest::newRow("2") << 2u << 98 << 192;  // 26 + 72 edges
    }
    void counts()
    {
        QFETCH(unsigned, levels);
        QFETCH(int, vertices);
        QFETCH(int, faces);
        Eigen::MatrixXd V, V0;
        Eigen::MatrixXi F;
        holefix::box(V, F);
        V0 = V;
        QVERIFY(geom::upsample(V, F, levels));
        QCOMPARE(int(V.rows()), vertices);
        QCOMPARE(int(F.rows()), faces);
        // The top rows are copied into a MatrixXd so that QCOMPARE compares two values of the same
        // type.
        QCOMPARE(Eigen::MatrixXd(V.topRows(8)), V0); // old vertices keep their indices
        QVERIFY(holefix::isClosedManifold(F));
        // The new points lie on the box's flat faces, so the enclosed volume stays 1 up to
        // rounding.
        QVERIFY(std::abs(holefix::signedVolume(V, F) - 1.0) < 1e-12);
    }

    // A fan over the hole, refined separately, meets the refined mesh in exactly
    // the same boundary positions: that is what lets the stitch merge them.
    void boundaryMidpointsMatchAcrossMeshes()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::openBox(V, F);
        const std::vector<int> b = geom::longestBoundaryLoop(F);
        // P holds the four corners of the longest boundary loop, plus their centroid as row 4. Q
        // fans four triangles round that centroid.
        Eigen::MatrixXd P(5, 3);
        for (int j = 0; j < 4; ++j)
            P.row(j) = V.row(b[size_t(j)]);
        P.row(4) = P.topRows(4).colwise().mean();
        Eigen::MatrixXi Q(4, 3);
        for (int j = 0; j < 4; ++j)
            Q.row(j) << (j + 1) % 4, j, 4;
        QVERIFY(geom::upsample(V, F, 2));
        QVERIFY(geom::upsample(P, Q, 2));
        const std::vector<int> meshLoop = geom::longestBoundaryLoop(F);
        const std::vector<int> patchLoop = geom::longestBoundaryLoop(Q);
        // Two levels split each of the four boundary edges into four, so both loops have 4 * 4 =
        // 16 vertices.
        QCOMPARE(meshLoop.size(), size_t(16));
        QCOMPARE(patchLoop.size(), size_t(16));
        for (int m : meshLoop) {
            bool found = false;
            for (int p : patchLoop)
                found = found || V.row(m) == P.row(p);
            QVERIFY2(found, "mesh boundary vertex without an identical patch vertex");
        }
    }

    // The count every caller plans with, held at the top instead of wrapping round.
    void refinedFaceCount_data()
    {
        QTest::addColumn<qint64>("faces");
        QTest::addColumn<unsigned>("levels");
        QTest::addColumn<qint64>("refined");
        const qint64 most = std::numeric_limits<qint64>::max();
        // refinedFaceCount gives faces times 4 to the power of levels. Zero levels leave 12 as it
        // is, and two levels give 12 * 16 = 192.
        QTest::newRow("no level") << qint64(12) << 0u << qint64(12);
        QTest::newRow("two levels") << qint64(12) << 2u << qint64(192);
        // Zero faces stay zero at any depth, even at 40 levels, where the factor alone would not
        // fit.
        QTest::newRow("no faces") << qint64(0) << 40u << qint64(0);
        // 2^60 * 4 = 2^62 still fits in a qint64.
        QTest::newRow("just below the top") << (qint64(1) << 60) << 1u << (qint64(1) << 62);
        // 2^61 * 4 = 2^63 is one past the largest qint64, so the result is held at the maximum.
        QTest::newRow("past the top") << (qint64(1) << 61) << 1u << most;
        // About four billion levels are held at the maximum as well, with no wrap to a small or
        // negative count.
        QTest::newRow("far past the top") << qint64(12) << 4000000000u << most;
    }
    void refinedFaceCount()
    {
        QFETCH(qint64, faces);
        QFETCH(unsigned, levels);
        QFETCH(qint64, refined);
        QCOMPARE(qint64(geom::refinedFaceCount(faces, levels)), refined);
    }

    void refusesHugeOrInvalidInput()
    {
        Eigen::MatrixXd V, V0;
        Eigen::MatrixXi F, F0;
        holefix::box(V, F);
        V0 = V;
        F0 = F;
        QVERIFY(!geom::upsample(V, F, 30)); // 12 * 4^30 faces
        // Two levels give 192 faces. With 100 as the fourth argument, this call must fail too.
        QVERIFY(!geom::upsample(V, F, 2, 100));
        // Both refusals leave the vertices and faces exactly as they were.
        QCOMPARE(V, V0);
        QCOMPARE(F, F0);
        // Index 99 names no row of the 8-row V, so even one level is refused.
        F(3, 1) = 99;
        QVERIFY(!geom::upsample(V, F, 1));
    }
};

QTEST_GUILESS_MAIN(TestUpsample)
#include "test_Upsample.moc"
