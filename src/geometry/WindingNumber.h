#pragma once
// Whether a triangle mesh bounds a solid in the winding-number sense.

#include <Eigen/Core>

namespace geom {

// True when every undirected edge is used equally often in both directions, so the
// generalised winding number is constant on each side of the surface (a closed,
// consistently oriented mesh). A mesh without faces passes; invalid (negative)
// indices fail. Linear in the face count.
bool isPiecewiseConstantWindingNumber(const Eigen::MatrixXi &F);

} // namespace geom
