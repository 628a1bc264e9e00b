#pragma once
// Vertex welding and vertex normals on plain arrays, for the hot paths that work
// on a scene mesh's own lists instead of converting it into a VcgMesh.
//
// Both give exactly what the VcgMesh operations give on the same mesh
// (Clean::RemoveDuplicateVertex, UpdateNormal::PerVertexNormalizedPerFace), and
// split large meshes over the cores in a way that keeps every result independent
// of the thread count: equal positions are grouped per hash partition and visited
// in index order, and every vertex's normal is summed in face order.

#include "geometry/VcgMesh.h"

#include <cmath>
#include <cstddef>

namespace geom {

// first[i] = the lowest index j with positions[j] == positions[i] (exact float
// comparison: -0 equals +0; a position with a NaN coordinate equals nothing and is
// its own). Returns the number of positions with first[i] != i.
size_t firstEqualPositions(const Point3f *positions, size_t count, int *first);

// The unnormalised cross product (p1 - p0) x (p2 - p0) of a face, or zero when it
// is not finite: what a face adds to the normals of its corners.
inline Point3f faceCross(const Point3f *positions, int a, int b, int c)
{
    const Point3f &p0 = positions[a];
    const Point3f n = (positions[b] - p0).cross(positions[c] - p0);
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
        return {};
    return n;
}

// Vertex normals of a triangle list: each vertex's normal is the normalised sum,
// in face order, of the unnormalised cross products (p1 - p0) x (p2 - p0) of the
// faces that use it; a face whose cross product is not finite, or whose skip flag
// is set, adds nothing; a vertex no face uses gets (0, 0, 0). Every corner must
// index [0, vertexCount). `skip` may be null.
void vertexNormalsFromFaces(const Point3f *positions, size_t vertexCount, const int *corners, size_t faceCount,
                            Point3f *normals, const unsigned char *skip = nullptr);

// The same for corners not checked yet: false when a corner lies outside
// [0, vertexCount), and `normals` then holds nothing of use. The check rides along
// the walk, so the faces are read no more often than for the normals alone.
bool vertexNormalsFromUncheckedFaces(const Point3f *positions, size_t vertexCount, const int *corners,
                                     size_t faceCount, Point3f *normals);

// Vertex normals weighted by the corner angles, computed in double precision as
// perFaceNormals followed by perVertexNormalsAngleWeighted (Normals.h) compute them
// from the same positions widened to double, then narrowed to float: a face with a
// corner outside [0, vertexCount) or a degenerate face adds nothing, every vertex
// sums its corners in face order, and a vertex without a usable corner gets
// (0, 0, 0). Large meshes are split over the cores with the same result.
void vertexNormalsAngleWeighted(const Point3f *positions, size_t vertexCount, const int *corners, size_t faceCount,
                                Point3f *normals);

} // namespace geom
