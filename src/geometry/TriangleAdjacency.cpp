/*
 * Fills TT and TTi from the edge groups of F, linking only undirected edges with exactly two
 * sides, each side to the other.
 */
#include "geometry/TriangleAdjacency.h"

#include "geometry/EdgeGroups.h"

namespace geom {

bool triangleTriangleAdjacency(const Eigen::MatrixXi &F, Eigen::Index vertexCount, Eigen::MatrixXi &TT,
                               Eigen::MatrixXi &TTi)
{
    if (!faceIndicesValid(F, vertexCount)) {
        TT.resize(0, 3);
        TTi.resize(0, 3);
        return false;
    }
    // -1 marks boundary and non-manifold sides; only groups of size 2 overwrite it below.
    TT.setConstant(F.rows(), 3, -1);
    TTi.setConstant(F.rows(), 3, -1);
    const EdgeGroups groups = groupEdges(F, int(vertexCount));
    for (int g = 0; g < groups.groupCount(); ++g) {
        if (groups.groupSize(g) != 2)
            continue;
        const int h0 = groups.order[size_t(groups.start[size_t(g)])];
        const int h1 = groups.order[size_t(groups.start[size_t(g)]) + 1];
        // h / 3 and h % 3 split a half-edge id into face and edge index.
        TT(h0 / 3, h0 % 3) = h1 / 3;
        TTi(h0 / 3, h0 % 3) = h1 % 3;
        TT(h1 / 3, h1 % 3) = h0 / 3;
        TTi(h1 / 3, h1 % 3) = h0 % 3;
    }
    return true;
}

} // namespace geom
