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
    // Walk from the lowest boundary vertex not yet on a loop; at each vertex take
    // its first outgoing boundary edge (lowest face first) whose end is not yet on
    // a loop. A loop ends where no such edge is left, normally back at its start.
    std::vector<char> onBoundary(size_t(n), 0), visited(size_t(n), 0);
    for (int h : boundary) {
        onBoundary[size_t(halfEdgeFrom(F, h))] = 1;
        onBoundary[size_t(halfEdgeTo(F, h))] = 1;
    }
    for (int start = 0; start < n; ++start) {
        if (!onBoundary[size_t(start)] || visited[size_t(start)])
            continue;
        std::vector<int> loop{start};
        visited[size_t(start)] = 1;
        for (int v = start;;) {
            int next = -1;
            for (int pos = outStart[size_t(v)]; pos < outStart[size_t(v) + 1] && next < 0; ++pos) {
                const int to = halfEdgeTo(F, boundary[size_t(out[size_t(pos)])]);
                if (!visited[size_t(to)])
                    next = to;
            }
            if (next < 0)
                break;
            loop.push_back(next);
            visited[size_t(next)] = 1;
            v = next;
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
