#pragma once
// Midpoint subdivision of a triangle mesh.

#include <Eigen/Core>

#include <cstdint>

namespace geom {

// Faces that `levels` rounds of subdivision make of `faces` (each round
// multiplies them by 4), held at the largest std::int64_t instead of overflowing.
std::int64_t refinedFaceCount(std::int64_t faces, unsigned int levels);

// Applies `levels` rounds of midpoint subdivision to V, F in place. Each round
// keeps every vertex at its index, appends one vertex at the midpoint of each
// undirected edge (in edge order: smaller vertex, then larger vertex) and splits
// face (a, b, c) with midpoints ab, bc, ca into the four faces
// (a, ab, ca), (b, bc, ab), (ab, bc, ca), (bc, c, ca), in face order.
// A boundary edge gets its midpoint on the boundary, so a loop's vertices keep
// their indices and each of its edges gains the same midpoints on any mesh that
// shares it. Returns false and leaves V, F unchanged when F holds invalid indices
// or the result would exceed maxFaces faces (each round multiplies them by 4).
bool upsample(Eigen::MatrixXd &V, Eigen::MatrixXi &F, unsigned int levels,
              std::int64_t maxFaces = std::int64_t(1) << 26);

} // namespace geom
