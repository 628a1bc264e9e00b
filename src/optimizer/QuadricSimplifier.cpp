#include "optimizer/QuadricSimplifier.h"

#include "core/Platform.h"
#include "geometry/Parallel.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/MeshMeasures.h"
#include "scene/SceneRecords.h"

#include <QDebug>
#include <QString>
#include <QVector3D>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace QuadricSimplifier {

std::vector<QuadricVertex> vertices;
std::vector<QuadricTriangle> triangles;
std::vector<TriangleRef> references;

std::recursive_mutex &simplifierMutex()
{
    static std::recursive_mutex m;
    return m;
}

namespace {

// Scan state of the running simplification, beside the lists so the per-iteration
// pass over all triangles reads 4 bytes per triangle instead of the whole record:
// eligible[i] is the least edge error of triangles[i] (as a float no larger than it)
// while the triangle is neither deleted nor dirty, else a mark above every threshold
// (so the first skip test alone rejects it): +inf once it is dirty, the largest
// float once it is deleted. The dirty ones are found again by their mark, with no
// list of them to grow.
std::vector<float> eligible;

// Old index of every vertex kept by the last compact_mesh, in the new order, so
// per-vertex data of the caller can follow its vertices.
std::vector<int> keptOrigins;

constexpr float kDirtyMark = std::numeric_limits<float>::infinity();
constexpr float kDeletedMark = std::numeric_limits<float>::max();

// Unit vector; a zero-length vector stays zero. A degenerate triangle or a collapse
// point on top of a neighbour must not turn into NaN: a zero normal makes the flip
// test refuse the collapse instead (0 < 0.2) and adds nothing to the quadrics.
inline Vec3d unit(double x, double y, double z)
{
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0.0) || !std::isfinite(len))
        return Vec3d{0.0, 0.0, 0.0};
    return Vec3d{x / len, y / len, z / len};
}

inline double min3(double a, double b, double c)
{
    return std::min(a, std::min(b, c));
}

// All three edges, each from its first corner to its second. `first` marks errors of
// the first build (bits 0..2 set) or later ones (0).
inline void triangleErrors(QuadricTriangle &t, unsigned char first)
{
    Vec3d p;
    t.errors.edge[0] = errorLowerBound(edgeError(t.corners[0], t.corners[1], p));
    t.errors.edge[1] = errorLowerBound(edgeError(t.corners[1], t.corners[2], p));
    t.errors.edge[2] = errorLowerBound(edgeError(t.corners[2], t.corners[0], p));
    t.firstErrors = first;
}

// Errors of the edges from the survivor of one collapse to its neighbours. Each
// such edge borders two of the relinked triangles, once in each direction; the
// error is the same either way (the summed quadric, the border test and the three
// candidate points do not depend on the order), except that a NaN error may come
// out differently, so a NaN is never taken over from the other direction.
struct SurvivorEdge
{
    int neighbour;
    bool fromSurvivor;
    double error;
};
std::vector<SurvivorEdge> survivorEdges;

inline double survivorEdgeError(int i0, int neighbour, bool fromSurvivor)
{
    for (const SurvivorEdge &e : survivorEdges)
        if (e.neighbour == neighbour && (e.fromSurvivor == fromSurvivor || !std::isnan(e.error)))
            return e.error;
    Vec3d p;
    const double error = fromSurvivor ? edgeError(i0, neighbour, p) : edgeError(neighbour, i0, p);
    survivorEdges.push_back(SurvivorEdge{neighbour, fromSurvivor, error});
    return error;
}

// Errors of a triangle whose corner s has just become i0 (moved, with a new
// quadric). The edge between its other two corners keeps its error: neither end
// changed, and every earlier change of either end recomputed this triangle. Only
// a corner repeated in the triangle makes all three edges change.
inline void triangleErrorsAround(QuadricTriangle &t, int s, int i0)
{
    const int same = (s + 1) % 3; // the edge from corner s+1 to corner s+2
    if (t.corners[same] == i0 || t.corners[(same + 1) % 3] == i0) {
        triangleErrors(t, 0);
        return;
    }
    // Edge s runs from i0 to corner s+1; edge s+2 from corner s+2 back to i0.
    t.errors.edge[s] = errorLowerBound(survivorEdgeError(i0, t.corners[same], true));
    const int back = (s + 2) % 3;
    t.errors.edge[back] = errorLowerBound(survivorEdgeError(i0, t.corners[back], false));
    t.firstErrors &= (unsigned char)~((1u << s) | (1u << back));
}

// Would moving `ia` to p (collapsing it with `ib`) fold or squash one of its other
// triangles? Marks in flags[k] the triangles of ia that contain ib (they vanish).
bool flipped(const Vec3d &p, int ia, int ib, int *flags)
{
    const QuadricVertex *verts = vertices.data();
    const QuadricTriangle *tris = triangles.data();
    const QuadricVertex &va = verts[ia];
    const TriangleRef *refs = references.data() + va.firstRef;
    for (int k = 0; k < va.refCount; ++k) {
        const QuadricTriangle &t = tris[refs[k].triangle];
        if (t.deleted)
            continue;
        const int s = refs[k].corner;
        const int c1 = t.corners[(s + 1) % 3];
        const int c2 = t.corners[(s + 2) % 3];
        if (c1 == ib || c2 == ib) {
            flags[k] = 1;
            continue;
        }
        const Vec3d &q1 = verts[c1].position;
        const Vec3d &q2 = verts[c2].position;
        const Vec3d w1 = unit(q1.x - p.x, q1.y - p.y, q1.z - p.z);
        const Vec3d w2 = unit(q2.x - p.x, q2.y - p.y, q2.z - p.z);
        if (std::fabs(w1.x * w2.x + w1.y * w2.y + w1.z * w2.z) > 0.999)
            return true;
        const Vec3d n = unit(w1.y * w2.z - w1.z * w2.y, w1.z * w2.x - w1.x * w2.z, w1.x * w2.y - w1.y * w2.x);
        flags[k] = 0;
        if (n.x * t.normal.x + n.y * t.normal.y + n.z * t.normal.z < 0.2)
            return true;
    }
    return false;
}

// Points v's live triangles at i0 (or deletes those flagged), recomputes their edge
// errors and appends their references to the end of the list.
void relink(int i0, int v, const int *flags, int &deletedCount)
{
    const int first = vertices[size_t(v)].firstRef;
    const int count = vertices[size_t(v)].refCount;
    QuadricTriangle *tris = triangles.data();
    for (int k = 0; k < count; ++k) {
        const TriangleRef r = references[size_t(first + k)];
        QuadricTriangle &t = tris[r.triangle];
        if (t.deleted)
            continue;
        if (flags[k]) {
            t.deleted = 1;
            eligible[size_t(r.triangle)] = kDeletedMark;
            ++deletedCount;
            continue;
        }
        t.corners[r.corner] = i0;
        if (!t.dirty) {
            t.dirty = 1;
            eligible[size_t(r.triangle)] = kDirtyMark;
        }
        triangleErrorsAround(t, r.corner, i0);
        references.push_back(r);
    }
}

// Marks every vertex that occurs in exactly one triangle of some vertex's fan.
// Each fan is counted on its own (its corner list sorted), so fans are looked at
// on all cores; a mark only ever sets a flag to 1, so the order of the marks does
// not matter and the set of marked vertices is the one the plain walk finds.
void findBorders()
{
    const size_t nv = vertices.size();
    QuadricVertex *verts = vertices.data();
    const QuadricTriangle *tris = triangles.data();
    const TriangleRef *refs = references.data();
    const int chunks = geom::Parallel::chunkCount(nv, geom::Parallel::kMinChunk / 4);
    geom::Parallel::forChunks(nv, chunks, [&](int, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            verts[i].border = 0;
    });
    geom::Parallel::forChunks(nv, chunks, [&](int, size_t begin, size_t end) {
        std::vector<int> fan;
        for (size_t i = begin; i < end; ++i) {
            const QuadricVertex &v = verts[i];
            if (v.refCount < 1)
                continue;
            fan.clear();
            const TriangleRef *r = refs + v.firstRef;
            for (int j = 0; j < v.refCount; ++j) {
                const QuadricTriangle &t = tris[r[j].triangle];
                fan.push_back(t.corners[0]);
                fan.push_back(t.corners[1]);
                fan.push_back(t.corners[2]);
            }
            std::sort(fan.begin(), fan.end());
            for (size_t a = 0; a < fan.size();) {
                size_t b = a + 1;
                while (b < fan.size() && fan[b] == fan[a])
                    ++b;
                if (b - a == 1)
                    __atomic_store_n(&verts[fan[a]].border, 1, __ATOMIC_RELAXED);
                a = b;
            }
        }
    });
}

// Many small blocks freed at once (the faces of a big mesh) stay with the allocator
// and count as resident until it is asked to hand whole free pages back.
void returnFreedMemory(size_t blocks)
{
    if (blocks >= (size_t(1) << 16))
        platform::returnFreedMemory();
}

// A big list that is filled right after it is made page-faults once per page as it
// is filled, on one thread; the kernel maps its pages faster on all cores at once.
// Only what is about to be written is mapped, so nothing more becomes resident.
void mapPagesAhead(const void *data, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    constexpr size_t page = 4096;
    constexpr size_t minBytes = size_t(4) << 20;
    if (bytes < minBytes)
        return;
    const uintptr_t begin = (uintptr_t(data) + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~uintptr_t(page - 1);
    if (end <= begin)
        return;
    const size_t pages = size_t(end - begin) / page;
    geom::Parallel::forChunks(pages, geom::Parallel::chunkCount(pages, (size_t(2) << 20) / page),
                              [&](int, size_t first, size_t last) {
        // Failure (an older kernel) only means the pages fault in as they are written.
        madvise(reinterpret_cast<void *>(begin + first * page), (last - first) * page, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

// resize() of a big list, its new part mapped ahead.
template <typename T> void resizeMapped(std::vector<T> &list, size_t count)
{
    if (count > list.size()) {
        list.reserve(count);
        mapPagesAhead(list.data() + list.size(), (count - list.size()) * sizeof(T));
    }
    list.resize(count);
}

// Empties the working lists and frees those above `keep` elements (three times that
// for the triangle references), so the next small mesh need not allocate again.
void releaseLists(size_t keep = size_t(1) << 16)
{
    vertices.clear();
    triangles.clear();
    references.clear();
    keptOrigins.clear();
    if (keptOrigins.capacity() > keep)
        std::vector<int>().swap(keptOrigins);
    if (vertices.capacity() > keep)
        std::vector<QuadricVertex>().swap(vertices);
    if (triangles.capacity() > keep)
        std::vector<QuadricTriangle>().swap(triangles);
    if (references.capacity() > 3 * keep)
        std::vector<TriangleRef>().swap(references);
}

} // namespace

namespace {

double edgeErrorOf(const QuadricVertex &v0, const QuadricVertex &v1, bool bothBorder, Vec3d &p)
{
    const Quadric q = v0.quadric + v1.quadric;
    const double det = q.det(0, 1, 2, 1, 4, 5, 2, 5, 7);
    if (det != 0 && !bothBorder) {
        const double x = -q.det(1, 2, 3, 4, 5, 6, 5, 7, 8) / det;
        const double y = q.det(0, 2, 3, 1, 5, 6, 2, 7, 8) / det;
        const double z = -q.det(0, 1, 3, 1, 4, 6, 2, 5, 8) / det;
        const double error = vertexError(q, x, y, z);
        // A nearly singular quadric can overflow; use the end-point rule then.
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(error)) {
            p = Vec3d{x, y, z};
            return error;
        }
    }
    const Vec3d &p1 = v0.position;
    const Vec3d &p2 = v1.position;
    const Vec3d p3{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2, (p1.z + p2.z) / 2};
    const double e1 = vertexError(q, p1.x, p1.y, p1.z);
    const double e2 = vertexError(q, p2.x, p2.y, p2.z);
    const double e3 = vertexError(q, p3.x, p3.y, p3.z);
    const double error = min3(e1, e2, e3);
    // Ties prefer the midpoint, then the second end point. With NaN errors (NaN input)
    // nothing matches; keep a defined point rather than the caller's garbage.
    p = p3;
    if (e1 == error)
        p = p1;
    if (e2 == error)
        p = p2;
    if (e3 == error)
        p = p3;
    return error;
}

} // namespace

double edgeError(int i0, int i1, Vec3d &p)
{
    const QuadricVertex &v0 = vertices[size_t(i0)];
    const QuadricVertex &v1 = vertices[size_t(i1)];
    return edgeErrorOf(v0, v1, (v0.border & v1.border) != 0, p);
}

namespace {

// The exact error triangle t holds a bound of for edge j, given `current`, the
// edge's error now. Nothing the error depends on has changed since it was
// computed (moving a vertex recomputes every live triangle around it), so it is
// `current` again, but for two cases: an error of the first build was computed
// before the borders were known, as if neither end were on one; and a collapse
// shares one computation between the two directions of an edge, so an error that
// is a NaN in its own direction may hold the other direction's number.
double heldError(const QuadricTriangle &t, int j, double current)
{
    const QuadricVertex &v0 = vertices[size_t(t.corners[j])];
    const QuadricVertex &v1 = vertices[size_t(t.corners[(j + 1) % 3])];
    Vec3d unused;
    if (t.firstErrors & (1u << j))
        return (v0.border & v1.border) ? edgeErrorOf(v0, v1, false, unused) : current;
    if (std::isnan(current) && !std::isnan(t.errors.edge[j]))
        return edgeErrorOf(v1, v0, (v0.border & v1.border) != 0, unused);
    return current;
}

// Rebuilds the references as a counting sort by vertex: each vertex's entries are
// its triangles in list order. Every thread owns a range of vertices and walks the
// corner list in order, so the entries come out as in one walk.
void rebuildReferences(const std::vector<int> &corners, int chunks)
{
    QuadricVertex *verts = vertices.data();
    const size_t nv = vertices.size();
    const size_t nt = corners.size() / 3;
    std::vector<int> cursor;
    resizeMapped(cursor, nv);
    std::vector<size_t> rangeTotal(size_t(chunks), 0);
    geom::Parallel::forOwnedRanges(nv, chunks, [&](int r, size_t v0, size_t v1) {
        const unsigned span = unsigned(v1 - v0);
        const int *c = corners.data();
        for (size_t k = 0; k < 3 * nt; ++k)
            if (geom::Parallel::owns(c[k], v0, span))
                ++cursor[size_t(c[k])];
        size_t total = 0;
        for (size_t v = v0; v < v1; ++v)
            total += size_t(cursor[v]);
        rangeTotal[size_t(r)] = total;
    });
    resizeMapped(references, nt * 3);
    TriangleRef *refs = references.data();
    geom::Parallel::forOwnedRanges(nv, chunks, [&](int r, size_t v0, size_t v1) {
        const unsigned span = unsigned(v1 - v0);
        size_t running = 0;
        for (int q = 0; q < r; ++q)
            running += rangeTotal[size_t(q)];
        for (size_t v = v0; v < v1; ++v) {
            verts[v].firstRef = int(running);
            verts[v].refCount = cursor[v];
            cursor[v] = int(running);
            running += size_t(verts[v].refCount);
        }
        const int *c = corners.data();
        for (size_t i = 0; i < nt; ++i)
            for (int j = 0; j < 3; ++j) {
                const int v = c[3 * i + size_t(j)];
                if (geom::Parallel::owns(v, v0, span))
                    refs[cursor[size_t(v)]++] = TriangleRef{int(i), j};
            }
    });
}

} // namespace

void update_mesh(int iteration)
{
    if (iteration > 0) {
        size_t dst = 0;
        for (size_t i = 0; i < triangles.size(); ++i) {
            if (!triangles[i].deleted) {
                if (dst != i)
                    triangles[dst] = triangles[i];
                ++dst;
            }
        }
        triangles.resize(dst);
    }

    QuadricVertex *verts = vertices.data();
    QuadricTriangle *tris = triangles.data();
    const size_t nv = vertices.size();
    const size_t nt = triangles.size();
    const int chunks = geom::Parallel::chunkCount(nt);

    std::vector<int> corners;
    resizeMapped(corners, nt * 3);
    geom::Parallel::forChunks(nt, chunks, [&](int, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            for (int j = 0; j < 3; ++j)
                corners[3 * i + size_t(j)] = tris[i].corners[j];
    });

    if (iteration == 0) {
        // Quadrics, normals and starting errors are built only here. Each vertex
        // sums the planes of its triangles in list order (through the references,
        // which list them so), as one walk over the triangles would.
        geom::Parallel::forChunks(nt, chunks, [&](int, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                QuadricTriangle &t = tris[i];
                const Vec3d &p0 = verts[t.corners[0]].position;
                const Vec3d &p1 = verts[t.corners[1]].position;
                const Vec3d &p2 = verts[t.corners[2]].position;
                const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
                const double wx = p2.x - p0.x, wy = p2.y - p0.y, wz = p2.z - p0.z;
                t.normal = unit(uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx);
            }
        });
        rebuildReferences(corners, geom::Parallel::ownedRangeCount(nt));
        std::vector<int>().swap(corners);
        const TriangleRef *refs = references.data();
        geom::Parallel::forChunks(nv, geom::Parallel::chunkCount(nv, geom::Parallel::kMinChunk / 2),
                                  [&](int, size_t begin, size_t end) {
            for (size_t v = begin; v < end; ++v) {
                Quadric q;
                const TriangleRef *r = refs + verts[v].firstRef;
                for (int k = 0; k < verts[v].refCount; ++k) {
                    const QuadricTriangle &t = tris[r[k].triangle];
                    const Vec3d &n = t.normal;
                    const Vec3d &p0 = verts[t.corners[0]].position;
                    q = q + Quadric::plane(n.x, n.y, n.z, -(n.x * p0.x + n.y * p0.y + n.z * p0.z));
                }
                verts[v].quadric = q;
                // The starting errors are those of no vertex on a border (the borders
                // are found below), whatever flags the lists came with; a triangle's
                // bounds are checked against that later.
                verts[v].border = 0;
            }
        });
        geom::Parallel::forChunks(nt, chunks, [&](int, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                triangleErrors(tris[i], 7);
        });
        findBorders();
        return;
    }

    rebuildReferences(corners, geom::Parallel::ownedRangeCount(nt));
}

void compact_mesh()
{
    const size_t nv = vertices.size();
    QuadricVertex *verts = vertices.data();
    const int vertexChunks = geom::Parallel::chunkCount(nv);
    geom::Parallel::forChunks(nv, vertexChunks, [&](int, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            verts[i].refCount = 0;
    });
    {
        const QuadricTriangle *tris = triangles.data();
        geom::Parallel::forChunks(triangles.size(), geom::Parallel::chunkCount(triangles.size()),
                                  [&](int, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (tris[i].deleted)
                    continue;
                for (int j = 0; j < 3; ++j)
                    __atomic_store_n(&verts[tris[i].corners[j]].refCount, 1, __ATOMIC_RELAXED);
            }
        });
    }
    size_t dst = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
        if (triangles[i].deleted)
            continue;
        if (dst != i)
            triangles[dst] = triangles[i];
        ++dst;
    }
    triangles.resize(dst);
    size_t kept = 0;
    keptOrigins.clear();
    for (size_t i = 0; i < nv; ++i) {
        if (verts[i].refCount) {
            keptOrigins.push_back(int(i));
            verts[i].firstRef = int(kept);
            verts[kept].position = verts[i].position;
            ++kept;
        }
    }
    QuadricTriangle *tris = triangles.data();
    geom::Parallel::forChunks(dst, geom::Parallel::chunkCount(dst), [&](int, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            for (int j = 0; j < 3; ++j)
                tris[i].corners[j] = verts[tris[i].corners[j]].firstRef;
    });
    vertices.resize(kept);
}

void simplify_mesh(int targetCount, double aggressiveness, bool verbose)
{
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());

    for (QuadricTriangle &t : triangles)
        t.deleted = 0;
    int deletedCount = 0;
    const int total = int(triangles.size());
    std::vector<int> flags0;
    std::vector<int> flags1;
    // Relinked references accumulate between rebuilds; start with room for them.
    references.reserve(triangles.size() * 6);

    for (int iteration = 0; iteration < 100 && total - deletedCount > targetCount; ++iteration) {
        // Clearing the dirty flags before the rebuild instead of after it gives the same
        // flags, and the marks still stand at their triangles before the compaction.
        // Only the triangles dirtied in the last iteration changed eligibility (a
        // triangle whose error reads +inf anyway is refreshed to the same value).
        if (iteration > 0) {
            const bool refresh = iteration % 5 != 0;
            QuadricTriangle *tris = triangles.data();
            float *marks = eligible.data();
            for (size_t i = 0, n = eligible.size(); i < n; ++i) {
                if (marks[i] != kDirtyMark)
                    continue;
                tris[i].dirty = 0;
                if (refresh)
                    marks[i] = tris[i].errors.least();
            }
        }
        if (iteration % 5 == 0)
            update_mesh(iteration);

        QuadricTriangle *tris = triangles.data();
        QuadricVertex *verts = vertices.data();
        const size_t nt = triangles.size();
        if (iteration == 0) {
            for (size_t i = 0; i < nt; ++i)
                tris[i].dirty = 0;
        }
        if (iteration % 5 == 0) {
            resizeMapped(eligible, nt);
            for (size_t i = 0; i < nt; ++i)
                eligible[i] = tris[i].deleted ? kDeletedMark : tris[i].errors.least();
        }

        const double threshold = 0.000000001 * std::pow(double(iteration + 3), aggressiveness);
        if (verbose && iteration % 5 == 0) {
            std::printf("iteration %d - triangles %d threshold %g\n", iteration, total - deletedCount, threshold);
            std::fflush(stdout);
        }

        const float *minError = eligible.data();
        for (size_t i = 0; i < nt; ++i) {
            if (minError[i] > threshold)
                continue;
            QuadricTriangle &t = tris[i];
            if (t.deleted || t.dirty)
                continue;
            // The bounds decide every "not below" and, without a NaN, "least above"
            // (the float least of the bounds is the bound of the least error). With
            // a NaN among them the least depends on where the NaN stands, so the
            // exact errors decide.
            const float *bound = t.errors.edge;
            double exact[3];
            const bool someNaN = std::isnan(bound[0]) || std::isnan(bound[1]) || std::isnan(bound[2]);
            if (someNaN) {
                for (int j = 0; j < 3; ++j) {
                    Vec3d unused;
                    exact[j] = heldError(t, j, edgeError(t.corners[j], t.corners[(j + 1) % 3], unused));
                }
                if (min3(exact[0], exact[1], exact[2]) > threshold)
                    continue;
            }
            for (int j = 0; j < 3; ++j) {
                if (!(bound[j] < threshold))
                    continue;
                const int i0 = t.corners[j];
                const int i1 = t.corners[(j + 1) % 3];
                // Both corners on one vertex (a face with a repeated index) is no edge.
                if (i0 == i1)
                    continue;
                QuadricVertex &v0 = verts[i0];
                QuadricVertex &v1 = verts[i1];
                if (v0.border != v1.border)
                    continue;
                Vec3d p;
                const double current = edgeError(i0, i1, p);
                if (!((someNaN ? exact[j] : heldError(t, j, current)) < threshold))
                    continue;
                if (flags0.size() < size_t(v0.refCount))
                    flags0.resize(size_t(v0.refCount));
                if (flags1.size() < size_t(v1.refCount))
                    flags1.resize(size_t(v1.refCount));
                if (flipped(p, i0, i1, flags0.data()))
                    continue;
                if (flipped(p, i1, i0, flags1.data()))
                    continue;

                v0.position = p;
                v0.quadric = v1.quadric + v0.quadric;
                const size_t start = references.size();
                survivorEdges.clear();
                relink(i0, i0, flags0.data(), deletedCount);
                relink(i0, i1, flags1.data(), deletedCount);
                const int n = int(references.size() - start);
                // i1's range is free now; when it lies right beside i0's, the two
                // together make room too (a vertex's entries may stand anywhere, as
                // long as their order is kept).
                int room = v0.refCount;
                int at = v0.firstRef;
                if (v0.firstRef + v0.refCount == v1.firstRef || v1.firstRef + v1.refCount == v0.firstRef) {
                    room += v1.refCount;
                    at = std::min(v0.firstRef, v1.firstRef);
                }
                if (n <= room) {
                    if (n)
                        std::memcpy(&references[size_t(at)], &references[start], size_t(n) * sizeof(TriangleRef));
                    v0.firstRef = at;
                    // Nothing points at the appended copy any more: let the next
                    // collapse write over it instead of growing the list.
                    references.resize(start);
                } else {
                    v0.firstRef = int(start);
                }
                v0.refCount = n;
                break;
            }
            if (total - deletedCount <= targetCount)
                break;
        }
    }

    compact_mesh();
    std::vector<float>().swap(eligible);
}

void releaseWorkingMemory()
{
    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());
    releaseLists(0);
    std::vector<float>().swap(eligible);
    std::vector<SurvivorEdge>().swap(survivorEdges);
}

// ---------------------------------------------------------------------------------

bool decimateMesh(TVK_SCENE::Mesh &mesh, QString &error)
{
    const int target = int(mesh.faces.size() * 0.5);
    qDebug().noquote() << QStringLiteral("START LOD FOR MESH: %1 V: %2 F: %3").arg(mesh.id).arg(mesh.vertexCount).arg(mesh.faceCount);
    if (mesh.vertexCount < 3 || mesh.faceCount < 3)
        return true;
    if (target < 4) {
        qDebug().noquote() << QStringLiteral("Object will not survive such extreme decimation.");
        return true;
    }

    // The corners index the lists directly: reject a damaged face before running.
    const int vertexTotal = mesh.vertices.size();
    const int faceTotal = mesh.faces.size();
    if (faceTotal > INT_MAX / 6) {
        error.append(QStringLiteral("Mesh %1 has too many faces to decimate.\n").arg(mesh.id));
        return false;
    }

    std::lock_guard<std::recursive_mutex> lock(simplifierMutex());

    // The record's own lists are not read again once loaded (new ones are written
    // below), so each is given back as soon as it is in the working lists: the
    // faces before the vertex list is made, then the positions and normals.
    vertices.clear();
    triangles.clear();
    bool damaged = false;
    if (!mesh.faces.allTriangles()) {
        const QMap<int, int> odd = mesh.faces.oddFaces();
        for (int size : odd)
            damaged = damaged || size < 3;
    }
    if (!damaged) {
        resizeMapped(triangles, size_t(faceTotal));
        QuadricTriangle *tris = triangles.data();
        const int *corners = mesh.faces.triangleData();
        const int chunks = geom::Parallel::chunkCount(size_t(faceTotal));
        std::vector<unsigned char> bad(size_t(chunks), 0);
        geom::Parallel::forChunks(size_t(faceTotal), chunks, [&](int c, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const int *f = corners + 3 * i;
                if (unsigned(f[0]) >= unsigned(vertexTotal) || unsigned(f[1]) >= unsigned(vertexTotal)
                    || unsigned(f[2]) >= unsigned(vertexTotal)) {
                    bad[size_t(c)] = 1;
                    return;
                }
                tris[i].corners[0] = f[0];
                tris[i].corners[1] = f[1];
                tris[i].corners[2] = f[2];
            }
        });
        damaged = std::find(bad.begin(), bad.end(), 1) != bad.end();
    }
    if (damaged) {
        releaseLists();
        error.append(QStringLiteral("Mesh %1 has a face with fewer than three vertices or a vertex index out of "
                                    "range; it was not decimated.\n")
                         .arg(mesh.id));
        return false;
    }
    mesh.faces = TVK_SCENE::FaceList();

    resizeMapped(vertices, size_t(vertexTotal));
    {
        QuadricVertex *verts = vertices.data();
        const QVector3D *src = mesh.vertices.constData();
        geom::Parallel::forChunks(size_t(vertexTotal), geom::Parallel::chunkCount(size_t(vertexTotal)),
                                  [&](int, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                verts[i].position = Vec3d{double(src[i].x()), double(src[i].y()), double(src[i].z())};
        });
    }
    mesh.vertices = QVector<QVector3D>();
    mesh.normals = QVector<QVector3D>();

    simplify_mesh(target, 7.0, true);

    // The result leaves the working lists as positions and the flat corners the
    // record keeps its faces in; the lists are emptied before the normals are made.
    const size_t keptVertices = vertices.size();
    const size_t keptFaces = triangles.size();
    QVector<QVector3D> newVertices(static_cast<int>(keptVertices));
    QVector<int> corners(static_cast<int>(keptFaces * 3));
    {
        const QuadricVertex *verts = vertices.data();
        QVector3D *dst = newVertices.data();
        geom::Parallel::forChunks(keptVertices, geom::Parallel::chunkCount(keptVertices),
                                  [&](int, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                dst[i] = QVector3D(float(verts[i].position.x), float(verts[i].position.y), float(verts[i].position.z));
        });
        const QuadricTriangle *tris = triangles.data();
        int *out = corners.data();
        geom::Parallel::forChunks(keptFaces, geom::Parallel::chunkCount(keptFaces), [&](int, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                for (int j = 0; j < 3; ++j)
                    out[3 * i + size_t(j)] = tris[i].corners[j];
        });
    }
    // Texture coordinates, tangents and bitangents must stay one per vertex: each
    // kept vertex keeps the entries it had (a collapse moves the survivor, whose
    // own entries are the nearest ones it has); lists that did not have one entry
    // per vertex before cannot be matched and are cleared with their counts.
    WorkerSupport::remapPerVertexLists(mesh, keptOrigins, vertexTotal);
    // The lists stay empty between meshes; a big mesh's working memory is returned,
    // a small one's is kept for the next mesh.
    releaseLists();
    mesh.faces = TVK_SCENE::FaceList::fromTriangles(std::move(corners));
    mesh.vertices = std::move(newVertices);
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());

    // The regenerated normals of the new geometry, from the corners just written.
    TVK_SCENE::MeshManager::generateNormals(mesh, mesh.faces.triangleData(), size_t(mesh.faces.size()));

    qDebug().noquote() << QStringLiteral("LOD FOR MESH: %1 V: %2 F: %3").arg(mesh.id).arg(mesh.vertexCount).arg(mesh.faceCount);
    return true;
}

} // namespace QuadricSimplifier
