/*
 * Subdivides a mesh by splitting each triangle into four, one round per level. Each round groups
 * the half-edges by undirected edge, appends one midpoint per group after the old vertices and
 * rebuilds every face from its three midpoints. upsample validates first and refines copies, so V
 * and F change only after every round has run.
 */
#include "geometry/Upsample.h"

#include "geometry/EdgeGroups.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace geom {

namespace {

void upsampleOnce(Eigen::MatrixXd &V, Eigen::MatrixXi &F)
{
    const int n = int(V.rows());
    const int m = int(F.rows());
    const EdgeGroups groups = groupEdges(F, n);
    const int ne = groups.groupCount();

    // Midpoint index per half-edge.
    std::vector<int> mid(size_t(3) * size_t(m));
    // For example, one triangle (n = 3, ne = 3) becomes 6 vertices and 4 faces.
    Eigen::MatrixXd NV(Eigen::Index(n) + ne, 3);
    NV.topRows(n) = V;
    for (int g = 0; g < ne; ++g) {
        const int first = groups.order[size_t(groups.start[size_t(g)])];
        const int a = halfEdgeFrom(F, first), b = halfEdgeTo(F, first);
        const int lo = std::min(a, b), hi = std::max(a, b);
        // Same operand order on every mesh sharing the edge: identical midpoints.
        NV.row(n + g) = (V.row(lo) + V.row(hi)) * 0.5;
        // Every half-edge of the group, from either face, gets the same midpoint index, so
        // neighbouring faces share it.
        for (int k = groups.start[size_t(g)]; k < groups.start[size_t(g) + 1]; ++k)
            mid[size_t(groups.order[size_t(k)])] = n + g;
    }

    Eigen::MatrixXi NF(Eigen::Index(4) * m, 3);
    for (int f = 0; f < m; ++f) {
        const int a = F(f, 0), b = F(f, 1), c = F(f, 2);
        // mid is indexed by half-edge id 3 * f + k, edge k running from corner k to corner k + 1.
        const int ab = mid[size_t(3 * f)], bc = mid[size_t(3 * f + 1)], ca = mid[size_t(3 * f + 2)];
        NF.row(4 * f + 0) << a, ab, ca;
        NF.row(4 * f + 1) << b, bc, ab;
        NF.row(4 * f + 2) << ab, bc, ca;
        NF.row(4 * f + 3) << bc, c, ca;
    }
    V.swap(NV);
    F.swap(NF);
}

} // namespace

std::int64_t refinedFaceCount(std::int64_t faces, unsigned int levels)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // The loop stops on a count of 0 or less and once the cap is reached; e.g. 3 faces over 2
    // levels give 12, then 48.
    for (unsigned int l = 0; l < levels && faces > 0 && faces < most; ++l)
        faces = faces > most / 4 ? most : faces * 4;
    return faces;
}

bool upsample(Eigen::MatrixXd &V, Eigen::MatrixXi &F, unsigned int levels, std::int64_t maxFaces)
{
    // Zero levels succeeds even on invalid input, because nothing is read.
    if (levels == 0)
        return true;
    if (V.cols() != 3 || !faceIndicesValid(F, V.rows()))
        return false;
    if (refinedFaceCount(F.rows(), levels) > maxFaces)
        return false;
    Eigen::MatrixXd NV = V;
    Eigen::MatrixXi NF = F;
    for (unsigned int l = 0; l < levels; ++l)
        upsampleOnce(NV, NF);
    V.swap(NV);
    F.swap(NF);
    return true;
}

} // namespace geom
