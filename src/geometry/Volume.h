#pragma once
// Volume measures of closed triangle meshes.

#include "geometry/VcgMesh.h"

#include <vector>

namespace geom {

// Polyhedral volume integral of the live faces (the mass for unit density, as
// an inertia computation gives it): the sum of the signed volumes of the
// tetrahedra (origin, a, b, c). Positive for outward-facing closed meshes.
// Degenerate or invalid faces add 0; the result is never NaN for finite input.
double inertiaVolume(const VcgMesh &m);

// Signed volume of tetrahedron (a, b, c, d): -(a - d) . ((b - d) x (c - d)) / 6.
double signedTetVolume(const double *a, const double *b, const double *c, const double *d);

// Sum of the signed volumes of the tetrahedra formed by every face and the
// point `apex` (row-major xyz doubles, faces as index triples).
double signedTetrahedraVolume(const std::vector<double> &V, const std::vector<int> &F, const double apex[3]);

} // namespace geom
