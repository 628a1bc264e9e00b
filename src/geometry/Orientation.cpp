/*
 * Changes face winding and keeps adjacency and normals consistent with it. ffAdj[f][e] and
 * ffEdge[f][e] name the face and edge across edge e of f, and following them links the sides of
 * one edge into a ring. SwapEdge repairs those rings through ringPredecessor, and
 * OrientCoherentlyMesh walks each component through the adjacency, using CheckOrientation to test
 * each shared edge and SwapEdge to flip a neighbour. In Orientation, FaceCorners takes a snapshot
 * that NegateNormalsOfFlippedFaces compares against after a change, while FillMissingFaceNormals
 * and AlignVertexNormalsToWinding rebuild normals from the geometry.
 */
#include "geometry/Orientation.h"

#include "geometry/Topology.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace geom {
namespace Clean {

void FlipMesh(VcgMesh &m)
{
    // Read once, because the same answer decides the adjacency update for every face.
    const bool ff = m.hasFFAdjacency();
    for (size_t f = 0; f < m.face.size(); ++f) {
        VcgFace &fc = m.face[f];
        if (fc.deleted)
            continue;
        std::swap(fc.V[0], fc.V[1]);
        if (!ff)
            continue;
        // After the swap edge 1 is the old edge 2 and edge 2 the old edge 1, in
        // this face and (all faces being flipped) in every neighbour.
        std::swap(m.ffAdj[f][1], m.ffAdj[f][2]);
        std::swap(m.ffEdge[f][1], m.ffEdge[f][2]);
        // The two swaps above moved entries to new slots; this loop rewrites the values
        // themselves, turning 1 into 2 and 2 into 1 and keeping 0 or any other value.
        for (signed char &e : m.ffEdge[f])
            if (e == 1 || e == 2)
                e = static_cast<signed char>(3 - e);
    }
}

namespace {

// The side whose ring successor is (f, e).
std::pair<int, int> ringPredecessor(const VcgMesh &m, int f, int e)
{
    int cf = f, ce = e;
    // The limit exceeds the number of sides, so a ring that never returns to the start throws
    // instead of looping forever.
    const size_t limit = 3 * m.face.size() + 1;
    for (size_t steps = 0; steps < limit; ++steps) {
        const int nf = m.ffAdj[size_t(cf)][size_t(ce)];
        const int ne = m.ffEdge[size_t(cf)][size_t(ce)];
        // For a side that points at itself, the very first step matches and (f, e) is its own
        // predecessor.
        if (nf == f && ne == e)
            return {cf, ce};
        cf = nf;
        ce = ne;
    }
    throw std::logic_error("face-face adjacency ring is broken");
}

} // namespace

void SwapEdge(VcgMesh &m, int f, int z, bool updateTopology)
{
    VcgFace &fc = m.face[size_t(f)];
    // Swapping corners z and z1 keeps edge z's vertex pair, but edges z1 and z2 exchange pairs.
    // For z = 0, edge 1 becomes (V0, V2), which was edge 2.
    const int z1 = (z + 1) % 3, z2 = (z + 2) % 3;
    // Without topology update only the corners move, and any adjacency is left describing the old
    // labels.
    if (!(updateTopology && m.hasFFAdjacency())) {
        std::swap(fc.V[size_t(z)], fc.V[size_t(z1)]);
        return;
    }

    // Sides a = (f, z1) and b = (f, z2) trade labels: what followed a now follows
    // b and vice versa, and whoever pointed at a now points at b.
    const auto relabel = [f, z1, z2](std::pair<int, int> s) {
        if (s.first == f && s.second == z1)
            return std::make_pair(f, z2);
        if (s.first == f && s.second == z2)
            return std::make_pair(f, z1);
        return s;
    };
    const std::pair<int, int> a{f, z1}, b{f, z2};
    // Predecessors and successors are all read before any link, because the links overwrite them.
    const std::pair<int, int> pa = ringPredecessor(m, f, z1);
    const std::pair<int, int> pb = ringPredecessor(m, f, z2);
    const std::pair<int, int> na{m.ffAdj[size_t(f)][size_t(z1)], m.ffEdge[size_t(f)][size_t(z1)]};
    const std::pair<int, int> nb{m.ffAdj[size_t(f)][size_t(z2)], m.ffEdge[size_t(f)][size_t(z2)]};

    const auto link = [&m](std::pair<int, int> from, std::pair<int, int> to) {
        m.ffAdj[size_t(from.first)][size_t(from.second)] = to.first;
        m.ffEdge[size_t(from.first)][size_t(from.second)] = static_cast<signed char>(to.second);
    };
    // relabel is needed when a successor is a or b itself. For example, a self-looped a (na = a)
    // becomes a self-looped b.
    link(b, relabel(na));
    link(a, relabel(nb));
    // A predecessor that is a or b was already rewritten by the two links above.
    if (pa != a && pa != b)
        link(pa, b);
    if (pb != a && pb != b)
        link(pb, a);

    // The corners are swapped last, after every adjacency read.
    std::swap(fc.V[size_t(z)], fc.V[size_t(z1)]);
}

bool CheckOrientation(const VcgMesh &m, int f, int z)
{
    if (face::IsBorder(m, f, z))
        return true;
    const int g = m.ffAdj[size_t(f)][size_t(z)];
    const int gi = m.ffEdge[size_t(f)][size_t(z)];
    // Opposite winding means the neighbour's edge gi ends where f's edge z starts. If f runs 3 to
    // 7, the neighbour must run 7 to 3, so g.V[gi+1] = 3 = f.V[z].
    return m.face[size_t(f)].V[size_t(z)] == m.face[size_t(g)].V[size_t((gi + 1) % 3)];
}

void OrientCoherentlyMesh(VcgMesh &m, bool &isOriented, bool &isOrientable)
{
    // Adjacency is built only when disabled; an enabled but stale one is used as it is.
    if (!m.hasFFAdjacency())
        UpdateTopology::FaceFace(m);

    bool orientable = true;
    bool oriented = true;
    const size_t nf = m.face.size();
    std::vector<char> visited(nf, 0);
    std::vector<int> stack;

    for (size_t seed = 0; seed < nf; ++seed) {
        if (m.face[seed].deleted || visited[seed])
            continue;
        visited[seed] = 1;
        stack.push_back(int(seed));
        while (!stack.empty()) {
            const int fp = stack.back();
            stack.pop_back();
            for (int j = 0; j < 3; ++j) {
                // Border and non-manifold edges are never used to flip a neighbour.
                if (face::IsBorder(m, fp, j) || !face::IsManifold(m, fp, j))
                    continue;
                const int aux = m.ffAdj[size_t(fp)][size_t(j)];
                const int iaux = m.ffEdge[size_t(fp)][size_t(j)];
                if (!CheckOrientation(m, aux, iaux)) {
                    oriented = false;
                    if (!visited[size_t(aux)]) {
                        // Swapping corners iaux and iaux+1 reverses the shared edge in aux and
                        // keeps the adjacency valid. aux is then pushed, and its own neighbours
                        // are checked against its new winding.
                        SwapEdge(m, aux, iaux, true);
                    } else {
                        orientable = false;
                        break;
                    }
                }
                if (!visited[size_t(aux)]) {
                    visited[size_t(aux)] = 1;
                    stack.push_back(aux);
                }
            }
        }
        if (!orientable)
            break;
    }
    isOriented = oriented;
    isOrientable = orientable;
}

} // namespace Clean

namespace Orientation {

int AlignVertexNormalsToWinding(VcgMesh &m)
{
    const size_t nv = m.vert.size();
    std::vector<Point3f> g(nv);
    for (const VcgFace &f : m.face) {
        if (f.deleted)
            continue;
        bool ok = true;
        for (int v : f.V)
            ok = ok && v >= 0 && size_t(v) < nv;
        if (!ok)
            continue;
        const Point3f &p0 = m.vert[size_t(f.V[0])].P;
        const Point3f n = (m.vert[size_t(f.V[1])].P - p0).cross(m.vert[size_t(f.V[2])].P - p0);
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
            continue;
        for (int v : f.V)
            g[size_t(v)] += n;
    }
    int changed = 0;
    for (size_t i = 0; i < nv; ++i) {
        VcgVertex &v = m.vert[i];
        if (v.deleted)
            continue;
        const Point3f dir = g[i].normalized();
        if (dir.squaredNorm() == 0.f)
            continue;
        const float len = v.N.norm();
        if (!(len > 0.f) || !std::isfinite(len)) {
            v.N = dir;
            ++changed;
        } else if (v.N.dot(dir) < 0.f) {
            v.N = -v.N;
            ++changed;
        }
    }
    return changed;
}

std::vector<std::array<int, 3>> FaceCorners(const VcgMesh &m)
{
    // Deleted faces are included so that indices line up with m.face when the snapshot is compared
    // later.
    std::vector<std::array<int, 3>> corners(m.face.size());
    for (size_t i = 0; i < m.face.size(); ++i)
        corners[i] = m.face[i].V;
    return corners;
}

int NegateNormalsOfFlippedFaces(VcgMesh &m, const std::vector<std::array<int, 3>> &before)
{
    int flipped = 0;
    // Faces added after the snapshot are not compared.
    const size_t n = std::min(before.size(), m.face.size());
    for (size_t i = 0; i < n; ++i) {
        const VcgFace &f = m.face[i];
        if (f.deleted)
            continue;
        const std::array<int, 3> &b = before[i];
        bool rotation = false;
        // Only the three cyclic rotations of the old triple count as unchanged. From (4, 5, 6),
        // (5, 6, 4) is kept, while (5, 4, 6) or a triple with other vertices counts as flipped.
        for (int r = 0; r < 3 && !rotation; ++r)
            rotation = f.V[0] == b[size_t(r)] && f.V[1] == b[size_t((r + 1) % 3)] && f.V[2] == b[size_t((r + 2) % 3)];
        if (rotation)
            continue;
        // Counted even when face normals are disabled and nothing is negated.
        ++flipped;
        if (m.hasFaceNormals())
            m.faceNormal[i] = -m.faceNormal[i];
    }
    return flipped;
}

int FillMissingFaceNormals(VcgMesh &m)
{
    if (!m.hasFaceNormals())
        return 0;
    const size_t nv = m.vert.size();
    int set = 0;
    for (size_t i = 0; i < m.face.size(); ++i) {
        const VcgFace &f = m.face[i];
        if (f.deleted)
            continue;
        const Point3f &n = m.faceNormal[i];
        const float len = n.norm();
        // The positive test also rejects a NaN length.
        if (len > 0.f && std::isfinite(len))
            continue;
        bool ok = true;
        for (int v : f.V)
            ok = ok && v >= 0 && size_t(v) < nv;
        Point3f g;
        if (ok) {
            const Point3f &p0 = m.vert[size_t(f.V[0])].P;
            g = (m.vert[size_t(f.V[1])].P - p0).cross(m.vert[size_t(f.V[2])].P - p0).normalized();
        }
        m.faceNormal[i] = g;
        // Counted even when the new normal is zero, as for a degenerate face.
        ++set;
    }
    return set;
}

} // namespace Orientation
} // namespace geom
