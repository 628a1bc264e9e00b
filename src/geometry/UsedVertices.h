#pragma once
// Vertices that no face uses: exported models often carry them (glTF keeps its
// vertex lists as written), while some algorithms take every vertex to lie on
// the surface.

#include <Eigen/Core>

#include <vector>

namespace geom {

// The index of every vertex once the vertices that no face of F uses are
// dropped, the others keeping their order; -1 for a dropped vertex. `kept`
// receives the number of vertices kept. Precondition:
// faceIndicesValid(F, vertexCount). Linear in the vertex and face counts.
std::vector<int> usedVertexIndex(const Eigen::MatrixXi &F, Eigen::Index vertexCount, int &kept);

// Drops the vertices that no face uses and renumbers F to match; the others keep
// their order. Precondition: faceIndicesValid(F, V.rows()).
void dropUnusedVertices(Eigen::MatrixXd &V, Eigen::MatrixXi &F);

} // namespace geom
