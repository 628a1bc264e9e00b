#pragma once
// Edge-collapse decimation of a triangle mesh.

#include <Eigen/Core>

#include <cstddef>
#include <functional>

namespace geom {

enum class DecimateResult {
    Done,            // at most maxFaces faces remain
    TargetNotReached, // no further collapse was allowed; U, G hold the valid mesh reached
    Refused          // the input is not edge-manifold or invalid; U, G untouched
};

// Removes vertices by edge collapses until at most maxFaces faces remain. A
// collapse moves one endpoint onto the other, which stays where it is, so every
// remaining vertex keeps its input position. The cheapest collapse goes first: the
// cost is the summed squared distance of the kept position to the planes of the
// faces around both endpoints (area-weighted), so vertices that add nothing to the
// shape (inside a flat stretch, on a straight edge) go before any that shape it.
// The first keepFirst vertices are removed only once no other collapse is left.
// Boundaries are handled by closing every boundary loop with a fan to a virtual
// vertex of its own that is never moved or removed (where openings touch in a
// corner, each stretch between such corners gets its own), and by planes upright
// on the boundary edges, so the outline stays where it was and stays a boundary. A collapse is made
// only when it keeps the surface a 2-manifold of the same topology (the two
// endpoints share exactly the two opposite vertices, and neither opposite vertex
// is left with fewer than three faces) and turns no face by more than about 78
// degrees or into a degenerate one.
// U, G receive the surviving faces in their original order and the vertices they
// use, renumbered in their original order. Refuses meshes with an edge of more than
// two faces. Cost O(m log m). `progress`, when given, is called now and then
// with the share of the faces to remove that are gone (0 to 1).
DecimateResult decimate(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F, std::size_t maxFaces,
                        Eigen::MatrixXd &U, Eigen::MatrixXi &G, std::size_t keepFirst = 0,
                        const std::function<void(double)> &progress = {});

} // namespace geom
