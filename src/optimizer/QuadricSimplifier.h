#pragma once
// Quadric edge-collapse simplifier (level of detail).
//
// Every vertex carries the summed squared-distance quadric of the planes of its
// faces; collapsing an edge moves the surviving vertex to the point of least summed
// error. Edges are collapsed in iterations under a rising error threshold until the
// triangle count reaches the target.
//
// The simplifier works on three process-wide lists (vertices, triangles, references)
// that a caller fills before simplify_mesh and reads afterwards. Only one
// simplification may run in the process at a time: hold simplifierMutex() from
// filling the lists until the result has been read (simplify_mesh also takes it, so a
// second thread waits instead of corrupting the lists). decimateMesh() does all of
// that for one scene mesh.
//
// The core below the scene functions is plain C++ on flat arrays (no Qt).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

class QString;
namespace TVK_SCENE {
struct Mesh;
}

namespace QuadricSimplifier {

struct Vec3d
{
    double x = 0.0, y = 0.0, z = 0.0;
};

// Symmetric 4x4 matrix stored as its upper triangle:
//   m0 m1 m2 m3 / m1 m4 m5 m6 / m2 m5 m7 m8 / m3 m6 m8 m9
struct Quadric
{
    double m[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    double &operator[](int i) { return m[i]; }
    double operator[](int i) const { return m[i]; }

    // Quadric of the plane a*x + b*y + c*z + d = 0.
    static Quadric plane(double a, double b, double c, double d)
    {
        Quadric q;
        q.m[0] = a * a; q.m[1] = a * b; q.m[2] = a * c; q.m[3] = a * d;
        q.m[4] = b * b; q.m[5] = b * c; q.m[6] = b * d;
        q.m[7] = c * c; q.m[8] = c * d;
        q.m[9] = d * d;
        return q;
    }
    Quadric operator+(const Quadric &o) const
    {
        Quadric r;
        for (int i = 0; i < 10; ++i)
            r.m[i] = m[i] + o.m[i];
        return r;
    }
    // Determinant of the 3x3 matrix made of the given elements (row by row).
    double det(int a11, int a12, int a13, int a21, int a22, int a23, int a31, int a32, int a33) const
    {
        return m[a11] * m[a22] * m[a33] + m[a13] * m[a21] * m[a32] + m[a12] * m[a23] * m[a31]
             - m[a13] * m[a22] * m[a31] - m[a11] * m[a23] * m[a32] - m[a12] * m[a21] * m[a33];
    }
};

// Error of the point (x, y, z) under q.
inline double vertexError(const Quadric &q, double x, double y, double z)
{
    const double *m = q.m;
    return m[0] * x * x + 2 * m[1] * x * y + 2 * m[2] * x * z + 2 * m[3] * x + m[4] * y * y
         + 2 * m[5] * y * z + 2 * m[6] * y + m[7] * z * z + 2 * m[8] * z + m[9];
}

struct QuadricVertex
{
    Vec3d position;
    int firstRef = 0;   // first entry in the reference list
    int refCount = 0;   // entries there (triangles using the vertex); scratch mark in compact_mesh
    Quadric quadric;
    int border = 0;     // 1 on an open border
};

// The error as a float no larger than it: every "not below the threshold" read from
// it holds for the error itself, and a NaN stays a NaN.
inline float errorLowerBound(double e)
{
    float f = float(e);
    if (double(f) > e) {
        // One float down (nextafter toward -inf, without the library call): f is
        // not a NaN and not -inf here; -0 steps to the least negative float.
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        bits = (bits & 0x80000000u) ? bits + 1 : (bits == 0 ? 0x80000001u : bits - 1);
        std::memcpy(&f, &bits, sizeof f);
    }
    return f;
}

// The edge errors of a triangle, edges (0,1), (1,2), (2,0), each kept as a float no
// larger than it (errorLowerBound); index 3 reads the least of them. Stored this
// way they cost a third of three doubles and a fourth; the simplifier decides on
// exact errors, computing an edge's again (from the unchanged state it was
// computed from) where its bound falls below the threshold. Writing index 3 has
// no effect: it is always the least of the other three.
struct EdgeErrors
{
    float edge[3] = {0, 0, 0};

    float least() const { return std::min(edge[0], std::min(edge[1], edge[2])); }

    class Ref
    {
    public:
        Ref(EdgeErrors &owner, int index) : m_owner(owner), m_index(index) {}
        Ref(const Ref &) = default;
        operator double() const { return m_index < 3 ? m_owner.edge[m_index] : m_owner.least(); }
        Ref &operator=(double value)
        {
            if (m_index < 3)
                m_owner.edge[m_index] = errorLowerBound(value);
            return *this;
        }
        Ref &operator=(const Ref &other) { return *this = double(other); }

    private:
        EdgeErrors &m_owner;
        int m_index;
    };
    Ref operator[](int j) { return Ref(*this, j); }
    double operator[](int j) const { return j < 3 ? edge[j] : least(); }
};

struct QuadricTriangle
{
    int corners[3] = {0, 0, 0};
    unsigned char deleted = 0;
    unsigned char dirty = 0;         // changed in the current iteration
    unsigned char firstErrors = 0;   // bit j: edge j's error is still the one of the first
                                     // build, made before the borders were known
    EdgeErrors errors;
    Vec3d normal;                    // unit normal from the first quadric build; zero when degenerate
};

// One entry per corner of every triangle, so packed: five bytes instead of eight.
struct __attribute__((packed)) TriangleRef
{
    int triangle = 0;
    unsigned char corner = 0;        // 0..2

    TriangleRef() = default;
    TriangleRef(int triangleIndex, int cornerIndex) : triangle(triangleIndex), corner((unsigned char)cornerIndex) {}
};

// The process-wide working lists.
extern std::vector<QuadricVertex> vertices;
extern std::vector<QuadricTriangle> triangles;
extern std::vector<TriangleRef> references;

// Serialises every use of the lists. Recursive, so a caller that holds it while
// filling and reading the lists may call simplify_mesh.
std::recursive_mutex &simplifierMutex();

// Simplifies the listed triangles in place until at most targetCount remain or 100
// iterations have run. Afterwards the lists hold only live triangles and the vertices
// they use, re-indexed in their old order. With verbose, iterations 0, 5, 10, ...
// print "iteration %d - triangles %d threshold %g\n" to standard output.
// Preconditions: every corner indexes the vertex list; fewer than INT_MAX / 6 triangles.
void simplify_mesh(int targetCount, double aggressiveness = 7.0, bool verbose = false);

// Every 5th iteration: drops deleted triangles (iteration > 0), builds quadrics, normals
// and edge errors (iteration 0 only), rebuilds the references, finds borders (iteration 0).
void update_mesh(int iteration);

// Keeps live triangles and the vertices they use, renumbered in their old order.
void compact_mesh();

// Error of collapsing (i0, i1) and the point p the survivor moves to. Never yields a
// non-finite point for finite input: a singular or ill-conditioned quadric falls back
// to the best of the two end points and the midpoint.
double edgeError(int i0, int i1, Vec3d &p);

// Empties the lists and gives their memory back. decimateMesh keeps the room of a
// small mesh's lists for the next mesh; a caller that decimates a run of meshes
// calls this once the run is over, so nothing of it stays allocated afterwards.
// Takes simplifierMutex().
void releaseWorkingMemory();

// ---------------------------------------------------------------------------------
// Scene side.

// The per-mesh decimation step of the level-of-detail operation. Reduces `mesh` to
// about half of its faces:
//  - logs "START LOD FOR MESH: <id> V: <vertexCount> F: <faceCount>";
//  - fewer than 3 vertices or faces: leaves the mesh unchanged (true);
//  - target (face list size * 0.5, truncated) below 4: logs "Object will not survive
//    such extreme decimation." and leaves the mesh unchanged (true);
//  - otherwise loads the mesh into the lists, runs simplify_mesh(target, 7.0, true),
//    replaces vertices and faces (three indices each, only live ones, used vertices
//    only) and their counts, regenerates the normals (one per vertex), keeps the
//    uvs, tangents and bitangents of the kept vertices (a list that did not hold
//    one entry per vertex is cleared and its count set to 0), empties the lists and logs
//    "LOD FOR MESH: <id> V: <vertexCount> F: <faceCount>" (true).
// A face with fewer than three indices or an index outside the vertex list leaves the
// mesh unchanged, appends a message to `error` and returns false.
// Holds simplifierMutex() for the whole step; safe to call from any thread.
bool decimateMesh(TVK_SCENE::Mesh &mesh, QString &error);

} // namespace QuadricSimplifier
