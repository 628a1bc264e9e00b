// Meshes as exported models bring them (loose vertices, broken faces, odd
// scales) through every operation that merging and hole filling build on:
// none may take the program down, and each gives a defined answer.

#include "fixtures/HoleFixtures.h"
#include "geometry/Boolean.h"
#include "geometry/Concatenate.h"
#include "geometry/Fairing.h"
#include "geometry/Intersection.h"
#include "geometry/UsedVertices.h"
#include "geometry/Volume.h"
#include "geometry/WindingNumber.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

struct Shape
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
};

Shape box(double lo, double hi)
{
    Shape s;
    holefix::box(s.V, s.F, Eigen::Vector3d::Constant(lo), Eigen::Vector3d::Constant(hi));
    return s;
}

Shape joined(const Shape &a, const Shape &b)
{
    Shape s;
    geom::concatenate(a.V, a.F, b.V, b.F, s.V, s.F);
    return s;
}

Shape withFaces(Shape s, const Eigen::MatrixXi &extra)
{
    Eigen::MatrixXi F(s.F.rows() + extra.rows(), 3);
    F << s.F, extra;
    s.F = F;
    return s;
}

// One more vertex at list position `at` (the end when -1), no face using it yet.
Shape withVertex(Shape s, const Eigen::RowVector3d &p, int at = -1)
{
    holefix::insertUnusedVertex(s.V, s.F, at < 0 ? int(s.V.rows()) : at, p);
    return s;
}

Shape scaled(Shape s, double factor)
{
    s.V *= factor;
    return s;
}

// Edge 0-1 of the box split at its middle: the face on one side takes the new
// corner, a face of zero area (0, 1, middle) closes the seam.
Shape withZeroAreaFace(Shape s)
{
    const int m = int(s.V.rows());
    s = withVertex(s, (s.V.row(0) + s.V.row(1)) / 2.0);
    for (Eigen::Index f = 0; f < s.F.rows(); ++f)
        if (s.F(f, 0) == 0 && s.F(f, 1) == 1) {
            const int c = s.F(f, 2);
            s.F.row(f) << 0, m, c;
            Eigen::MatrixXi extra(2, 3);
            extra << m, 1, c, 0, 1, m;
            return withFaces(s, extra);
        }
    return s;
}

// Points of a union's surface in a fixed order: the union's own output order
// is not fixed.
std::vector<std::array<double, 3>> cornerSet(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    std::vector<std::array<double, 3>> out;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            out.push_back({{V(F(f, k), 0), V(F(f, k), 1), V(F(f, k), 2)}});
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The intersection test's answer: 1 meets, 0 apart, -1 refused.
int meets(const Shape &a, const Shape &b)
{
    try {
        return geom::meshesIntersect(a.V, a.F, b.V, b.F) ? 1 : 0;
    } catch (const std::invalid_argument &) {
        return -1;
    }
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestDefectiveMeshes : public QObject
{
    Q_OBJECT
private slots:
    void everyOperationAnswers_data();
    void everyOperationAnswers();
};

void TestDefectiveMeshes::everyOperationAnswers_data()
{
    QTest::addColumn<Shape>("a");
    QTest::addColumn<Shape>("b");
    QTest::addColumn<int>("meet");        // meshesIntersect: 1, 0, or -1 (refused)
    QTest::addColumn<bool>("closed");     // B passes the winding-number test
    QTest::addColumn<double>("united");   // volume of A u B, or 0 when the union refuses
    QTest::addColumn<double>("volumeB");  // signed volume of B's faces
    QTest::addColumn<bool>("fairs");      // B faired with its first face's corners free

    const Shape a = box(0, 1), b = box(0.5, 1.5);
    const Eigen::RowVector3d far(9, 9, 9), inside(1, 1, 1);
    const double pair = 2.0 - 0.125;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Eigen::MatrixXi face(1, 3);

    QTest::newRow("unused vertex first") << a << withVertex(b, far, 0) << 1 << true << pair << -1.0 << true;
    QTest::newRow("unused vertex last") << a << withVertex(b, far) << 1 << true << pair << -1.0 << true;
    QTest::newRow("unused vertex inside") << a << withVertex(b, inside, 4) << 1 << true << pair << -1.0 << true;
    face << 0, 0, 6;
    QTest::newRow("degenerate face") << a << withFaces(b, face) << 1 << true << 0.0 << -1.0 << true;
    QTest::newRow("zero-area face") << a << withZeroAreaFace(b) << 1 << true << 0.0 << -1.0 << true;
    QTest::newRow("duplicated face") << a << withFaces(b, b.F.topRows(1)) << 1 << false << 0.0 << -11.0 / 12.0 << true;
    {
        Shape flipped = b;
        flipped.F.row(0) = b.F.row(0).reverse().eval();
        QTest::newRow("flipped face") << a << flipped << 1 << false << 0.0 << -7.0 / 6.0 << true;
    }
    {
        // A flap on edge 0-1, both of its sides faces: every edge stays balanced.
        Shape fin = withVertex(b, Eigen::RowVector3d(1.0, 0.0, 0.0));
        Eigen::MatrixXi flap(2, 3);
        flap << 0, 1, 8, 1, 0, 8;
        QTest::newRow("fin on an edge") << a << withFaces(fin, flap) << 1 << true << 0.0 << -1.0 << true;
    }
    {
        // A second box hung on B's top corner by that one shared vertex.
        Shape c = joined(b, box(1.5, 2.5));
        c.F = (c.F.array() == 8).select(6, c.F.array());
        QTest::newRow("non-manifold vertex") << a << c << 1 << true << 0.0 << -2.0 << true;
    }
    {
        Shape open;
        holefix::openBox(open.V, open.F);
        open.V.array() += 0.5;
        QTest::newRow("open box") << a << open << 1 << false << 0.0 << -0.5 << true;
    }
    QTest::newRow("two shells") << a << joined(b, box(3, 4)) << 1 << true << pair + 1.0 << -2.0 << true;
    QTest::newRow("coincident meshes") << a << a << 1 << true << 1.0 << -1.0 << true;
    {
        Shape side = a;
        side.V.col(0).array() += 1.0;
        QTest::newRow("touching meshes") << a << side << 1 << true << 2.0 << -1.0 << true;
        // Along one edge only: the union would not be a manifold and is refused.
        side.V.col(1).array() += 1.0;
        QTest::newRow("touching along an edge") << a << side << 1 << true << 0.0 << -1.0 << true;
    }
    QTest::newRow("coordinates at 1e30") << scaled(a, 1e30) << scaled(b, 1e30) << 1 << true << pair * 1e90 << -1e90 << true;
    QTest::newRow("coordinates at 1e-30") << scaled(a, 1e-30) << scaled(b, 1e-30) << 1 << true << pair * 1e-90 << -1e-90 << true;
    {
        Shape broken = b;
        broken.V(3, 1) = nan;
        QTest::newRow("NaN coordinate") << a << broken << -1 << true << 0.0 << -11.0 / 12.0 << false;
    }
    QTest::newRow("self-intersecting mesh") << a << joined(b, box(1, 2)) << 1 << true << 0.0 << -2.0 << true;
}

void TestDefectiveMeshes::everyOperationAnswers()
{
    QFETCH(Shape, a);
    QFETCH(Shape, b);
    QFETCH(int, meet);
    QFETCH(bool, closed);
    QFETCH(double, united);
    QFETCH(double, volumeB);
    QFETCH(bool, fairs);

    QCOMPARE(meets(a, b), meet);
    QCOMPARE(meets(b, a), meet);
    QCOMPARE(geom::isPiecewiseConstantWindingNumber(b.F), closed);

    for (const bool swapped : {false, true}) {
        const Shape &first = swapped ? b : a, &second = swapped ? a : b;
        Eigen::MatrixXd V = Eigen::MatrixXd::Ones(1, 3);
        Eigen::MatrixXi F = Eigen::MatrixXi::Ones(1, 3);
        const bool ok = geom::meshUnion(first.V, first.F, second.V, second.F, V, F);
        QCOMPARE(ok, united != 0.0);
        if (!ok) {
            QCOMPARE(V, Eigen::MatrixXd::Ones(1, 3));
            QCOMPARE(F, Eigen::MatrixXi::Ones(1, 3));
            continue;
        }
        QVERIFY(V.allFinite());
        QVERIFY(holefix::isClosedManifold(F));
        QVERIFY(std::abs(holefix::signedVolume(V, F) / united - 1.0) < 1e-9);
        // Vertices that no face uses change nothing.
        Shape used = b;
        geom::dropUnusedVertices(used.V, used.F);
        Eigen::MatrixXd UV;
        Eigen::MatrixXi UF;
        QVERIFY(swapped ? geom::meshUnion(used.V, used.F, a.V, a.F, UV, UF)
                        : geom::meshUnion(a.V, a.F, used.V, used.F, UV, UF));
        QCOMPARE(F.rows(), UF.rows());
        QVERIFY(cornerSet(V, F) == cornerSet(UV, UF));
    }

    std::vector<double> xyz;
    for (Eigen::Index i = 0; i < b.V.rows(); ++i)
        for (int c = 0; c < 3; ++c)
            xyz.push_back(b.V(i, c));
    std::vector<int> corners;
    for (Eigen::Index f = 0; f < b.F.rows(); ++f)
        for (int c = 0; c < 3; ++c)
            corners.push_back(b.F(f, c));
    const double origin[3] = {0, 0, 0};
    const double volume = geom::signedTetrahedraVolume(xyz, corners, origin);
    QVERIFY(std::isfinite(volume));
    QVERIFY(std::abs(volume / volumeB - 1.0) < 1e-9);

    // Every vertex held but the corners of the first face.
    std::vector<int> held;
    for (Eigen::Index i = 0; i < b.V.rows(); ++i)
        if (i != b.F(0, 0) && i != b.F(0, 1) && i != b.F(0, 2))
            held.push_back(int(i));
    Eigen::VectorXi fixed(Eigen::Index(held.size()));
    Eigen::MatrixXd at(Eigen::Index(held.size()), 3);
    for (size_t i = 0; i < held.size(); ++i) {
        fixed[Eigen::Index(i)] = held[i];
        at.row(Eigen::Index(i)) = b.V.row(held[i]);
    }
    Eigen::MatrixXd W;
    const bool faired = geom::harmonicFairing(b.V, b.F, fixed, at, 2, W);
    QCOMPARE(faired, fairs);
    if (faired)
        QVERIFY(W.allFinite());
}

QTEST_GUILESS_MAIN(TestDefectiveMeshes)
#include "test_DefectiveMeshes.moc"
