#include "geometry/Decimate.h"

#include "geometry/BoundaryLoop.h"
#include "geometry/EdgeGroups.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <queue>
#include <vector>

namespace geom {

namespace {

struct Candidate
{
    double cost;
    std::int64_t seq; // tie-break: older first, deterministic
    int a, b;
    unsigned va, vb; // versions of a and b when pushed
    bool operator>(const Candidate &o) const { return cost != o.cost ? cost > o.cost : seq > o.seq; }
};

class Collapser
{
public:
    Collapser(const Eigen::MatrixXd &V, std::vector<std::array<int, 3>> faces, int virtualVertex)
        : pos(V), face(std::move(faces)), inf(virtualVertex)
    {
        const size_t nv = size_t(inf) + 1;
        vertexFaces.resize(nv);
        blocked.resize(nv);
        faceCount.assign(nv, 0);
        alive.assign(nv, 1);
        version.assign(nv, 0);
        stamp.assign(nv, 0);
        faceAlive.assign(face.size(), 1);
        for (size_t f = 0; f < face.size(); ++f)
            for (int v : face[f]) {
                vertexFaces[size_t(v)].push_back(int(f));
                ++faceCount[size_t(v)];
            }
    }

    void push(int a, int b)
    {
        if (a == inf || b == inf)
            return;
        const double cost = (pos.row(a) - pos.row(b)).norm();
        if (!std::isfinite(cost))
            return;
        queue.push({cost, seq++, a, b, version[size_t(a)], version[size_t(b)]});
    }

    // Collapses while real faces exceed maxFaces; true when the target was reached.
    bool run(std::size_t maxFaces, std::size_t &realFaces)
    {
        while (realFaces > maxFaces) {
            if (queue.empty())
                return false;
            const Candidate c = queue.top();
            queue.pop();
            if (!alive[size_t(c.a)] || !alive[size_t(c.b)] || version[size_t(c.a)] != c.va
                || version[size_t(c.b)] != c.vb)
                continue;
            collapse(c.a, c.b, realFaces);
        }
        return true;
    }

    Eigen::MatrixXd pos;
    std::vector<std::array<int, 3>> face;
    std::vector<char> faceAlive;

private:
    bool hasVertex(int f, int v) const
    {
        return face[size_t(f)][0] == v || face[size_t(f)][1] == v || face[size_t(f)][2] == v;
    }

    void compactFaces(int v)
    {
        auto &list = vertexFaces[size_t(v)];
        size_t w = 0;
        for (int f : list)
            if (faceAlive[size_t(f)])
                list[w++] = f;
        list.resize(w);
    }

    void collapse(int a, int b, std::size_t &realFaces)
    {
        compactFaces(a);
        compactFaces(b);
        // The faces on edge ab and their opposite vertices.
        int shared[2] = {-1, -1};
        int opposite[2] = {-1, -1};
        int ns = 0;
        for (int f : vertexFaces[size_t(a)]) {
            if (!hasVertex(f, b))
                continue;
            if (ns == 2)
                return; // more than two faces: not collapsible
            shared[ns] = f;
            for (int v : face[size_t(f)])
                if (v != a && v != b)
                    opposite[ns] = v;
            ++ns;
        }
        if (ns != 2 || opposite[0] < 0 || opposite[1] < 0 || opposite[0] == opposite[1])
            return;
        // Link condition: a and b may share no neighbour but the two opposite ones.
        ++currentStamp;
        for (int f : vertexFaces[size_t(a)])
            for (int v : face[size_t(f)])
                stamp[size_t(v)] = currentStamp;
        int common = 0;
        ++currentStamp; // second mark: count each common neighbour once
        for (int f : vertexFaces[size_t(b)])
            for (int v : face[size_t(f)]) {
                if (v == a || v == b)
                    continue;
                if (stamp[size_t(v)] == currentStamp - 1) {
                    stamp[size_t(v)] = currentStamp;
                    ++common;
                }
            }
        // An opposite vertex with three faces would be left with two coinciding ones.
        if (common != 2 || faceCount[size_t(opposite[0])] <= 3 || faceCount[size_t(opposite[1])] <= 3) {
            // Retried once a collapse nearby has changed the neighbourhood.
            blocked[size_t(a)].push_back(b);
            blocked[size_t(b)].push_back(a);
            return;
        }

        for (int f : shared) {
            faceAlive[size_t(f)] = 0;
            if (!hasVertex(f, inf))
                --realFaces;
            for (int v : face[size_t(f)])
                --faceCount[size_t(v)];
        }
        pos.row(a) = (pos.row(a) + pos.row(b)) * 0.5;
        for (int f : vertexFaces[size_t(b)]) {
            if (!faceAlive[size_t(f)])
                continue;
            for (int &v : face[size_t(f)])
                if (v == b)
                    v = a;
            vertexFaces[size_t(a)].push_back(f);
            ++faceCount[size_t(a)];
        }
        faceCount[size_t(b)] = 0;
        vertexFaces[size_t(b)].clear();
        vertexFaces[size_t(b)].shrink_to_fit();
        alive[size_t(b)] = 0;
        ++version[size_t(a)];
        ++version[size_t(b)];

        compactFaces(a);
        ++currentStamp;
        stamp[size_t(a)] = currentStamp;
        for (int f : vertexFaces[size_t(a)])
            for (int v : face[size_t(f)])
                if (stamp[size_t(v)] != currentStamp) {
                    stamp[size_t(v)] = currentStamp;
                    push(a, v);
                    retryBlocked(v);
                }
        blocked[size_t(a)].clear();
        blocked[size_t(b)].clear();
        blocked[size_t(b)].shrink_to_fit();
    }

    void retryBlocked(int v)
    {
        auto &list = blocked[size_t(v)];
        for (int w : list)
            if (alive[size_t(w)])
                push(v, w);
        list.clear();
    }

    std::vector<std::vector<int>> vertexFaces;
    std::vector<std::vector<int>> blocked; // rejected partners per vertex
    std::vector<int> faceCount;
    std::vector<char> alive;
    std::vector<unsigned> version;
    std::vector<unsigned> stamp;
    unsigned currentStamp = 0;
    int inf;
    std::int64_t seq = 0;
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> queue;
};

} // namespace

DecimateResult decimate(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F, std::size_t maxFaces,
                        Eigen::MatrixXd &U, Eigen::MatrixXi &G)
{
    const int n = int(V.rows());
    if (V.cols() != 3 || !faceIndicesValid(F, n))
        return DecimateResult::Refused;
    const int m = int(F.rows());

    // Close every boundary loop with a fan to the virtual vertex n.
    std::vector<std::array<int, 3>> faces;
    faces.reserve(size_t(m) + size_t(m) / 2 + 8);
    for (int f = 0; f < m; ++f)
        faces.push_back({{F(f, 0), F(f, 1), F(f, 2)}});
    {
        const EdgeGroups groups = groupEdges(F, n);
        for (int g = 0; g < groups.groupCount(); ++g) {
            const int sz = groups.groupSize(g);
            if (sz > 2)
                return DecimateResult::Refused;
            if (sz == 1) {
                const int h = groups.order[size_t(groups.start[size_t(g)])];
                faces.push_back({{halfEdgeTo(F, h), halfEdgeFrom(F, h), n}});
            }
        }
    }
    Eigen::MatrixXi closed(Eigen::Index(faces.size()), 3);
    for (size_t f = 0; f < faces.size(); ++f)
        closed.row(Eigen::Index(f)) << faces[f][0], faces[f][1], faces[f][2];
    const EdgeGroups closedGroups = groupEdges(closed, n + 1);
    for (int g = 0; g < closedGroups.groupCount(); ++g)
        if (closedGroups.groupSize(g) > 2)
            return DecimateResult::Refused;

    Eigen::MatrixXd P(Eigen::Index(n) + 1, 3);
    P.topRows(n) = V;
    P.row(n).setZero(); // never read: edges of the virtual vertex are never collapsed

    Collapser c(P, std::move(faces), n);
    for (int g = 0; g < closedGroups.groupCount(); ++g) {
        const int h = closedGroups.order[size_t(closedGroups.start[size_t(g)])];
        const int a = halfEdgeFrom(closed, h), b = halfEdgeTo(closed, h);
        if (a != b)
            c.push(a, b);
    }
    std::size_t realFaces = size_t(m);
    const bool reached = c.run(maxFaces, realFaces);

    // Surviving real faces in their original order, vertices renumbered in order.
    std::vector<int> remap(size_t(n), -1);
    for (int f = 0; f < m; ++f)
        if (c.faceAlive[size_t(f)])
            for (int v : c.face[size_t(f)])
                remap[size_t(v)] = 0;
    int nu = 0;
    for (int v = 0; v < n; ++v)
        if (remap[size_t(v)] == 0)
            remap[size_t(v)] = nu++;
    Eigen::MatrixXd outU(nu, 3);
    for (int v = 0; v < n; ++v)
        if (remap[size_t(v)] >= 0)
            outU.row(remap[size_t(v)]) = c.pos.row(v);
    Eigen::MatrixXi outG(Eigen::Index(realFaces), 3);
    Eigen::Index r = 0;
    for (int f = 0; f < m; ++f)
        if (c.faceAlive[size_t(f)]) {
            const auto &fv = c.face[size_t(f)];
            outG.row(r++) << remap[size_t(fv[0])], remap[size_t(fv[1])], remap[size_t(fv[2])];
        }
    U.swap(outU);
    G.swap(outG);
    return reached ? DecimateResult::Done : DecimateResult::TargetNotReached;
}

} // namespace geom
