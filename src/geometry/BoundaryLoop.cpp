#include "geometry/BoundaryLoop.h"

#include "geometry/EdgeGroups.h"

#include <algorithm>

namespace geom {

std::vector<std::vector<int>> boundaryLoops(const Eigen::MatrixXi &F)
{
    std::vector<std::vector<int>> loops;
    const int n = vertexCountOf(F);
    if (F.rows() == 0 || !faceIndicesValid(F, n))
        return loops;
    const EdgeGroups groups = groupEdges(F, n);

    // Boundary half-edges in ascending order, plus each vertex's outgoing ones (CSR).
    std::vector<int> boundary;
    for (int g = 0; g < groups.groupCount(); ++g)
        if (groups.groupSize(g) == 1)
            boundary.push_back(groups.order[size_t(groups.start[size_t(g)])]);
    if (boundary.empty())
        return loops;
    std::sort(boundary.begin(), boundary.end());

    std::vector<int> outStart(size_t(n) + 1, 0);
    for (int h : boundary)
        ++outStart[size_t(halfEdgeFrom(F, h)) + 1];
    for (int v = 0; v < n; ++v)
        outStart[size_t(v) + 1] += outStart[size_t(v)];
    std::vector<int> out(boundary.size());
    std::vector<int> cursor(outStart.begin(), outStart.end() - 1);
    for (size_t k = 0; k < boundary.size(); ++k)
        out[size_t(cursor[size_t(halfEdgeFrom(F, boundary[k]))]++)] = int(k);
    // Position of the next unused outgoing edge per vertex.
    std::vector<int> nextOut(outStart.begin(), outStart.end() - 1);
    std::vector<char> used(boundary.size(), 0);

    for (size_t k0 = 0; k0 < boundary.size(); ++k0) {
        if (used[k0])
            continue;
        std::vector<int> loop;
        const int startVertex = halfEdgeFrom(F, boundary[k0]);
        size_t k = k0;
        for (;;) {
            used[k] = 1;
            loop.push_back(halfEdgeFrom(F, boundary[k]));
            const int to = halfEdgeTo(F, boundary[k]);
            if (to == startVertex)
                break;
            // Next unused outgoing boundary edge of `to`.
            int &pos = nextOut[size_t(to)];
            while (pos < outStart[size_t(to) + 1] && used[size_t(out[size_t(pos)])])
                ++pos;
            if (pos == outStart[size_t(to) + 1]) {
                loop.push_back(to); // open chain: keep its last vertex too
                break;
            }
            k = size_t(out[size_t(pos)]);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

std::vector<int> longestBoundaryLoop(const Eigen::MatrixXi &F)
{
    std::vector<std::vector<int>> loops = boundaryLoops(F);
    size_t best = 0;
    for (size_t i = 1; i < loops.size(); ++i)
        if (loops[i].size() > loops[best].size())
            best = i;
    return loops.empty() ? std::vector<int>() : std::move(loops[best]);
}

} // namespace geom
