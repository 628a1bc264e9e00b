/*
 * Removes duplicate, degenerate, unreferenced and non-manifold elements of a VcgMesh by setting
 * deleted flags, and counts non-manifold edges. Duplicate vertices and faces are found with
 * open-addressing tables of element indices, sized by tableSize and probed linearly, comparing
 * exact positions or sorted vertex triples. The non-manifold functions walk the circular face-face
 * rings in ffAdj and ffEdge, building them first when absent; RemoveNonManifoldFace edits these
 * rings as it deletes so they stay consistent.
 */
#include "geometry/Clean.h"

#include "geometry/PointHash.h"
#include "geometry/Topology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace geom {
namespace Clean {

namespace {

inline uint64_t hashTriple(int a, int b, int c)
{
    return mixBits(uint64_t(uint32_t(a)) * 0x9E3779B97F4A7C15ULL ^ (uint64_t(uint32_t(b)) << 32 | uint32_t(c)));
}

size_t tableSize(size_t n)
{
    // The table is a power of two, at least 16 and at least twice the element count, so a slot is
    // found by masking and at most half the slots fill; n = 20 gives 16, 32, then 64.
    size_t cap = 16;
    while (cap < 2 * n)
        cap <<= 1;
    return cap;
}

void checkFaceIndices(const VcgMesh &m)
{
    const size_t nv = m.vert.size();
    for (const VcgFace &f : m.face) {
        if (f.deleted)
            continue;
        for (int v : f.V)
            if (v < 0 || size_t(v) >= nv)
                throw std::out_of_range("face vertex index out of range");
    }
}

inline void sort3(int &a, int &b, int &c)
{
    if (a > b)
        std::swap(a, b);
    if (b > c)
        std::swap(b, c);
    if (a > b)
        std::swap(a, b);
}

inline float doubleArea(const VcgMesh &m, const VcgFace &f)
{
    const Point3f &p0 = m.vert[size_t(f.V[0])].P;
    const Point3f &p1 = m.vert[size_t(f.V[1])].P;
    const Point3f &p2 = m.vert[size_t(f.V[2])].P;
    return (p1 - p0).cross(p2 - p0).norm();
}

} // namespace

int RemoveDuplicateVertex(VcgMesh &m, bool removeDegenerateFlag)
{
    if (m.vert.empty() || m.vn == 0)
        return 0;
    // Runs before any change, so a bad index throws with the mesh untouched and the remapping
    // below may index by face vertices.
    checkFaceIndices(m);

    const size_t nv = m.vert.size();
    // Sized by the live count m.vn, while nv also covers deleted slots, which never enter the
    // table.
    const size_t cap = tableSize(size_t(m.vn));
    const size_t mask = cap - 1;
    std::vector<int> table(cap, -1);
    std::vector<int> remap(nv);
    std::iota(remap.begin(), remap.end(), 0);

    // Vertices are visited in index order, so the first of each group to enter
    // the table is the lowest-index one and survives.
    int deleted = 0;
    for (size_t i = 0; i < nv; ++i) {
        const VcgVertex &v = m.vert[i];
        if (v.deleted)
            continue;
        // A NaN coordinate equals nothing, so such a vertex can never merge;
        // keeping it out of the table also keeps NaN clusters from long probes.
        if (std::isnan(v.P.x) || std::isnan(v.P.y) || std::isnan(v.P.z))
            continue;
        size_t slot = size_t(hashPoint(v.P)) & mask;
        while (true) {
            const int t = table[slot];
            if (t < 0) {
                table[slot] = int(i);
                break;
            }
            if (m.vert[size_t(t)].P == v.P) {
                // The survivor t entered the table with its own index and is never deleted here,
                // so remap points straight to a survivor, never through a chain.
                remap[i] = t;
                m.deleteVertex(int(i));
                ++deleted;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }

    if (deleted > 0) {
        // Only needed when something merged; a face vertex that was merged is redirected to its
        // survivor, every other index maps to itself.
        for (VcgFace &f : m.face) {
            if (f.deleted)
                continue;
            for (int &v : f.V)
                v = remap[size_t(v)];
        }
    }
    if (removeDegenerateFlag)
        RemoveDegenerateFace(m);
    return deleted;
}

int RemoveDegenerateFace(VcgMesh &m)
{
    int count = 0;
    for (size_t i = 0; i < m.face.size(); ++i) {
        const VcgFace &f = m.face[i];
        if (f.deleted)
            continue;
        if (f.V[0] == f.V[1] || f.V[0] == f.V[2] || f.V[1] == f.V[2]) {
            m.deleteFace(int(i));
            ++count;
        }
    }
    return count;
}

int RemoveDuplicateFace(VcgMesh &m)
{
    if (m.fn == 0)
        return 0;
    const size_t nf = m.face.size();
    const size_t cap = tableSize(size_t(m.fn));
    const size_t mask = cap - 1;
    std::vector<int> table(cap, -1);
    std::vector<std::array<int, 3>> keys(nf);

    int total = 0;
    for (size_t i = 0; i < nf; ++i) {
        const VcgFace &f = m.face[i];
        if (f.deleted)
            continue;
        int a = f.V[0], b = f.V[1], c = f.V[2];
        // Sorting makes the key independent of order and winding: faces (3, 1, 2) and (2, 1, 3)
        // both give (1, 2, 3), and the later one is deleted.
        sort3(a, b, c);
        keys[i] = {{a, b, c}};
        size_t slot = size_t(hashTriple(a, b, c)) & mask;
        while (true) {
            const int t = table[slot];
            if (t < 0) {
                table[slot] = int(i);
                break;
            }
            // The table holds face indices; the key of each earlier live face was stored when it
            // was visited, so the comparison reads it from keys.
            if (keys[size_t(t)] == keys[i]) {
                m.deleteFace(int(i));
                ++total;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
    return total;
}

int RemoveUnreferencedVertex(VcgMesh &m)
{
    checkFaceIndices(m);
    std::vector<char> referenced(m.vert.size(), 0);
    for (const VcgFace &f : m.face) {
        if (f.deleted)
            continue;
        for (int v : f.V)
            referenced[size_t(v)] = 1;
    }
    int count = 0;
    for (size_t i = 0; i < m.vert.size(); ++i) {
        if (!m.vert[i].deleted && !referenced[i]) {
            m.deleteVertex(int(i));
            ++count;
        }
    }
    return count;
}

int CountNonManifoldEdgeFF(VcgMesh &m)
{
    if (!m.hasFFAdjacency())
        UpdateTopology::FaceFace(m);
    const size_t nf = m.face.size();
    std::vector<unsigned char> visited(nf, 0);
    int edges = 0;
    for (size_t f = 0; f < nf; ++f) {
        if (m.face[f].deleted)
            continue;
        for (int e = 0; e < 3; ++e) {
            // visited keeps one bit per face side, set by the ring walk below, so the other sides
            // of an edge already counted are skipped.
            if (face::IsManifold(m, int(f), e) || (visited[f] & (1u << e)))
                continue;
            ++edges;
            // Mark every side of the ring so the edge is counted once. The walk
            // ends on returning to this face; the bound only guards a damaged ring.
            int cf = int(f), ce = e;
            size_t steps = 0;
            do {
                visited[size_t(cf)] |= static_cast<unsigned char>(1u << ce);
                const int nf2 = m.ffAdj[size_t(cf)][size_t(ce)];
                const int ne = m.ffEdge[size_t(cf)][size_t(ce)];
                cf = nf2;
                ce = ne;
            } while (cf != int(f) && ++steps <= 3 * nf);
        }
    }
    return edges;
}

int RemoveNonManifoldFace(VcgMesh &m)
{
    if (!m.hasFFAdjacency())
        UpdateTopology::FaceFace(m);
    const size_t nf = m.face.size();

    const auto touchesNonManifold = [&m](int f) {
        return !face::IsManifold(m, f, 0) || !face::IsManifold(m, f, 1) || !face::IsManifold(m, f, 2);
    };

    std::vector<int> candidates;
    for (size_t f = 0; f < nf; ++f)
        if (!m.face[f].deleted && touchesNonManifold(int(f)))
            candidates.push_back(int(f));
    if (candidates.empty())
        return 0;

    std::vector<float> area(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        area[i] = doubleArea(m, m.face[size_t(candidates[i])]);
    std::vector<size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // stable_sort keeps equal areas in index order; doubleArea gives twice the area, which orders
    // the faces the same way.
    std::stable_sort(order.begin(), order.end(), [&area](size_t a, size_t b) { return area[a] < area[b]; });

    // Predecessor of every side in its ring, so a side leaves its ring in O(1)
    // however many faces share the edge.
    std::vector<std::array<int, 3>> prev(nf, {{-1, -1, -1}});
    // ffAdj and ffEdge give each side the next side of its ring, so side (f, e) is the predecessor
    // of that next side; sides are encoded as 3 * f + e, so 14 stands for face 4, edge 2.
    for (size_t f = 0; f < nf; ++f) {
        if (m.face[f].deleted)
            continue;
        for (int e = 0; e < 3; ++e) {
            const int g = m.ffAdj[f][size_t(e)];
            const int ge = m.ffEdge[f][size_t(e)];
            prev[size_t(g)][size_t(ge)] = int(3 * f + size_t(e));
        }
    }

    int removed = 0;
    for (size_t k : order) {
        const int f = candidates[k];
        // Earlier deletions may have left this face with only manifold edges, and then it stays.
        if (m.face[size_t(f)].deleted || !touchesNonManifold(f))
            continue;
        for (int e = 0; e < 3; ++e) {
            const int g = m.ffAdj[size_t(f)][size_t(e)];
            const int ge = m.ffEdge[size_t(f)][size_t(e)];
            if (g == f && ge == e)
                continue; // already alone on this edge
            // Unlinking: in the ring A -> f -> C -> A, predecessor A now points to C, C records A
            // as its predecessor, and the side of f points to itself.
            const int p = prev[size_t(f)][size_t(e)];
            const int pf = p / 3, pe = p % 3;
            m.ffAdj[size_t(pf)][size_t(pe)] = g;
            m.ffEdge[size_t(pf)][size_t(pe)] = static_cast<signed char>(ge);
            prev[size_t(g)][size_t(ge)] = p;
            m.ffAdj[size_t(f)][size_t(e)] = f;
            m.ffEdge[size_t(f)][size_t(e)] = static_cast<signed char>(e);
            prev[size_t(f)][size_t(e)] = 3 * f + e;
        }
        m.deleteFace(f);
        ++removed;
    }
    return removed;
}

} // namespace Clean
} // namespace geom
