#pragma once
// Triangle-triangle intersection test between two meshes (exact predicates).

#include <Eigen/Core>

namespace geom {

// True when some face of A and some face of B intersect or touch (a shared point
// counts). The search stops at the first hit. Faces whose corners are collinear
// (zero area) take no part. Meshes without faces never intersect.
// Throws std::invalid_argument when a face matrix holds an index outside its
// vertex matrix or a vertex coordinate is not finite; exceptions of the geometry
// kernel are passed on.
bool meshesIntersect(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
                     const Eigen::MatrixXi &FB);

} // namespace geom
