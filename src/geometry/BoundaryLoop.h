#pragma once
// Boundary loops of a triangle mesh given as a face matrix.
//
// A boundary edge is an undirected edge used by exactly one face. Loops follow
// the boundary edges in the direction the faces give them (face edge a -> b puts b
// after a), so a fan (b[j + 1], b[j], c) over a loop is oriented like the mesh.

#include <Eigen/Core>

#include <vector>

namespace geom {

// Every boundary loop as an ordered vertex list; each boundary edge lies on exactly
// one loop. At a vertex where several boundary edges meet (openings that touch in
// one corner), a loop continues along the boundary edge that closes the same fan
// of faces around that vertex, so the loop runs around the opening the way it
// looks on the surface and passes such a vertex more than once. Loops start at
// the lowest boundary vertex not yet done, with its lowest-face boundary edge.
// Where the faces around a vertex are not oriented alike, the first unused
// outgoing boundary edge is taken; a walk that finds none ends there and is one
// (open) loop too; `closed`, when given, receives per loop whether it came back to
// its start. Linear in the face count. Invalid face indices give no loops.
std::vector<std::vector<int>> boundaryLoops(const Eigen::MatrixXi &F, std::vector<char> *closed = nullptr);

// The longest boundary loop (most boundary edges); among loops of equal length the
// first found. Empty for a closed mesh or a mesh without faces.
std::vector<int> longestBoundaryLoop(const Eigen::MatrixXi &F);

// Cuts a loop that passes a vertex more than once into loops that pass each of
// their vertices once, in the same direction; together they use the loop's edges
// exactly once. A loop that passes every vertex once comes back unchanged.
std::vector<std::vector<int>> simpleLoops(const std::vector<int> &loop);

} // namespace geom
