#pragma once
// Face orientation on a VcgMesh: flipping the winding of every face, making the
// winding coherent across edges, and keeping vertex normals on the side the
// winding says is the front.

#include "geometry/VcgMesh.h"

#include <array>
#include <vector>

namespace geom {
namespace Clean {

// Reverses every live face by swapping its first two corners. When face-face
// adjacency is enabled it is relabelled to stay valid (edges 1 and 2 of every
// face trade places). Face normals are left as they were.
void FlipMesh(VcgMesh &m);

// Makes adjacent faces agree in winding across every manifold, non-border edge.
// Faces are visited in index order; each unvisited face seeds a depth-first walk
// (a stack, neighbours in edge order 0, 1, 2) and a neighbour whose shared edge
// runs the same way is flipped (SwapEdge with topology update) unless it was
// already visited. isOriented is false when any face had to be flipped or
// disagreed; isOrientable is false when a visited face disagreed (the walk then
// finishes the current component and stops). Builds the face-face adjacency
// first when the component is not enabled; otherwise it must be current.
void OrientCoherentlyMesh(VcgMesh &m, bool &isOriented, bool &isOrientable);

// Swaps corners z and (z + 1) % 3 of face f. With updateTopology and face-face
// adjacency enabled, the adjacency of the face's other two edges is exchanged
// and every ring that pointed at them is redirected, so it stays valid.
void SwapEdge(VcgMesh &m, int f, int z, bool updateTopology);

// True when the face across edge z of f (if any) runs that edge the other way.
bool CheckOrientation(const VcgMesh &m, int f, int z);

} // namespace Clean

namespace Orientation {

// Makes every live vertex normal face the same side as the winding of the live
// faces around it: g = sum of the unnormalised face normals (cross products) of
// the faces using the vertex. A zero or non-finite normal becomes g normalised;
// a normal pointing away from g (negative dot product) is negated; normals of
// vertices with g = 0 (unused, or used only by degenerate faces) are kept.
// Returns the number of vertex normals changed.
int AlignVertexNormalsToWinding(VcgMesh &m);

// Negates the normal of every live face whose corners are an odd permutation of
// its corners in `before` (the face's vertex triples taken before a flip or a
// reorientation), so face normals keep facing the way their faces now do. Does
// nothing while the face-normal component is disabled. Returns the number of
// faces found flipped.
int NegateNormalsOfFlippedFaces(VcgMesh &m, const std::vector<std::array<int, 3>> &before);

// The vertex triples of all faces, for NegateNormalsOfFlippedFaces.
std::vector<std::array<int, 3>> FaceCorners(const VcgMesh &m);

// Gives every live face whose normal is zero or not finite its geometric normal
// (normalised cross product of its edges; zero for a degenerate face). Does
// nothing while the face-normal component is disabled. Returns the number of
// face normals set.
int FillMissingFaceNormals(VcgMesh &m);

} // namespace Orientation
} // namespace geom
