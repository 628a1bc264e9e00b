#pragma once
// Conversion between the scene's mesh record and the geometry layer's VcgMesh.
// Callers build a fresh VcgMesh, convert, run an algorithm and, when it changed
// the geometry, convert back into the same record.

#include "geometry/VcgMesh.h"
#include "scene/SceneRecords.h"

// Adds the mesh's vertices and triangles to `m` (which should be empty).
// Normals travel per vertex when normalCount == vertexCount and per face (the
// optional face-normal component is enabled) when normalCount == faceCount.
// A face uses its first three indices; a face with fewer than three indices or
// an index outside the vertex list is not added (so a damaged record cannot
// make the geometry layer read out of bounds).
void toVcgMesh(const TVK_SCENE::Mesh &mesh, VcgMesh &m);

// Replaces the record's vertices, faces and normals (and their counts) by the
// live elements of `m`: per-face normals while its face-normal component is
// enabled, else per-vertex normals. Everything else in the record is kept.
void fromVcgMesh(const VcgMesh &m, TVK_SCENE::Mesh &mesh);

namespace TVK_SCENE {
using ::fromVcgMesh;
using ::toVcgMesh;
}
