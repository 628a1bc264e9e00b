/*
 * Computes triangle normals for a VcgMesh and for flat double arrays. The mesh functions share
 * validFace, which rejects deleted faces and faces with a corner index out of range, and
 * triangleNormal, which returns the unnormalised edge cross product, or zero when that product is
 * not finite. PerVertexNormalizedPerFace chains PerFace, PerVertexClear, an area-weighted sum and
 * NormalizePerVertex. PerVertexFromCurrentFaceNormal leaves its sums unnormalised, so
 * NormalizePerVertex is its follow-up. In the flat-array pair, perVertexNormalsAngleWeighted reads
 * three faceN entries per face, which is the layout perFaceNormals writes.
 */
#include "geometry/Normals.h"

#include <algorithm>
#include <cmath>

namespace geom {
namespace UpdateNormal {

namespace {
inline bool validFace(const VcgMesh &m, const VcgFace &f)
{
    if (f.deleted)
        return false;
    // Corners are checked before any indexing, because a negative index would wrap to a huge value
    // when cast to size_t.
    for (int v : f.V)
        if (v < 0 || size_t(v) >= m.vert.size())
            return false;
    return true;
}

inline Point3f triangleNormal(const VcgMesh &m, const VcgFace &f)
{
    const Point3f &p0 = m.vert[size_t(f.V[0])].P;
    const Point3f &p1 = m.vert[size_t(f.V[1])].P;
    const Point3f &p2 = m.vert[size_t(f.V[2])].P;
    // The length is twice the triangle's area: legs of 1 and 2 at a right angle give length 2, so
    // sums of these vectors weigh faces by area.
    const Point3f n = (p1 - p0).cross(p2 - p0);
    // Infinite or NaN coordinates give a non-finite product; returning zero lets such a face add
    // nothing to a sum.
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
        return {};
    return n;
}
} // namespace

void PerFace(VcgMesh &m)
{
    if (!m.hasFaceNormals())
        return;
    for (size_t i = 0; i < m.face.size(); ++i) {
        // Deleted or invalid faces keep whatever normal they already had.
        if (!validFace(m, m.face[i]))
            continue;
        m.faceNormal[i] = triangleNormal(m, m.face[i]).normalized();
    }
}

void PerVertexClear(VcgMesh &m, bool clearAllVertNormal)
{
    // Zeroes every live vertex, including those that no face uses.
    if (clearAllVertNormal) {
        for (auto &v : m.vert)
            if (!v.deleted)
                v.N = {};
        return;
    }
    // Only vertices of valid faces are zeroed; unreferenced vertices keep their old normals.
    for (const auto &f : m.face) {
        if (!validFace(m, f))
            continue;
        for (int v : f.V)
            m.vert[size_t(v)].N = {};
    }
}

void PerVertexNormalizedPerFace(VcgMesh &m)
{
    PerFace(m);
    // Clearing must come first, since the loop below adds with += onto whatever is stored.
    PerVertexClear(m);
    for (const auto &f : m.face) {
        if (!validFace(m, f))
            continue;
        // Left unnormalised on purpose: faces of area 1 and 3 add to a shared vertex in the ratio
        // 1:3.
        const Point3f n = triangleNormal(m, f);
        for (int v : f.V)
            m.vert[size_t(v)].N += n;
    }
    NormalizePerVertex(m);
}

void PerFaceFromVertex(VcgMesh &m)
{
    if (!m.hasFaceNormals())
        return;
    for (size_t i = 0; i < m.face.size(); ++i) {
        const VcgFace &f = m.face[i];
        if (!validFace(m, f))
            continue;
        // Uses the vertex normals as stored, so a longer vertex normal pulls the face normal
        // toward itself.
        m.faceNormal[i] =
            (m.vert[size_t(f.V[0])].N + m.vert[size_t(f.V[1])].N + m.vert[size_t(f.V[2])].N).normalized();
    }
}

void NormalizePerFace(VcgMesh &m)
{
    if (!m.hasFaceNormals())
        return;
    // Only deleted faces are skipped here; a face with a bad corner index is still normalised.
    for (size_t i = 0; i < m.face.size(); ++i)
        if (!m.face[i].deleted)
            m.faceNormal[i] = m.faceNormal[i].normalized();
}

void PerVertexFromCurrentFaceNormal(VcgMesh &m)
{
    // Zeroing happens before the component check, so with face normals disabled every live vertex
    // ends with a zero normal.
    for (auto &v : m.vert)
        if (!v.deleted)
            v.N = {};
    if (!m.hasFaceNormals())
        return;
    for (size_t i = 0; i < m.face.size(); ++i) {
        const VcgFace &f = m.face[i];
        if (!validFace(m, f))
            continue;
        for (int v : f.V)
            m.vert[size_t(v)].N += m.faceNormal[i];
    }
}

void NormalizePerVertex(VcgMesh &m)
{
    for (auto &v : m.vert)
        if (!v.deleted)
            v.N = v.N.normalized();
}

} // namespace UpdateNormal

void perFaceNormals(const std::vector<double> &V, const std::vector<int> &F, std::vector<double> &N)
{
    // Integer division ignores trailing values that do not make a whole triple.
    const size_t faces = F.size() / 3;
    const size_t verts = V.size() / 3;
    // Zero-filled first, so a skipped face reads (0, 0, 0).
    N.assign(faces * 3, 0.0);
    for (size_t f = 0; f < faces; ++f) {
        const int a = F[3 * f], b = F[3 * f + 1], c = F[3 * f + 2];
        if (a < 0 || b < 0 || c < 0 || size_t(a) >= verts || size_t(b) >= verts || size_t(c) >= verts)
            continue;
        const double e1[3] = {V[3 * b] - V[3 * a], V[3 * b + 1] - V[3 * a + 1], V[3 * b + 2] - V[3 * a + 2]};
        const double e2[3] = {V[3 * c] - V[3 * a], V[3 * c + 1] - V[3 * a + 1], V[3 * c + 2] - V[3 * a + 2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The negated form also rejects a NaN length.
        if (!(len > 0.0) || !std::isfinite(len))
            continue;
        N[3 * f] = n[0] / len;
        N[3 * f + 1] = n[1] / len;
        N[3 * f + 2] = n[2] / len;
    }
}

void perVertexNormalsAngleWeighted(const std::vector<double> &V, const std::vector<int> &F,
                                   const std::vector<double> &faceN, std::vector<double> &N)
{
    const size_t faces = F.size() / 3;
    const size_t verts = V.size() / 3;
    N.assign(verts * 3, 0.0);
    for (size_t f = 0; f < faces; ++f) {
        // A zero face normal, which is what perFaceNormals writes for a degenerate face,
        // contributes nothing.
        const double *fn = &faceN[3 * f];
        if (fn[0] == 0.0 && fn[1] == 0.0 && fn[2] == 0.0)
            continue;
        int idx[3] = {F[3 * f], F[3 * f + 1], F[3 * f + 2]};
        bool ok = true;
        for (int v : idx)
            ok = ok && v >= 0 && size_t(v) < verts;
        if (!ok)
            continue;
        for (int k = 0; k < 3; ++k) {
            // p is the corner being weighted and q, r are the other two; for k = 1 these are b, c,
            // a.
            const int p = idx[k], q = idx[(k + 1) % 3], r = idx[(k + 2) % 3];
            double u[3], w[3];
            for (int d = 0; d < 3; ++d) {
                u[d] = V[3 * q + d] - V[3 * p + d];
                w[d] = V[3 * r + d] - V[3 * p + d];
            }
            const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            const double lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            if (!(lu > 0.0) || !(lw > 0.0))
                continue;
            // Example: u = (1, 0, 0) and w = (0, 1, 0) give c = 0 and an angle of pi/2.
            double c = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (lu * lw);
            // Rounding can push the cosine slightly past plus or minus one, where acos returns
            // NaN.
            c = std::max(-1.0, std::min(1.0, c));
            const double angle = std::acos(c);
            if (!std::isfinite(angle))
                continue;
            for (int d = 0; d < 3; ++d)
                N[3 * p + d] += angle * fn[d];
        }
    }
    for (size_t v = 0; v < verts; ++v) {
        double *n = &N[3 * v];
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0.0 && std::isfinite(len)) {
            n[0] /= len;
            n[1] /= len;
            n[2] /= len;
        } else {
            // Vertices with a zero or non-finite sum get (0, 0, 0) rather than a division by zero.
            n[0] = n[1] = n[2] = 0.0;
        }
    }
}

} // namespace geom
