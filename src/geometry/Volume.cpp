/*
 * Computes mesh volumes as sums of signed tetrahedron volumes. inertiaVolume uses each live
 * VcgMesh face with the origin as apex. signedTetrahedraVolume uses flat index triples with a
 * given apex through signedTetVolume. Both skip faces with out-of-range corners and terms that are
 * not finite.
 */
#include "geometry/Volume.h"

#include <cmath>

namespace geom {

double inertiaVolume(const VcgMesh &m)
{
    double sum = 0.0;
    for (const VcgFace &f : m.face) {
        if (f.deleted)
            continue;
        bool ok = true;
        for (int v : f.V)
            ok = ok && v >= 0 && size_t(v) < m.vert.size();
        if (!ok)
            continue;
        const Point3f &a = m.vert[size_t(f.V[0])].P;
        const Point3f &b = m.vert[size_t(f.V[1])].P;
        const Point3f &c = m.vert[size_t(f.V[2])].P;
        // a . (b x c) / 6 in double precision.
        const double cx = double(b.y) * c.z - double(b.z) * c.y;
        const double cy = double(b.z) * c.x - double(b.x) * c.z;
        const double cz = double(b.x) * c.y - double(b.y) * c.x;
        const double t = (double(a.x) * cx + double(a.y) * cy + double(a.z) * cz) / 6.0;
        if (std::isfinite(t))
            sum += t;
    }
    return sum;
}

double signedTetVolume(const double *a, const double *b, const double *c, const double *d)
{
    const double ad[3] = {a[0] - d[0], a[1] - d[1], a[2] - d[2]};
    const double bd[3] = {b[0] - d[0], b[1] - d[1], b[2] - d[2]};
    const double cd[3] = {c[0] - d[0], c[1] - d[1], c[2] - d[2]};
    const double x[3] = {bd[1] * cd[2] - bd[2] * cd[1], bd[2] * cd[0] - bd[0] * cd[2],
                         bd[0] * cd[1] - bd[1] * cd[0]};
    // With d at the origin this is -(a . (b x c)) / 6; e.g. a = (1,0,0), b = (0,1,0), c = (0,0,1)
    // gives -1/6, where inertiaVolume gives +1/6.
    return -(ad[0] * x[0] + ad[1] * x[1] + ad[2] * x[2]) / 6.0;
}

double signedTetrahedraVolume(const std::vector<double> &V, const std::vector<int> &F, const double apex[3])
{
    // Three doubles per vertex, so one or two trailing values form no vertex.
    const size_t verts = V.size() / 3;
    double sum = 0.0;
    // The f + 2 bound ignores a trailing partial triple in F.
    for (size_t f = 0; f + 2 < F.size(); f += 3) {
        const int a = F[f], b = F[f + 1], c = F[f + 2];
        if (a < 0 || b < 0 || c < 0 || size_t(a) >= verts || size_t(b) >= verts || size_t(c) >= verts)
            continue;
        const double t = signedTetVolume(&V[3 * size_t(a)], &V[3 * size_t(b)], &V[3 * size_t(c)], apex);
        if (std::isfinite(t))
            sum += t;
    }
    return sum;
}

} // namespace geom
