#pragma once
// Boolean union of two closed triangle meshes (exact corefinement).

#include <Eigen/Core>

namespace geom {

// V, F = the surface of the union of the solids bounded by A and B. Both inputs
// must be closed, consistently oriented outward, free of self-intersections and of
// zero-area faces; vertices that no face uses are ignored. Positions are computed
// exactly and rounded to double at the end.
// Returns false (V, F untouched) when an input does not meet these conditions or
// the union cannot be computed. Never throws.
bool meshUnion(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
               const Eigen::MatrixXi &FB, Eigen::MatrixXd &V, Eigen::MatrixXi &F);

} // namespace geom
