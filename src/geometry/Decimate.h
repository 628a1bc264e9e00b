#pragma once
// Edge-collapse decimation of a triangle mesh.

#include <Eigen/Core>

#include <cstddef>

namespace geom {

enum class DecimateResult {
    Done,            // at most maxFaces faces remain
    TargetNotReached, // no further collapse was allowed; U, G hold the valid mesh reached
    Refused          // the input is not edge-manifold (boundary included) or invalid; U, G untouched
};

// Collapses the shortest edge first, placing the kept vertex at the edge midpoint,
// until at most maxFaces faces remain. Boundaries are handled by closing every
// boundary loop with a fan to one virtual vertex that never moves and whose edges
// are never collapsed, so boundary edges can shrink but the boundary stays a
// boundary. A collapse is made only when it keeps the surface a 2-manifold of the
// same topology (the two endpoints share exactly the two opposite vertices, and
// neither opposite vertex is left with fewer than three faces).
// U, G receive the surviving faces in their original order and the vertices they
// use, renumbered in their original order. Refuses meshes whose boundary-closed
// form has an edge of more than two faces (that includes two boundary loops meeting
// at one vertex). Cost O(m log m).
DecimateResult decimate(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F, std::size_t maxFaces,
                        Eigen::MatrixXd &U, Eigen::MatrixXi &G);

} // namespace geom
