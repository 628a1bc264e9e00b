#include "geometry/Fairing.h"

#include "geometry/EdgeGroups.h"

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>

#include <cmath>
#include <vector>

namespace geom {

namespace {

// Twice the area below which a face counts as degenerate, relative to its squared
// longest edge (a needle or a point has no usable angles).
constexpr double kDegenerate = 1e-14;

} // namespace

Eigen::SparseMatrix<double> cotangentLaplacian(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    const Eigen::Index n = V.rows();
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(size_t(F.rows()) * 12);
    if (faceIndicesValid(F, n)) {
        for (Eigen::Index f = 0; f < F.rows(); ++f) {
            for (int c = 0; c < 3; ++c) {
                // Angle at corner c is opposite edge (i, j).
                const int o = F(f, c), i = F(f, (c + 1) % 3), j = F(f, (c + 2) % 3);
                const Eigen::Vector3d e1 = V.row(i) - V.row(o);
                const Eigen::Vector3d e2 = V.row(j) - V.row(o);
                const double crossNorm = e1.cross(e2).norm();
                const double scale = std::max(e1.squaredNorm(), e2.squaredNorm());
                if (!(crossNorm > kDegenerate * scale) || !std::isfinite(crossNorm))
                    continue;
                const double w = 0.5 * e1.dot(e2) / crossNorm;
                t.emplace_back(i, j, -w);
                t.emplace_back(j, i, -w);
                t.emplace_back(i, i, w);
                t.emplace_back(j, j, w);
            }
        }
    }
    Eigen::SparseMatrix<double> L(n, n);
    L.setFromTriplets(t.begin(), t.end());
    return L;
}

Eigen::SparseMatrix<double> voronoiMassMatrix(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    const Eigen::Index n = V.rows();
    Eigen::VectorXd area = Eigen::VectorXd::Zero(n);
    if (faceIndicesValid(F, n)) {
        for (Eigen::Index f = 0; f < F.rows(); ++f) {
            const int v[3] = {F(f, 0), F(f, 1), F(f, 2)};
            Eigen::Vector3d p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = V.row(v[c]).transpose();
            const double faceArea = 0.5 * (p[1] - p[0]).cross(p[2] - p[0]).norm();
            if (!(faceArea > 0.0) || !std::isfinite(faceArea))
                continue;
            // Squared length of the edge opposite each corner and the corner's dot product.
            double l2[3], dotc[3];
            for (int c = 0; c < 3; ++c) {
                const Eigen::Vector3d a = p[(c + 1) % 3] - p[c];
                const Eigen::Vector3d b = p[(c + 2) % 3] - p[c];
                dotc[c] = a.dot(b);
                l2[c] = (p[(c + 2) % 3] - p[(c + 1) % 3]).squaredNorm();
            }
            int obtuse = -1;
            for (int c = 0; c < 3; ++c)
                if (dotc[c] < 0.0)
                    obtuse = c;
            if (obtuse >= 0) {
                for (int c = 0; c < 3; ++c)
                    area[v[c]] += c == obtuse ? faceArea * 0.5 : faceArea * 0.25;
                continue;
            }
            // cot of the angle at corner c = dot / (2 * area).
            for (int c = 0; c < 3; ++c) {
                const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                // Corner c touches the edges opposite c1 and c2.
                const double cot1 = dotc[c1] / (2.0 * faceArea);
                const double cot2 = dotc[c2] / (2.0 * faceArea);
                area[v[c]] += (l2[c1] * cot1 + l2[c2] * cot2) / 8.0;
            }
        }
    }
    Eigen::SparseMatrix<double> M(n, n);
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(size_t(n));
    for (Eigen::Index i = 0; i < n; ++i)
        t.emplace_back(i, i, area[i]);
    M.setFromTriplets(t.begin(), t.end());
    return M;
}

bool harmonicFairing(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F, const Eigen::VectorXi &b,
                     const Eigen::MatrixXd &bc, int k, Eigen::MatrixXd &W)
{
    const Eigen::Index n = V.rows();
    if (V.cols() != 3 || (k != 1 && k != 2) || b.size() == 0 || bc.rows() != b.size() || bc.cols() != 3
        || !faceIndicesValid(F, n) || !bc.allFinite())
        return false;

    // Role of each vertex: fixed (listed in b), free (used by a face) or left alone.
    std::vector<int> fixedIndex(size_t(n), -1);
    for (Eigen::Index i = 0; i < b.size(); ++i) {
        if (b[i] < 0 || b[i] >= n)
            return false;
        fixedIndex[size_t(b[i])] = int(i);
    }
    std::vector<char> used(size_t(n), 0);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int c = 0; c < 3; ++c)
            used[size_t(F(f, c))] = 1;
    std::vector<int> freeIndex(size_t(n), -1);
    std::vector<int> freeVerts;
    for (Eigen::Index i = 0; i < n; ++i)
        if (fixedIndex[size_t(i)] < 0 && used[size_t(i)]) {
            freeIndex[size_t(i)] = int(freeVerts.size());
            freeVerts.push_back(int(i));
        }

    Eigen::MatrixXd out = V;
    for (Eigen::Index i = 0; i < b.size(); ++i)
        out.row(b[i]) = bc.row(i);
    if (freeVerts.empty()) {
        W.swap(out);
        return true;
    }
    if (!V.allFinite())
        return false;

    // Only the rows of L at the free vertices and at their neighbours enter the
    // system, and those rows depend only on the faces touching these vertices.
    // The rest of a large mesh (the fixed part far from the patch) is left out of
    // the Laplacian: same rows, same summation order, far less memory.
    std::vector<char> nearFree(size_t(n), 0);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        if (freeIndex[size_t(F(f, 0))] >= 0 || freeIndex[size_t(F(f, 1))] >= 0 || freeIndex[size_t(F(f, 2))] >= 0)
            for (int c = 0; c < 3; ++c)
                nearFree[size_t(F(f, c))] = 1;
    std::vector<int> nearFaces;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        if (nearFree[size_t(F(f, 0))] || nearFree[size_t(F(f, 1))] || nearFree[size_t(F(f, 2))])
            nearFaces.push_back(int(f));
    Eigen::MatrixXi Fnear(Eigen::Index(nearFaces.size()), 3);
    for (size_t r = 0; r < nearFaces.size(); ++r)
        Fnear.row(Eigen::Index(r)) = F.row(nearFaces[r]);
    const Eigen::SparseMatrix<double> L = cotangentLaplacian(V, Fnear);
    // Rows of Q for the free vertices only: Q_u = L_u (M^-1 L)^(k-1).
    Eigen::SparseMatrix<double, Eigen::RowMajor> Lu(Eigen::Index(freeVerts.size()), n);
    {
        std::vector<Eigen::Triplet<double>> t;
        for (size_t r = 0; r < freeVerts.size(); ++r)
            for (Eigen::SparseMatrix<double>::InnerIterator it(L, freeVerts[r]); it; ++it)
                t.emplace_back(Eigen::Index(r), it.row(), it.value()); // L is symmetric
        Lu.setFromTriplets(t.begin(), t.end());
    }
    Eigen::SparseMatrix<double, Eigen::RowMajor> Qu;
    if (k == 1) {
        Qu = Lu;
    } else {
        const Eigen::SparseMatrix<double> M = voronoiMassMatrix(V, F);
        // A vertex without area would divide by zero; give it a tiny mass instead.
        double meanMass = 0.0;
        int counted = 0;
        for (Eigen::Index i = 0; i < n; ++i)
            if (M.coeff(i, i) > 0.0) {
                meanMass += M.coeff(i, i);
                ++counted;
            }
        meanMass = counted > 0 ? meanMass / counted : 1.0;
        Eigen::VectorXd inv(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            const double m = M.coeff(i, i);
            inv[i] = 1.0 / (m > 1e-12 * meanMass ? m : 1e-12 * meanMass);
        }
        const Eigen::SparseMatrix<double, Eigen::RowMajor> scaled = Lu * inv.asDiagonal();
        Qu = scaled * L;
    }

    // Split Q_u into the free (uu) and fixed (ub) columns.
    const Eigen::Index nu = Eigen::Index(freeVerts.size());
    std::vector<Eigen::Triplet<double>> tuu;
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(nu, 3);
    tuu.reserve(size_t(Qu.nonZeros()));
    for (Eigen::Index r = 0; r < nu; ++r) {
        for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(Qu, r); it; ++it) {
            const Eigen::Index c = it.col();
            if (freeIndex[size_t(c)] >= 0)
                tuu.emplace_back(r, freeIndex[size_t(c)], it.value());
            else if (fixedIndex[size_t(c)] >= 0)
                rhs.row(r) -= it.value() * bc.row(fixedIndex[size_t(c)]);
        }
    }
    Eigen::SparseMatrix<double> Quu(nu, nu);
    Quu.setFromTriplets(tuu.begin(), tuu.end());
    // Q is symmetric in exact arithmetic; symmetrise away the rounding of the product.
    Eigen::SparseMatrix<double> QuuT = Quu.transpose();
    Quu = (Quu + QuuT) * 0.5;

    Eigen::MatrixXd X;
    bool solved = false;
    {
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(Quu);
        if (ldlt.info() == Eigen::Success) {
            X = ldlt.solve(rhs);
            solved = ldlt.info() == Eigen::Success && X.allFinite()
                     && (Quu * X - rhs).norm() <= 1e-6 * (rhs.norm() + 1.0);
        }
    }
    if (!solved) {
        Eigen::SparseLU<Eigen::SparseMatrix<double>> lu;
        lu.compute(Quu);
        if (lu.info() != Eigen::Success)
            return false;
        X = lu.solve(rhs);
        if (lu.info() != Eigen::Success || !X.allFinite())
            return false;
    }
    for (Eigen::Index r = 0; r < nu; ++r)
        out.row(freeVerts[size_t(r)]) = X.row(r);
    W.swap(out);
    return true;
}

} // namespace geom
