#pragma once
// Harmonic and biharmonic fairing of a triangle mesh with fixed vertices.

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace geom {

// Cotangent Laplacian, positive semi-definite form: L(i, j) = -(cot a + cot b) / 2
// for the two angles opposite edge ij, L(i, i) = -sum of row i. Angles of faces
// with (near) zero area contribute nothing, so degenerate faces give no inf/NaN.
Eigen::SparseMatrix<double> cotangentLaplacian(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F);

// Diagonal Voronoi mass matrix (mixed Voronoi areas: a non-obtuse face gives each
// corner its Voronoi share; an obtuse face gives its obtuse corner half its area
// and the others a quarter each).
Eigen::SparseMatrix<double> voronoiMassMatrix(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F);

// Minimises the k-harmonic energy x' Q x with Q = L (M^-1 L)^(k-1) (k = 1:
// harmonic, k = 2: biharmonic) for each coordinate, with the vertices listed in b
// held at the rows of bc. W receives every vertex position: the rows of b equal
// bc, the others are the solution. Returns false (W untouched) when the inputs do
// not fit together (invalid indices, bc not |b| x 3, k not 1 or 2), when b is
// empty (nothing anchors the solution), when the sparse solve fails or when the
// solution is not finite. Vertices that are neither listed in b nor used by a face
// keep their input positions. Cost: one sparse factorisation of the size of the
// free vertices.
bool harmonicFairing(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F, const Eigen::VectorXi &b,
                     const Eigen::MatrixXd &bc, int k, Eigen::MatrixXd &W);

} // namespace geom
