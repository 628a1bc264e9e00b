#pragma once
// The benchmarks' input meshes: deterministic, dependency-free builders of the
// shapes the mesh benchmarks run on, and writers that put them into files so that
// other tools can be measured on exactly the same input.
//
// - noisySphere: a geodesic icosphere, welded, with a smooth bump and per-vertex
//   radial noise (a closed scanned-looking surface);
// - unwelded: any mesh with every triangle on three vertices of its own (the
//   "triangle soup" a vertex-joining step starts from);
// - noisyGrid: an open height field, welded, with noise (open borders);
// - steppedGrid: the import benchmark's and the reader tests' integer grid with
//   stepped heights (and, when asked, normals), written as PLY and OBJ.
//
// The noise is a fixed hash of the vertex, not a random generator, so the same
// request gives the same bytes on every machine and every run. Changing anything
// here changes every benchmark's input: figures before and after such a change
// cannot be compared.

#include <cstddef>
#include <string>
#include <vector>

namespace meshgen {

struct FlatMesh
{
    std::vector<float> positions; // x, y, z per vertex
    std::vector<int> indices;     // three per triangle
    std::vector<float> normals;   // x, y, z per vertex, or none
    size_t vertexCount() const { return positions.size() / 3; }
    size_t triangleCount() const { return indices.size() / 3; }
};

// The 12 corners (unit length) and 20 faces, wound outward, of the icosahedron the
// spheres are built on.
void icosahedron(double (&corners)[12][3], int (&faces)[20][3]);

// Geodesic icosphere of frequency n = round(sqrt(approxTriangles / 20)), clamped to
// 1..65535: 20 n^2 triangles, 10 n^2 + 2 vertices, outward faces. Radius 1 plus a
// bump of 0.05 and radial noise of a quarter edge length.
FlatMesh noisySphere(size_t approxTriangles);

// Every triangle of `mesh` with three vertices of its own, in face order; positions
// are bit-identical where `mesh` shares a vertex.
FlatMesh unwelded(const FlatMesh &mesh);

// Height field over [0, 1] x [0, h/w] of w x h cells, two triangles each (2 w h,
// about `approxTriangles`), welded, open borders; heights a smooth wave of 0.05 plus
// noise of 0.3 cell.
FlatMesh noisyGrid(size_t approxTriangles);

// n x n unit cells over [0, n] x [0, n]: vertex (x, y) in rows of n + 1 at height
// ((7 x + 13 y) mod 5) / 10, each cell two triangles (a, b, c), (a, c, d) wound
// counter-clockwise from its lower-left corner a. With `normals`, vertex (x, y) has
// the normal (0, (x mod 3) - 1, 1), not of unit length on purpose: a reader must
// carry what the file says.
FlatMesh steppedGrid(int n, bool normals = false);

// Binary little-endian PLY: "float x, y, z" (and "nx, ny, nz" when the mesh has
// normals) per vertex, "list uchar int" per face. False when the file cannot be
// written.
bool writePly(const FlatMesh &mesh, const std::string &path);

// What an OBJ file holds besides the positions and faces.
struct ObjLayout
{
    std::string head = "# Orvantile benchmark input\no mesh0\n"; // before the first vertex
    // Each pair of triangles (a, b, c), (a, c, d), as the grids' cells are, as one
    // face "a b c d"; the mesh must hold whole pairs.
    bool quads = false;
    std::string tail; // after the last face
};
// Wavefront OBJ, positions with 7 significant digits, normals left out.
bool writeObj(const FlatMesh &mesh, const std::string &path, const ObjLayout &layout = ObjLayout());

} // namespace meshgen
