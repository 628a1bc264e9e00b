#include "geometry/Weld.h"

#include "geometry/Parallel.h"
#include "geometry/PointHash.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace geom {

namespace {

inline uint32_t hash32(const Point3f &p)
{
    return uint32_t(hashPoint(p));
}

inline bool hasNaN(const Point3f &p)
{
    return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
}

size_t tableSize(size_t n)
{
    size_t cap = 16;
    while (cap < 2 * n)
        cap <<= 1;
    return cap;
}

// One vertex on its way to be grouped: its position travels with it, so the
// grouping reads a partition front to back instead of reaching into the list.
struct Slot
{
    Point3f p;
    int index;
};

// Groups the entries (ascending indices) by position; the first of each group
// enters the table, so it is the lowest index and the one the others name. The
// table holds the positions themselves, so a probe stays inside it.
size_t weldEntries(const Slot *entries, size_t n, int *first, std::vector<Slot> &table)
{
    const size_t cap = tableSize(n);
    const size_t mask = cap - 1;
    table.assign(cap, Slot{Point3f(), -1});
    size_t merged = 0;
    for (size_t k = 0; k < n; ++k) {
        const Point3f &p = entries[k].p;
        const int i = entries[k].index;
        first[i] = i;
        if (hasNaN(p))
            continue;
        size_t slot = size_t(hash32(p)) & mask;
        while (true) {
            Slot &t = table[slot];
            if (t.index < 0) {
                t = entries[k];
                break;
            }
            if (t.p == p) {
                first[i] = t.index;
                ++merged;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
    return merged;
}

} // namespace

size_t firstEqualPositions(const Point3f *positions, size_t count, int *first)
{
    std::vector<Slot> table;
    // A small list fits one table in cache; a large one is cut by hash into
    // partitions whose tables do, also on one thread.
    if (count <= (size_t(1) << 16)) {
        std::vector<Slot> entries(count);
        for (size_t i = 0; i < count; ++i)
            entries[i] = Slot{positions[i], int(i)};
        return weldEntries(entries.data(), count, first, table);
    }

    // Partitions by the top hash bits, filled in index order by a stable counting
    // sort over chunks; each is grouped on its own, so the lowest index of every
    // group is found as in one pass over the whole list.
    const int chunks = Parallel::chunkCount(count);
    constexpr int kBits = 8;
    constexpr size_t kParts = size_t(1) << kBits;
    const int shift = 32 - kBits;
    std::vector<size_t> counts(size_t(chunks) * kParts, 0);
    Parallel::forChunks(count, chunks, [&](int c, size_t begin, size_t end) {
        size_t *cnt = &counts[size_t(c) * kParts];
        for (size_t i = begin; i < end; ++i)
            ++cnt[hash32(positions[i]) >> shift];
    });
    std::vector<size_t> partBegin(kParts + 1, 0);
    std::vector<size_t> offsets(counts.size());
    size_t running = 0;
    for (size_t p = 0; p < kParts; ++p) {
        partBegin[p] = running;
        for (int c = 0; c < chunks; ++c) {
            offsets[size_t(c) * kParts + p] = running;
            running += counts[size_t(c) * kParts + p];
        }
    }
    partBegin[kParts] = running;
    std::vector<Slot> entries(count);
    Parallel::forChunks(count, chunks, [&](int c, size_t begin, size_t end) {
        size_t *off = &offsets[size_t(c) * kParts];
        for (size_t i = begin; i < end; ++i)
            entries[off[hash32(positions[i]) >> shift]++] = Slot{positions[i], int(i)};
    });
    std::vector<size_t> merged(size_t(chunks), 0);
    Parallel::forChunks(kParts, chunks, [&](int c, size_t begin, size_t end) {
        std::vector<Slot> localTable;
        for (size_t p = begin; p < end; ++p)
            merged[size_t(c)] += weldEntries(entries.data() + partBegin[p], partBegin[p + 1] - partBegin[p], first,
                                             localTable);
    });
    size_t total = 0;
    for (size_t m : merged)
        total += m;
    return total;
}

namespace {

// The faces in blocks, with the lowest and highest corner of each (as unsigned, so
// a negative index counts as a huge one). A thread that owns a range of vertices
// passes over every block whose corners all lie outside it: nearly every mesh has
// faces that use nearby vertices (a soup's faces use their own), so each thread
// reads little more than its share of the faces, and still sums every vertex in
// face order.
class FaceBlocks
{
public:
    FaceBlocks(const int *corners, size_t faceCount, int chunks) : m_faceCount(faceCount)
    {
        m_bounds.resize((faceCount + kSize - 1) / kSize);
        Parallel::forChunks(m_bounds.size(), chunks, [&](int, size_t begin, size_t end) {
            for (size_t b = begin; b < end; ++b) {
                unsigned lo = ~0u, hi = 0;
                const unsigned *c = reinterpret_cast<const unsigned *>(corners) + 3 * b * kSize;
                const size_t n = 3 * (std::min(faceCount, (b + 1) * kSize) - b * kSize);
                for (size_t k = 0; k < n; ++k) {
                    lo = std::min(lo, c[k]);
                    hi = std::max(hi, c[k]);
                }
                m_bounds[b] = {lo, hi};
            }
        });
    }
    // True when every corner lies in [0, count).
    bool allBelow(size_t count) const
    {
        for (const auto &b : m_bounds)
            if (size_t(b.second) >= count)
                return false;
        return true;
    }
    // Calls face(f) for every face, in order, of the blocks that may use a vertex of [v0, v1).
    template <typename Face> void forFacesNear(size_t v0, size_t v1, const Face &face) const
    {
        for (size_t b = 0; b < m_bounds.size(); ++b) {
            if (m_bounds[b].second < v0 || m_bounds[b].first >= v1)
                continue;
            for (size_t f = b * kSize, end = std::min(m_faceCount, f + kSize); f < end; ++f)
                face(f);
        }
    }

private:
    static constexpr size_t kSize = 1024;
    size_t m_faceCount;
    std::vector<std::pair<unsigned, unsigned>> m_bounds;
};

} // namespace

namespace {

// Each thread owns a range of vertices and walks the faces near it, adding only
// to its own vertices: every vertex is summed in face order, exactly as the
// single loop does, with no shared writes.
template <typename Cross>
void ownedVertexNormals(size_t vertexCount, const int *corners, const FaceBlocks &blocks, int chunks, Point3f *normals,
                        const Cross &cross)
{
    Parallel::forOwnedRanges(vertexCount, chunks, [&](int, size_t v0, size_t v1) {
        const unsigned span = unsigned(v1 - v0);
        for (size_t v = v0; v < v1; ++v)
            normals[v] = {};
        blocks.forFacesNear(v0, v1, [&](size_t f) {
            const int *c = corners + 3 * f;
            const bool in0 = Parallel::owns(c[0], v0, span);
            const bool in1 = Parallel::owns(c[1], v0, span);
            const bool in2 = Parallel::owns(c[2], v0, span);
            if (!(in0 | in1 | in2))
                return;
            const Point3f n = cross(f);
            if (in0)
                normals[c[0]] += n;
            if (in1)
                normals[c[1]] += n;
            if (in2)
                normals[c[2]] += n;
        });
        for (size_t v = v0; v < v1; ++v)
            normals[v] = normals[v].normalized();
    });
}

} // namespace

void vertexNormalsFromFaces(const Point3f *positions, size_t vertexCount, const int *corners, size_t faceCount,
                            Point3f *normals, const unsigned char *skip)
{
    const auto cross = [&](size_t f) -> Point3f {
        if (skip && skip[f])
            return {};
        return faceCross(positions, corners[3 * f], corners[3 * f + 1], corners[3 * f + 2]);
    };

    const int chunks = Parallel::ownedRangeCount(faceCount);
    if (chunks == 1 || vertexCount == 0) {
        for (size_t v = 0; v < vertexCount; ++v)
            normals[v] = {};
        for (size_t f = 0; f < faceCount; ++f) {
            const Point3f n = cross(f);
            for (int k = 0; k < 3; ++k)
                normals[corners[3 * f + k]] += n;
        }
        for (size_t v = 0; v < vertexCount; ++v)
            normals[v] = normals[v].normalized();
        return;
    }
    ownedVertexNormals(vertexCount, corners, FaceBlocks(corners, faceCount, chunks), chunks, normals, cross);
}

bool vertexNormalsFromUncheckedFaces(const Point3f *positions, size_t vertexCount, const int *corners,
                                     size_t faceCount, Point3f *normals)
{
    const auto cross = [&](size_t f) {
        return faceCross(positions, corners[3 * f], corners[3 * f + 1], corners[3 * f + 2]);
    };
    const int chunks = Parallel::ownedRangeCount(faceCount);
    if (chunks == 1 || vertexCount == 0) {
        const unsigned n = unsigned(vertexCount);
        for (size_t v = 0; v < vertexCount; ++v)
            normals[v] = {};
        for (size_t f = 0; f < faceCount; ++f) {
            const int *c = corners + 3 * f;
            if (unsigned(c[0]) >= n || unsigned(c[1]) >= n || unsigned(c[2]) >= n)
                return false;
            const Point3f p = cross(f);
            normals[c[0]] += p;
            normals[c[1]] += p;
            normals[c[2]] += p;
        }
        for (size_t v = 0; v < vertexCount; ++v)
            normals[v] = normals[v].normalized();
        return true;
    }
    // The blocks' corner bounds are the check.
    const FaceBlocks blocks(corners, faceCount, chunks);
    if (!blocks.allBelow(vertexCount))
        return false;
    ownedVertexNormals(vertexCount, corners, blocks, chunks, normals, cross);
    return true;
}

namespace {

// The unit normal of face f in double precision; false (and a zero normal) for a
// face with a corner out of range or no area.
inline bool faceUnitNormal(const Point3f *P, size_t vertexCount, const int *F, double n[3])
{
    n[0] = n[1] = n[2] = 0.0;
    const int a = F[0], b = F[1], c = F[2];
    if (a < 0 || b < 0 || c < 0 || size_t(a) >= vertexCount || size_t(b) >= vertexCount || size_t(c) >= vertexCount)
        return false;
    const double e1[3] = {double(P[b].x) - double(P[a].x), double(P[b].y) - double(P[a].y),
                          double(P[b].z) - double(P[a].z)};
    const double e2[3] = {double(P[c].x) - double(P[a].x), double(P[c].y) - double(P[a].y),
                          double(P[c].z) - double(P[a].z)};
    const double m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (!(len > 0.0) || !std::isfinite(len))
        return false;
    n[0] = m[0] / len;
    n[1] = m[1] / len;
    n[2] = m[2] / len;
    return !(n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0);
}

// Adds the angle-weighted face normal at corner k of face F to sum.
inline void addCorner(const Point3f *P, const int *F, int k, const double fn[3], double *sum)
{
    const int p = F[k], q = F[(k + 1) % 3], r = F[(k + 2) % 3];
    const double u[3] = {double(P[q].x) - double(P[p].x), double(P[q].y) - double(P[p].y),
                         double(P[q].z) - double(P[p].z)};
    const double w[3] = {double(P[r].x) - double(P[p].x), double(P[r].y) - double(P[p].y),
                         double(P[r].z) - double(P[p].z)};
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (!(lu > 0.0) || !(lw > 0.0))
        return;
    double c = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (lu * lw);
    c = std::max(-1.0, std::min(1.0, c));
    const double angle = std::acos(c);
    if (!std::isfinite(angle))
        return;
    for (int d = 0; d < 3; ++d)
        sum[d] += angle * fn[d];
}

inline Point3f finish(const double *n)
{
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0.0 && std::isfinite(len))
        return {float(n[0] / len), float(n[1] / len), float(n[2] / len)};
    return {0.f, 0.f, 0.f};
}

} // namespace

void vertexNormalsAngleWeighted(const Point3f *positions, size_t vertexCount, const int *corners, size_t faceCount,
                                Point3f *normals)
{
    const int chunks = Parallel::ownedRangeCount(faceCount, Parallel::kMinChunk / 2);
    // As in the other normals: each thread owns a range of vertices, walks the
    // faces near it in order and sums only its own corners, so the sums are the
    // single walk's.
    const FaceBlocks blocks(corners, faceCount, chunks);
    Parallel::forOwnedRanges(vertexCount, chunks, [&](int, size_t v0, size_t v1) {
        const unsigned span = unsigned(v1 - v0);
        std::vector<double> sum((v1 - v0) * 3, 0.0);
        blocks.forFacesNear(v0, v1, [&](size_t f) {
            const int *F = corners + 3 * f;
            const bool in[3] = {Parallel::owns(F[0], v0, span), Parallel::owns(F[1], v0, span),
                                Parallel::owns(F[2], v0, span)};
            if (!(in[0] || in[1] || in[2]))
                return;
            double fn[3];
            if (!faceUnitNormal(positions, vertexCount, F, fn))
                return;
            for (int k = 0; k < 3; ++k)
                if (in[k])
                    addCorner(positions, F, k, fn, &sum[(size_t(F[k]) - v0) * 3]);
        });
        for (size_t v = v0; v < v1; ++v)
            normals[v] = finish(&sum[(v - v0) * 3]);
    });
}

} // namespace geom
