/*
 * Validates face matrices, finds the vertex count a face matrix implies, and groups half-edges
 * into undirected edges in two sorts. A counting sort buckets half-edges by their smaller
 * endpoint, then each bucket is sorted by the larger endpoint with the half-edge index breaking
 * ties. groupEdges checks faceIndicesValid before indexing the buckets, and on empty or invalid
 * input it returns only start = {0}, so groupCount() is 0.
 */
#include "geometry/EdgeGroups.h"

#include <algorithm>

namespace geom {

bool faceIndicesValid(const Eigen::MatrixXi &F, Eigen::Index vertexCount)
{
    if (F.rows() == 0)
        return true;
    if (F.cols() != 3)
        return false;
    // Rows exist and there are three columns here, so minCoeff and maxCoeff always see at least
    // three entries.
    return F.minCoeff() >= 0 && Eigen::Index(F.maxCoeff()) < vertexCount;
}

int vertexCountOf(const Eigen::MatrixXi &F)
{
    if (F.size() == 0)
        return 0;
    // The max with 0 gives 0 rather than a negative count when every index is negative; a largest
    // index of 5 gives 6.
    return std::max(0, F.maxCoeff() + 1);
}

EdgeGroups groupEdges(const Eigen::MatrixXi &F, int vertexCount)
{
    EdgeGroups g;
    if (F.rows() == 0 || !faceIndicesValid(F, vertexCount)) {
        g.start.push_back(0);
        return g;
    }
    const int m = int(F.rows());
    const int hn = 3 * m;

    // Counting sort of the half-edges by their smaller vertex.
    std::vector<int> bucket(size_t(vertexCount) + 1, 0);
    for (int h = 0; h < hn; ++h) {
        const int a = halfEdgeFrom(F, h), b = halfEdgeTo(F, h);
        // The +1 offset makes the prefix sum below leave each vertex's first slot at bucket[v];
        // smaller endpoints 0, 0, 1 give counts [0, 2, 1], then starts [0, 2, 3].
        ++bucket[size_t(std::min(a, b)) + 1];
    }
    for (int v = 0; v < vertexCount; ++v)
        bucket[size_t(v) + 1] += bucket[size_t(v)];
    g.order.resize(size_t(hn));
    {
        // Per-bucket write cursors, dropping the final total; as h ascends, each bucket is filled
        // in ascending half-edge order.
        std::vector<int> fill(bucket.begin(), bucket.end() - 1);
        for (int h = 0; h < hn; ++h) {
            const int a = halfEdgeFrom(F, h), b = halfEdgeTo(F, h);
            g.order[size_t(fill[size_t(std::min(a, b))]++)] = h;
        }
    }

    // Inside a bucket, order by the larger vertex (the half-edge index breaks ties).
    g.start.reserve(size_t(hn) / 2 + 2);
    for (int v = 0; v < vertexCount; ++v) {
        const auto first = g.order.begin() + bucket[size_t(v)];
        const auto last = g.order.begin() + bucket[size_t(v) + 1];
        if (first == last)
            continue;
        // std::sort is not stable, so the index tie-break is what keeps groups deterministic.
        std::sort(first, last, [&F](int x, int y) {
            const int hx = std::max(halfEdgeFrom(F, x), halfEdgeTo(F, x));
            const int hy = std::max(halfEdgeFrom(F, y), halfEdgeTo(F, y));
            return hx != hy ? hx < hy : x < y;
        });
        int prev = -1;
        for (auto it = first; it != last; ++it) {
            const int hi = std::max(halfEdgeFrom(F, *it), halfEdgeTo(F, *it));
            // The bucket fixes the smaller endpoint, so a change of the larger one marks a new
            // undirected edge.
            if (hi != prev) {
                g.start.push_back(int(it - g.order.begin()));
                prev = hi;
            }
        }
    }
    // Closing sentinel, so groupSize also works for the last group.
    g.start.push_back(hn);
    return g;
}

} // namespace geom
