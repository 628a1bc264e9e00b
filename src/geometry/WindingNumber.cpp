/*
 * Checks each group of half-edges from groupEdges for balance: a half-edge running from a lower to
 * a higher vertex index counts +1, the reverse counts -1, and any group with a nonzero sum fails.
 * Half-edges of degenerate faces are skipped, and an empty face matrix passes.
 */
#include "geometry/WindingNumber.h"

#include "geometry/EdgeGroups.h"

namespace geom {

bool isPiecewiseConstantWindingNumber(const Eigen::MatrixXi &F)
{
    if (F.rows() == 0)
        return true;
    const int n = vertexCountOf(F);
    if (!faceIndicesValid(F, n))
        return false;
    const EdgeGroups groups = groupEdges(F, n);
    for (int g = 0; g < groups.groupCount(); ++g) {
        int balance = 0;
        for (int k = groups.start[size_t(g)]; k < groups.start[size_t(g) + 1]; ++k) {
            const int h = groups.order[size_t(k)];
            if (halfEdgeFrom(F, h) == halfEdgeTo(F, h))
                continue; // an edge of a degenerate face bounds nothing
            balance += halfEdgeFrom(F, h) < halfEdgeTo(F, h) ? 1 : -1;
        }
        if (balance != 0)
            return false;
    }
    return true;
}

} // namespace geom
