#pragma once
// VcgMesh: the program's indexed triangle mesh for geometry work.
//
// Vertices and faces live in flat containers and are deleted by flag, so indices
// stay stable while an algorithm runs; compact() drops the deleted elements.
// Optional components (per-face normals, face-face adjacency) are enabled on
// demand by the algorithms that need them. A per-vertex temporary attribute
// (`tempIndex`) is available for index maps.
//
// No Qt here: the scene layer converts (see scene/VcgBridge.h).

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace geom {

struct Point3f
{
    float x = 0.f, y = 0.f, z = 0.f;

    Point3f() = default;
    Point3f(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    float &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    Point3f operator+(const Point3f &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3f operator-(const Point3f &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3f operator*(float s) const { return {x * s, y * s, z * s}; }
    Point3f operator/(float s) const { return {x / s, y / s, z / s}; }
    Point3f operator-() const { return {-x, -y, -z}; }
    Point3f &operator+=(const Point3f &o) { x += o.x; y += o.y; z += o.z; return *this; }
    Point3f &operator-=(const Point3f &o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Point3f &operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    bool operator==(const Point3f &o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Point3f &o) const { return !(*this == o); }
    // Lexicographic order (x, then y, then z), as used for sorting positions.
    bool operator<(const Point3f &o) const
    {
        if (x != o.x) return x < o.x;
        if (y != o.y) return y < o.y;
        return z < o.z;
    }

    float dot(const Point3f &o) const { return x * o.x + y * o.y + z * o.z; }
    Point3f cross(const Point3f &o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    float squaredNorm() const { return x * x + y * y + z * z; }
    float norm() const { return std::sqrt(squaredNorm()); }
    // Unit vector; a zero (or non-finite) vector stays zero instead of becoming NaN.
    Point3f normalized() const
    {
        const float n = norm();
        if (!(n > 0.f) || !std::isfinite(n))
            return {0.f, 0.f, 0.f};
        return {x / n, y / n, z / n};
    }
};

} // namespace geom

struct VcgVertex
{
    geom::Point3f P;   // position
    geom::Point3f N;   // normal (always present)
    bool deleted = false;

    bool IsD() const { return deleted; }
};

struct VcgFace
{
    std::array<int, 3> V{{-1, -1, -1}}; // vertex indices into VcgMesh::vert
    bool deleted = false;

    bool IsD() const { return deleted; }
};

class VcgMesh
{
public:
    std::vector<VcgVertex> vert;  // vertex container, deleted elements included
    std::vector<VcgFace> face;    // face container, deleted elements included
    int vn = 0;                   // live (not deleted) vertices
    int fn = 0;                   // live (not deleted) faces

    // Optional per-face normal, parallel to `face` while enabled.
    std::vector<geom::Point3f> faceNormal;
    // Optional face-face adjacency, parallel to `face` while enabled. For face f and
    // edge i (from V[i] to V[(i+1)%3]): ffAdj[f][i] is the face across that edge and
    // ffEdge[f][i] the index of the shared edge in it. A border edge points at its own
    // face and edge (ffAdj[f][i] == f, ffEdge[f][i] == i). On a non-manifold edge the
    // faces sharing it form a cycle through ffAdj.
    std::vector<std::array<int, 3>> ffAdj;
    std::vector<std::array<signed char, 3>> ffEdge;
    // Per-vertex temporary attribute for index maps; sized on demand by the user.
    std::vector<int> tempIndex;

    bool hasFaceNormals() const { return m_faceNormals; }
    void enableFaceNormals()
    {
        m_faceNormals = true;
        faceNormal.resize(face.size());
    }
    void disableFaceNormals()
    {
        m_faceNormals = false;
        faceNormal.clear();
        faceNormal.shrink_to_fit();
    }

    bool hasFFAdjacency() const { return m_ffAdjacency; }
    void enableFFAdjacency()
    {
        m_ffAdjacency = true;
        ffAdj.resize(face.size(), {{-1, -1, -1}});
        ffEdge.resize(face.size(), {{-1, -1, -1}});
    }
    void disableFFAdjacency()
    {
        m_ffAdjacency = false;
        ffAdj.clear();
        ffAdj.shrink_to_fit();
        ffEdge.clear();
        ffEdge.shrink_to_fit();
    }

    // Appends n default vertices; returns the index of the first.
    int addVertices(int n)
    {
        const int first = int(vert.size());
        vert.resize(vert.size() + size_t(n));
        vn += n;
        return first;
    }
    int addVertex(const geom::Point3f &p)
    {
        const int i = addVertices(1);
        vert[size_t(i)].P = p;
        return i;
    }

    // Appends n faces (vertex indices -1); returns the index of the first.
    int addFaces(int n)
    {
        const int first = int(face.size());
        face.resize(face.size() + size_t(n));
        if (m_faceNormals)
            faceNormal.resize(face.size());
        if (m_ffAdjacency) {
            ffAdj.resize(face.size(), {{-1, -1, -1}});
            ffEdge.resize(face.size(), {{-1, -1, -1}});
        }
        fn += n;
        return first;
    }
    int addFace(int a, int b, int c)
    {
        const int i = addFaces(1);
        face[size_t(i)].V = {{a, b, c}};
        return i;
    }

    void deleteVertex(int i)
    {
        if (!vert[size_t(i)].deleted) {
            vert[size_t(i)].deleted = true;
            --vn;
        }
    }
    void deleteFace(int i)
    {
        if (!face[size_t(i)].deleted) {
            face[size_t(i)].deleted = true;
            --fn;
        }
    }

    // Removes deleted elements, keeping the order of the live ones and remapping
    // face indices. Face-face adjacency is dropped (it would be stale).
    void compact()
    {
        std::vector<int> remap(vert.size(), -1);
        size_t nv = 0;
        for (size_t i = 0; i < vert.size(); ++i) {
            if (vert[i].deleted)
                continue;
            remap[i] = int(nv);
            if (nv != i)
                vert[nv] = vert[i];
            ++nv;
        }
        vert.resize(nv);
        size_t nf = 0;
        for (size_t i = 0; i < face.size(); ++i) {
            if (face[i].deleted)
                continue;
            VcgFace f = face[i];
            for (int &v : f.V)
                v = (v >= 0 && size_t(v) < remap.size()) ? remap[size_t(v)] : -1;
            face[nf] = f;
            if (m_faceNormals)
                faceNormal[nf] = faceNormal[i];
            ++nf;
        }
        face.resize(nf);
        if (m_faceNormals)
            faceNormal.resize(nf);
        if (m_ffAdjacency)
            disableFFAdjacency();
        vn = int(nv);
        fn = int(nf);
    }

    void clear()
    {
        vert.clear();
        face.clear();
        faceNormal.clear();
        ffAdj.clear();
        ffEdge.clear();
        tempIndex.clear();
        vn = fn = 0;
    }

private:
    bool m_faceNormals = false;
    bool m_ffAdjacency = false;
};
