#pragma once
// Cleaning operations on a VcgMesh: duplicate vertices and faces, degenerate
// faces, unreferenced vertices, non-manifold edges.
//
// Elements are removed by setting their deleted flag (indices stay stable);
// VcgMesh::compact() or the scene bridge drops them afterwards. Every function
// returns the number of elements it deleted or counted and runs in near-linear
// time (hashing or bucketing, no pairwise comparison).
//
// Where several elements are equal, the one with the lowest index survives, so
// results never depend on sort stability or thread timing.

#include "geometry/VcgMesh.h"

namespace geom {
namespace Clean {

// Merges live vertices whose positions are exactly equal (no tolerance; -0 and
// +0 are equal, a NaN coordinate never matches). The lowest-index vertex of each
// group survives, the others are deleted and every live face is redirected to
// the survivor. With removeDegenerateFlag, faces that then have a repeated
// vertex are deleted as well (RemoveDegenerateFace); they are not counted.
// Returns the number of vertices deleted. Normals and other vertex data of the
// survivor are kept as they were.
// Throws std::out_of_range when a live face references a vertex index outside
// the vertex container (nothing is changed then).
int RemoveDuplicateVertex(VcgMesh &m, bool removeDegenerateFlag = true);

// Deletes live faces that use one vertex twice. Returns the number deleted.
int RemoveDegenerateFace(VcgMesh &m);

// Of each set of live faces with the same three vertex indices, in any order
// or winding, keeps the lowest-index face and deletes the others. Returns the
// number of faces deleted.
int RemoveDuplicateFace(VcgMesh &m);

// Deletes live vertices that no live face references. Returns the number deleted.
int RemoveUnreferencedVertex(VcgMesh &m);

// Number of non-manifold edges: edges whose adjacency ring holds more than two
// face sides, each edge counted once. Builds the face-face adjacency first when
// the component is not enabled; otherwise it must be current.
int CountNonManifoldEdgeFF(VcgMesh &m);

// Deletes faces on non-manifold edges until every edge is manifold and returns
// the number deleted. Candidates are all faces touching a non-manifold edge,
// visited from the smallest area to the largest (equal areas by index); a
// candidate is deleted only if it still touches a non-manifold edge at its turn,
// and is unlinked from the adjacency rings first, so the adjacency stays valid.
// Builds the face-face adjacency first when the component is not enabled.
int RemoveNonManifoldFace(VcgMesh &m);

} // namespace Clean
} // namespace geom
