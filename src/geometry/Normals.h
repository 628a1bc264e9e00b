#pragma once
// Normal computations on VcgMesh, named after the vcglib update functions the
// mesh operations are described with. Deleted faces and vertices are skipped.
// A degenerate face (zero area, zero-length edge) gets the zero normal and adds
// nothing to its vertices; no function here ever writes a NaN.
//
// Functions that read or write face normals do nothing to faces while the
// mesh's per-face normal component is disabled.

#include "geometry/VcgMesh.h"

#include <vector>

namespace geom {
namespace UpdateNormal {

// Face normal = normalised cross product of its edges.
void PerFace(VcgMesh &m);
// Zeroes the normals of vertices referenced by a live face; with
// clearAllVertNormal every live vertex is zeroed.
void PerVertexClear(VcgMesh &m, bool clearAllVertNormal = false);
// PerFace, then each vertex normal = normalised sum of the unnormalised cross
// products of the faces using it (larger faces weigh more).
void PerVertexNormalizedPerFace(VcgMesh &m);
// Face normal = normalised sum of its three vertex normals.
void PerFaceFromVertex(VcgMesh &m);
void NormalizePerFace(VcgMesh &m);
// Every live vertex normal = sum of the current normals of the faces using it.
void PerVertexFromCurrentFaceNormal(VcgMesh &m);
void NormalizePerVertex(VcgMesh &m);

} // namespace UpdateNormal

// Flat-array normals (row-major xyz doubles, faces as index triples).
// Per-face unit normals; a degenerate face gets (0, 0, 0).
void perFaceNormals(const std::vector<double> &V, const std::vector<int> &F, std::vector<double> &N);
// Per-vertex unit normals: sum of the face normals weighted by the face's
// interior angle at the vertex. A vertex used by no (non-degenerate) face gets
// (0, 0, 0).
void perVertexNormalsAngleWeighted(const std::vector<double> &V, const std::vector<int> &F,
                                   const std::vector<double> &faceN, std::vector<double> &N);

} // namespace geom
