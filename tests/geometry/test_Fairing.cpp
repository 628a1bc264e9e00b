/*
 * Tests the cotangent Laplacian, the Voronoi mass matrix and harmonic fairing on flat triangulated
 * sheets. liftedSheet builds the shared setup: the sheet's longest boundary loop becomes the fixed
 * vertex set with its current positions, and only interior vertices are raised off the plane. The
 * fairing tests then expect the solve to bring those vertices back to z = 0 for orders 1 and 2 and
 * to return the fixed rows exactly. They also expect it to refuse a missing anchor, a bad order or
 * an out-of-range index, and to stay finite over a collapsed face.
 */
#include "fixtures/HoleFixtures.h"
#include "geometry/BoundaryLoop.h"
#include "geometry/Fairing.h"

#include <QtTest>

namespace {
// Sheet of n x n squares with its boundary held and its interior lifted.
void liftedSheet(int n, Eigen::MatrixXd &V, Eigen::MatrixXi &F, Eigen::VectorXi &b, Eigen::MatrixXd &bc)
{
    holefix::sheet(V, F, n);
    const std::vector<int> loop = geom::longestBoundaryLoop(F);
    b.resize(Eigen::Index(loop.size()));
    bc.resize(b.size(), 3);
    std::vector<char> onBoundary(size_t(V.rows()), 0);
    for (size_t i = 0; i < loop.size(); ++i) {
        b[Eigen::Index(i)] = loop[i];
        bc.row(Eigen::Index(i)) = V.row(loop[i]);
        onBoundary[size_t(loop[i])] = 1;
    }
    // Each interior vertex gets its own height (0.3 plus 0.01 per index), so the result can only
    // be flat if the solve moves it; boundary vertices keep their height.
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        if (!onBoundary[size_t(i)])
            V(i, 2) = 0.3 + 0.01 * double(i);
}
} // namespace

class TestFairing : public QObject
{
    Q_OBJECT
private slots:
    void laplacianAnnihilatesConstantsAndInteriorLinearFunctions()
    {
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        holefix::sheet(V, F, 4);
        const Eigen::SparseMatrix<double> L = geom::cotangentLaplacian(V, F);
        const Eigen::VectorXd ones = Eigen::VectorXd::Ones(V.rows());
        QVERIFY((L * ones).norm() < 1e-12);
        const Eigen::VectorXd x = V.col(0) * 2.0 + V.col(1);
        const Eigen::VectorXd lx = L * x;
        // A 4-square sheet has 5 vertices per row, so 2*5+2 is the middle vertex, whose whole
        // one-ring is interior and where a linear function must give zero.
        const int interior = 2 * 5 + 2; // grid point (2, 2)
        QVERIFY(std::abs(lx[interior]) < 1e-12);
        const Eigen::SparseMatrix<double> M = geom::voronoiMassMatrix(V, F);
        QVERIFY(std::abs(M.sum() - 1.0) < 1e-12); // areas add up to the sheet's
    }

    // A lifted interior relaxes back into the plane of its fixed boundary, and the
    // fixed rows are returned exactly.
    void flattensLiftedInterior_data()
    {
        QTest::addColumn<int>("k");
        QTest::newRow("harmonic") << 1;
        QTest::newRow("biharmonic") << 2;
    }
    void flattensLiftedInterior()
    {
        QFETCH(int, k);
        Eigen::MatrixXd V, W;
        Eigen::MatrixXi F;
        Eigen::VectorXi b;
        Eigen::MatrixXd bc;
        liftedSheet(6, V, F, b, bc);
        QVERIFY(geom::harmonicFairing(V, F, b, bc, k, W));
        QCOMPARE(W.rows(), V.rows());
        // The boundary stays in the plane, and the harmonic or biharmonic surface spanning it is
        // that plane, so every z returns to zero within tolerance.
        QVERIFY(W.col(2).cwiseAbs().maxCoeff() < 1e-9);
        for (Eigen::Index i = 0; i < b.size(); ++i)
            QCOMPARE(Eigen::RowVector3d(W.row(b[i])), Eigen::RowVector3d(bc.row(i)));
    }

    void failsWithoutAnchorOrWithBadInput()
    {
        Eigen::MatrixXd V, W = Eigen::MatrixXd::Constant(1, 3, 7.0);
        Eigen::MatrixXi F;
        Eigen::VectorXi b;
        Eigen::MatrixXd bc;
        liftedSheet(3, V, F, b, bc);
        // With an empty fixed set nothing pins the solution, and the call returns false.
        QVERIFY(!geom::harmonicFairing(V, F, Eigen::VectorXi(), Eigen::MatrixXd(0, 3), 2, W));
        // Order 3 is refused, unlike the orders 1 and 2 used above.
        QVERIFY(!geom::harmonicFairing(V, F, b, bc, 3, W));
        Eigen::VectorXi outside = b;
        // An index equal to the vertex count is one past the last vertex.
        outside[0] = int(V.rows());
        QVERIFY(!geom::harmonicFairing(V, F, outside, bc, 2, W));
        QCOMPARE(W, Eigen::MatrixXd::Constant(1, 3, 7.0)); // untouched on failure
    }

    // Zero-area faces must not turn the solve into NaN.
    void degenerateFacesStayFinite()
    {
        Eigen::MatrixXd V, W;
        Eigen::MatrixXi F;
        Eigen::VectorXi b;
        Eigen::MatrixXd bc;
        liftedSheet(4, V, F, b, bc);
        // Collapse one interior face onto a single point.
        const int f = 2 * 4 + 2;
        V.row(F(f, 1)) = V.row(F(f, 0));
        V.row(F(f, 2)) = V.row(F(f, 0));
        // Failure is allowed here; only a reported success must come with finite positions.
        if (geom::harmonicFairing(V, F, b, bc, 2, W))
            QVERIFY(W.allFinite());
    }
};

QTEST_GUILESS_MAIN(TestFairing)
#include "test_Fairing.moc"
