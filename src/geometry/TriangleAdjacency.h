#pragma once
// Face-face adjacency of a triangle face matrix.

#include <Eigen/Core>

namespace geom {

// TT(f, i) is the face across edge i of face f (edge i runs from F(f, i) to
// F(f, (i + 1) % 3)), -1 on a boundary edge; TTi(f, i) is the index of that edge
// in the neighbour. Edges shared by more than two faces (non-manifold) get -1 on
// every side. Linear in the face count. Returns false (and empty matrices) when F
// holds an index below 0 or at or above vertexCount.
bool triangleTriangleAdjacency(const Eigen::MatrixXi &F, Eigen::Index vertexCount, Eigen::MatrixXi &TT,
                               Eigen::MatrixXi &TTi);

} // namespace geom
