#include "geometry/BoundaryLoop.h"

#include "geometry/EdgeGroups.h"

#include <algorithm>
#include <unordered_map>

namespace geom {

namespace {

// Half-edge after h in its face: starts where h ends.
inline int nextInFace(int h) { return 3 * (h / 3) + (h % 3 + 1) % 3; }

struct Boundary
{
    std::vector<int> twin;     // the other half-edge of a two-face edge, -1 for a boundary edge, -2 otherwise
    std::vector<int> outStart; // CSR: boundary half-edges leaving each vertex, ascending
    std::vector<int> out;
    int count = 0;             // boundary half-edges
};

Boundary boundaryOf(const Eigen::MatrixXi &F, int n)
{
    Boundary b;
    const EdgeGroups groups = groupEdges(F, n);
    b.twin.assign(size_t(3) * size_t(F.rows()), -2);
    std::vector<int> boundary;
    for (int g = 0; g < groups.groupCount(); ++g) {
        const int s = groups.start[size_t(g)];
        if (groups.groupSize(g) == 1) {
            const int h = groups.order[size_t(s)];
            b.twin[size_t(h)] = -1;
            boundary.push_back(h);
        } else if (groups.groupSize(g) == 2) {
            const int h0 = groups.order[size_t(s)], h1 = groups.order[size_t(s) + 1];
            b.twin[size_t(h0)] = h1;
            b.twin[size_t(h1)] = h0;
        }
    }
    std::sort(boundary.begin(), boundary.end());
    b.count = int(boundary.size());
    b.outStart.assign(size_t(n) + 1, 0);
    for (int h : boundary)
        ++b.outStart[size_t(halfEdgeFrom(F, h)) + 1];
    for (int v = 0; v < n; ++v)
        b.outStart[size_t(v) + 1] += b.outStart[size_t(v)];
    b.out.resize(boundary.size());
    std::vector<int> cursor(b.outStart.begin(), b.outStart.end() - 1);
    for (int h : boundary)
        b.out[size_t(cursor[size_t(halfEdgeFrom(F, h))]++)] = h;
    return b;
}

// The boundary half-edge that leaves the end of boundary half-edge h on the far
// side of the fan of faces that h's face starts around that vertex; -1 when the
// fan is interrupted by an edge of mixed orientation or of more than two faces.
int nextAroundVertex(const Eigen::MatrixXi &F, const Boundary &b, int h)
{
    int g = nextInFace(h); // leaves the same vertex inside h's face
    for (size_t steps = 0; steps <= b.twin.size(); ++steps) {
        const int t = b.twin[size_t(g)];
        if (t == -1)
            return g;
        if (t < 0 || halfEdgeFrom(F, t) != halfEdgeTo(F, g))
            return -1;
        g = nextInFace(t);
    }
    return -1;
}

} // namespace

std::vector<std::vector<int>> boundaryLoops(const Eigen::MatrixXi &F, std::vector<char> *closed)
{
    std::vector<std::vector<int>> loops;
    if (closed)
        closed->clear();
    const int n = vertexCountOf(F);
    if (F.rows() == 0 || !faceIndicesValid(F, n))
        return loops;
    const Boundary b = boundaryOf(F, n);
    if (b.count == 0)
        return loops;

    std::vector<char> used(b.twin.size(), 0);
    const auto firstUnused = [&](int v) {
        for (int pos = b.outStart[size_t(v)]; pos < b.outStart[size_t(v) + 1]; ++pos)
            if (!used[size_t(b.out[size_t(pos)])])
                return b.out[size_t(pos)];
        return -1;
    };
    for (int start = 0; start < n; ++start) {
        for (int h0 = firstUnused(start); h0 >= 0; h0 = firstUnused(start)) {
            std::vector<int> loop;
            int last = h0;
            for (int h = h0; h >= 0 && !used[size_t(h)];) {
                used[size_t(h)] = 1;
                loop.push_back(halfEdgeFrom(F, h));
                last = h;
                int next = nextAroundVertex(F, b, h);
                if (next < 0 || used[size_t(next)])
                    next = next == h0 ? h0 : firstUnused(halfEdgeTo(F, h));
                h = next;
            }
            const bool backAtStart = halfEdgeTo(F, last) == loop.front();
            loops.push_back(std::move(loop));
            if (closed)
                closed->push_back(backAtStart ? 1 : 0);
        }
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

std::vector<std::vector<int>> simpleLoops(const std::vector<int> &loop)
{
    // The vertices walked so far, as a stack; meeting one of them again closes the
    // stretch since then into a loop of its own.
    std::vector<std::vector<int>> out;
    std::vector<int> stack;
    std::unordered_map<int, size_t> at; // vertex -> its position on the stack
    for (int v : loop) {
        const auto it = at.find(v);
        if (it == at.end()) {
            at.emplace(v, stack.size());
            stack.push_back(v);
            continue;
        }
        const size_t from = it->second;
        out.emplace_back(stack.begin() + std::ptrdiff_t(from), stack.end());
        for (size_t i = from + 1; i < stack.size(); ++i)
            at.erase(stack[i]);
        stack.resize(from + 1);
    }
    if (!stack.empty())
        out.push_back(std::move(stack));
    return out;
}

} // namespace geom
