#pragma once
// Undirected edge grouping of a triangle face matrix: the shared building block of
// the boundary, adjacency, manifold, winding and subdivision functions.
//
// Half-edge h = 3 * f + i runs from F(f, i) to F(f, (i + 1) % 3). Half-edges that
// join the same two vertices (in either direction) form one group. Groups are
// ordered by (smaller vertex, larger vertex); within a group half-edges keep
// ascending index order, so every result built on top is deterministic.

#include <Eigen/Core>

#include <vector>

namespace geom {

struct EdgeGroups
{
    std::vector<int> order; // half-edges, grouped
    std::vector<int> start; // group g is order[start[g] .. start[g + 1]); size groupCount() + 1

    int groupCount() const { return start.empty() ? 0 : int(start.size()) - 1; }
    int groupSize(int g) const { return start[size_t(g) + 1] - start[size_t(g)]; }
};

// Source and target vertex of half-edge h.
inline int halfEdgeFrom(const Eigen::MatrixXi &F, int h) { return F(h / 3, h % 3); }
inline int halfEdgeTo(const Eigen::MatrixXi &F, int h) { return F(h / 3, (h % 3 + 1) % 3); }

// True when F has three columns (or no rows) and every entry lies in [0, vertexCount).
bool faceIndicesValid(const Eigen::MatrixXi &F, Eigen::Index vertexCount);

// One more than the largest index of F (0 for an empty matrix).
int vertexCountOf(const Eigen::MatrixXi &F);

// Groups the half-edges of F. Runs in O(m + n) plus a sort of each vertex's few
// edges (a counting sort by the smaller vertex). Precondition: faceIndicesValid(F, n)
// with n >= vertexCountOf(F); otherwise the result is empty.
EdgeGroups groupEdges(const Eigen::MatrixXi &F, int vertexCount);

} // namespace geom
