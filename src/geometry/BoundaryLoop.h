#pragma once
// Boundary loops of a triangle mesh given as a face matrix.
//
// A boundary edge is an undirected edge used by exactly one face. Loops follow
// the boundary edges in the direction the faces give them (face edge a -> b puts b
// after a), so a fan (b[j + 1], b[j], c) over a loop is oriented like the mesh.

#include <Eigen/Core>

#include <vector>

namespace geom {

// Every boundary loop as an ordered vertex list. Loops are found in vertex order:
// each starts at the lowest boundary vertex not yet on a loop and follows, at each
// vertex, its first outgoing boundary edge (lowest face first) whose end is not yet
// on a loop; it ends where no such edge is left (back at its start on a manifold
// boundary). Each vertex lies on at most one loop, so where boundary edges do not
// close up (inconsistent orientation) the chain found so far is one loop. Linear
// in the face count. Invalid face indices give no loops.
std::vector<std::vector<int>> boundaryLoops(const Eigen::MatrixXi &F);

// The longest boundary loop; among loops of equal length the first found. Empty
// for a closed mesh or a mesh without faces.
std::vector<int> longestBoundaryLoop(const Eigen::MatrixXi &F);

} // namespace geom
