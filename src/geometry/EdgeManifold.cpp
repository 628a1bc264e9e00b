/*
 * Counts undirected edges whose edge group holds more than two half-edges. isEdgeManifold is true
 * only for a count of zero, so the -1 returned for invalid input makes it false.
 */
#include "geometry/EdgeManifold.h"

#include "geometry/EdgeGroups.h"

namespace geom {

int countNonManifoldEdges(const Eigen::MatrixXi &F)
{
    const int n = vertexCountOf(F);
    if (F.rows() == 0)
        return 0;
    // n comes from F's own largest index, so this fails only on a negative entry or on a column
    // count other than three.
    if (!faceIndicesValid(F, n))
        return -1;
    const EdgeGroups groups = groupEdges(F, n);
    int count = 0;
    for (int g = 0; g < groups.groupCount(); ++g)
        if (groups.groupSize(g) > 2)
            ++count;
    return count;
}

bool isEdgeManifold(const Eigen::MatrixXi &F)
{
    return countNonManifoldEdges(F) == 0;
}

} // namespace geom
