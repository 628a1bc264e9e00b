#pragma once
// Face-face adjacency of a VcgMesh and the edge queries built on it.
//
// Side (f, e) is edge e of face f, from V[e] to V[(e + 1) % 3]. All sides that join
// the same two vertices (in either direction) form one ring through
// VcgMesh::ffAdj / ffEdge: a single side points at itself (a border), two sides
// point at each other (a manifold edge), three or more form a cycle (a
// non-manifold edge). Rings are built in ascending side order (face index, then
// edge index), so every algorithm that walks them is deterministic.

#include "geometry/VcgMesh.h"

namespace geom {
namespace UpdateTopology {

// Enables the face-face adjacency component of `m` and rebuilds it from the live
// faces. Deleted faces point at themselves on every edge. Runs in O(F + V): the
// sides are bucketed by their smaller vertex (counting sort) and only the few
// sides of each bucket are ordered.
// Throws std::out_of_range when a live face references a vertex index outside
// the vertex container; the mesh is then left without valid adjacency.
void FaceFace(VcgMesh &m);

} // namespace UpdateTopology

namespace face {

// Border edge: the side points at itself (no other face is across it).
inline bool IsBorder(const VcgMesh &m, int f, int e)
{
    return m.ffAdj[size_t(f)][size_t(e)] == f;
}

// Manifold edge: a border, or the face across it points straight back at this
// face (rings of one or two sides). Faces are compared, not sides, as the
// adjacency walk of the mesh operations has always done.
inline bool IsManifold(const VcgMesh &m, int f, int e)
{
    const int g = m.ffAdj[size_t(f)][size_t(e)];
    if (g == f)
        return true;
    const int gi = m.ffEdge[size_t(f)][size_t(e)];
    return m.ffAdj[size_t(g)][size_t(gi)] == f;
}

} // namespace face
} // namespace geom
