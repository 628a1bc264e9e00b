#pragma once
// Edge-manifold test of a triangle face matrix.

#include <Eigen/Core>

namespace geom {

// True when no undirected edge is used by more than two faces. A mesh without
// faces is edge-manifold; invalid (negative) indices make it false. Linear.
bool isEdgeManifold(const Eigen::MatrixXi &F);

// Number of undirected edges used by more than two faces.
int countNonManifoldEdges(const Eigen::MatrixXi &F);

} // namespace geom
