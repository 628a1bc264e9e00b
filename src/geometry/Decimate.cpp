#include "geometry/Decimate.h"

#include "geometry/BoundaryLoop.h"
#include "geometry/EdgeGroups.h"
#include "geometry/EdgeManifold.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <queue>
#include <vector>

namespace geom {

namespace {

// Symmetric 4 x 4 quadric of squared distances to planes, upper triangle.
struct Quadric
{
    double q[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    void addPlane(const Eigen::Vector3d &n, double d, double w)
    {
        const double a = n.x(), b = n.y(), c = n.z();
        const double v[10] = {a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d};
        for (int i = 0; i < 10; ++i)
            q[i] += w * v[i];
    }
    Quadric &operator+=(const Quadric &o)
    {
        for (int i = 0; i < 10; ++i)
            q[i] += o.q[i];
        return *this;
    }
    double error(const Eigen::Vector3d &p) const
    {
        const double x = p.x(), y = p.y(), z = p.z();
        return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y
               + 2 * q[5] * y * z + 2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
    }
};

// Removing vertex `from` by moving it onto `to`, which stays where it is.
struct Candidate
{
    int tier; // 1 when `from` is one of the vertices to keep while anything else can go
    double cost;
    std::int64_t seq; // tie-break: older first, deterministic
    int from, to;
    unsigned vf, vt; // versions of from and to when pushed
    bool second;     // the edge's dearer direction, queued after the cheaper one turned a face over
    bool operator>(const Candidate &o) const
    {
        if (tier != o.tier)
            return tier > o.tier;
        return cost != o.cost ? cost > o.cost : seq > o.seq;
    }
};

// Faces removed between two progress reports.
constexpr std::size_t kProgressStep = 8192;

// A collapse may turn a face by at most this much (cosine of the angle between its
// normals before and after).
constexpr double kMinNormalCosine = 0.2;

class Collapser
{
public:
    // Vertices from firstVirtual on and faces from realFaceCount on only close the boundary.
    Collapser(const Eigen::MatrixXd &V, std::vector<std::array<int, 3>> faces, int firstVirtual,
              int realFaceCount, std::size_t keepFirst)
        : pos(V), face(std::move(faces)), inf(firstVirtual), realFaceCount(realFaceCount), keepFirst(keepFirst)
    {
        const size_t nv = size_t(V.rows());
        vertexFaces.resize(nv);
        blocked.resize(nv);
        faceCount.assign(nv, 0);
        alive.assign(nv, 1);
        version.assign(nv, 0);
        stamp.assign(nv, 0);
        quadric.resize(nv);
        faceAlive.assign(face.size(), 1);
        for (size_t f = 0; f < face.size(); ++f)
            for (int v : face[f]) {
                vertexFaces[size_t(v)].push_back(int(f));
                ++faceCount[size_t(v)];
            }
        // Each vertex carries the planes of its faces, weighted by area, so moving
        // it within them costs nothing and off them costs its squared distance.
        for (int f = 0; f < realFaceCount; ++f) {
            const auto &t = face[size_t(f)];
            const Eigen::Vector3d p0 = at(t[0]);
            const Eigen::Vector3d cr = (at(t[1]) - p0).cross(at(t[2]) - p0);
            const double len = cr.norm();
            if (!(len > 0.0) || !std::isfinite(len))
                continue;
            const Eigen::Vector3d nrm = cr / len;
            for (int v : t)
                quadric[size_t(v)].addPlane(nrm, -nrm.dot(p0), 0.5 * len);
        }
        // Along a boundary edge, a plane through it upright on its face keeps the
        // outline in place the same way.
        for (size_t f = size_t(realFaceCount); f < face.size(); ++f) {
            const int b = face[f][0], a = face[f][1]; // real edge a -> b of the closing face
            const int owner = realFaceOf(a, b);
            if (owner < 0)
                continue;
            const auto &t = face[size_t(owner)];
            const Eigen::Vector3d n = (at(t[1]) - at(t[0])).cross(at(t[2]) - at(t[0]));
            const Eigen::Vector3d e = at(b) - at(a);
            Eigen::Vector3d side = e.cross(n);
            const double len = side.norm();
            if (!(len > 0.0) || !std::isfinite(len))
                continue;
            side /= len;
            const Eigen::Vector3d pa = at(a);
            quadric[size_t(a)].addPlane(side, -side.dot(pa), e.squaredNorm());
            quadric[size_t(b)].addPlane(side, -side.dot(pa), e.squaredNorm());
        }
    }

    // Queues the cheaper direction of edge ab; the other one is queued only when
    // that direction turns a face over (the link condition is the same both ways).
    void pushEdge(int a, int b)
    {
        Candidate ab, ba;
        const bool hasAb = candidate(a, b, false, ab), hasBa = candidate(b, a, false, ba);
        if (hasAb && (!hasBa || !(ab > ba)))
            queue.push(ab);
        else if (hasBa)
            queue.push(ba);
    }

    // Collapses while real faces exceed maxFaces; true when the target was reached.
    bool run(std::size_t maxFaces, std::size_t &realFaces, const std::function<void(double)> &progress)
    {
        const std::size_t from = realFaces;
        std::size_t reported = realFaces;
        while (realFaces > maxFaces) {
            if (queue.empty())
                return false;
            if (progress && reported - realFaces >= kProgressStep) {
                reported = realFaces;
                progress(double(from - realFaces) / double(from - maxFaces));
            }
            const Candidate c = queue.top();
            queue.pop();
            if (!alive[size_t(c.from)] || !alive[size_t(c.to)] || version[size_t(c.from)] != c.vf
                || version[size_t(c.to)] != c.vt)
                continue;
            collapse(c, realFaces);
        }
        return true;
    }

    Eigen::MatrixXd pos;
    std::vector<std::array<int, 3>> face;
    std::vector<char> faceAlive;

private:
    Eigen::Vector3d at(int v) const { return pos.row(v).transpose(); }

    int realFaceOf(int a, int b) const
    {
        for (int f : vertexFaces[size_t(a)])
            if (f < realFaceCount && hasVertex(f, b))
                return f;
        return -1;
    }

    bool candidate(int from, int to, bool second, Candidate &c)
    {
        if (from >= inf || to >= inf)
            return false;
        Quadric q = quadric[size_t(from)];
        q += quadric[size_t(to)];
        const double cost = std::max(0.0, q.error(at(to)));
        if (!std::isfinite(cost))
            return false;
        const int tier = size_t(from) < keepFirst ? 1 : 0;
        c = {tier, cost, seq++, from, to, version[size_t(from)], version[size_t(to)], second};
        return true;
    }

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

    // Faces around `from` that stay (they do not hold `to`) must keep a usable,
    // not overturned normal once `from` sits at the place of `to`.
    bool keepsFacesUpright(int from, int to) const
    {
        for (int f : vertexFaces[size_t(from)]) {
            if (!faceAlive[size_t(f)] || hasVertex(f, to) || f >= realFaceCount)
                continue;
            Eigen::Vector3d p[3], q[3];
            for (int k = 0; k < 3; ++k) {
                const int v = face[size_t(f)][size_t(k)];
                p[k] = at(v);
                q[k] = v == from ? at(to) : p[k];
            }
            const Eigen::Vector3d before = (p[1] - p[0]).cross(p[2] - p[0]);
            const Eigen::Vector3d after = (q[1] - q[0]).cross(q[2] - q[0]);
            const double lb = before.norm(), la = after.norm();
            if (!(lb > 0.0))
                continue; // already degenerate: nothing to overturn
            if (!(la > 0.0) || before.dot(after) < kMinNormalCosine * lb * la)
                return false;
        }
        return true;
    }

    void collapse(const Candidate &c, std::size_t &realFaces)
    {
        const int from = c.from, to = c.to;
        compactFaces(from);
        compactFaces(to);
        // The faces on the edge and their opposite vertices.
        int shared[2] = {-1, -1};
        int opposite[2] = {-1, -1};
        int ns = 0;
        for (int f : vertexFaces[size_t(from)]) {
            if (!hasVertex(f, to))
                continue;
            if (ns == 2)
                return; // more than two faces: not collapsible
            shared[ns] = f;
            for (int v : face[size_t(f)])
                if (v != from && v != to)
                    opposite[ns] = v;
            ++ns;
        }
        if (ns != 2 || opposite[0] < 0 || opposite[1] < 0 || opposite[0] == opposite[1])
            return;
        // Link condition: the endpoints may share no neighbour but the two opposite ones.
        ++currentStamp;
        for (int f : vertexFaces[size_t(from)])
            for (int v : face[size_t(f)])
                stamp[size_t(v)] = currentStamp;
        int common = 0;
        ++currentStamp; // second mark: count each common neighbour once
        for (int f : vertexFaces[size_t(to)])
            for (int v : face[size_t(f)]) {
                if (v == from || v == to)
                    continue;
                if (stamp[size_t(v)] == currentStamp - 1) {
                    stamp[size_t(v)] = currentStamp;
                    ++common;
                }
            }
        // An opposite vertex with three faces would be left with two coinciding ones.
        const bool linkOk = common == 2 && faceCount[size_t(opposite[0])] > 3 && faceCount[size_t(opposite[1])] > 3;
        const bool upright = linkOk && keepsFacesUpright(from, to);
        if (linkOk && !upright && !c.second) {
            Candidate other;
            if (candidate(to, from, true, other))
                queue.push(other);
        }
        if (!upright) {
            // Retried once a collapse nearby has changed the neighbourhood.
            block(from, to);
            block(to, from);
            return;
        }

        for (int f : shared) {
            faceAlive[size_t(f)] = 0;
            if (f < realFaceCount)
                --realFaces;
            for (int v : face[size_t(f)])
                --faceCount[size_t(v)];
        }
        quadric[size_t(to)] += quadric[size_t(from)];
        for (int f : vertexFaces[size_t(from)]) {
            if (!faceAlive[size_t(f)])
                continue;
            for (int &v : face[size_t(f)])
                if (v == from)
                    v = to;
            vertexFaces[size_t(to)].push_back(f);
            ++faceCount[size_t(to)];
        }
        faceCount[size_t(from)] = 0;
        vertexFaces[size_t(from)].clear();
        vertexFaces[size_t(from)].shrink_to_fit();
        alive[size_t(from)] = 0;
        ++version[size_t(from)];
        ++version[size_t(to)];

        compactFaces(to);
        ++currentStamp;
        stamp[size_t(to)] = currentStamp;
        for (int f : vertexFaces[size_t(to)])
            for (int v : face[size_t(f)])
                if (stamp[size_t(v)] != currentStamp) {
                    stamp[size_t(v)] = currentStamp;
                    pushEdge(to, v);
                    retryBlocked(v);
                }
        blocked[size_t(to)].clear();
        blocked[size_t(from)].clear();
        blocked[size_t(from)].shrink_to_fit();
    }

    // Each partner once: a pair refused again and again must not be queued once
    // for every refusal, or the retries multiply with every collapse nearby and
    // the queue grows without bound on finely refined surfaces.
    void block(int v, int partner)
    {
        auto &list = blocked[size_t(v)];
        if (std::find(list.begin(), list.end(), partner) == list.end())
            list.push_back(partner);
    }

    void retryBlocked(int v)
    {
        auto &list = blocked[size_t(v)];
        for (int w : list)
            if (alive[size_t(w)])
                pushEdge(v, w);
        list.clear();
    }

    std::vector<std::vector<int>> vertexFaces;
    std::vector<std::vector<int>> blocked; // rejected partners per vertex
    std::vector<int> faceCount;
    std::vector<char> alive;
    std::vector<unsigned> version;
    std::vector<unsigned> stamp;
    std::vector<Quadric> quadric;
    unsigned currentStamp = 0;
    int inf;
    int realFaceCount;
    std::size_t keepFirst;
    std::int64_t seq = 0;
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> queue;
};

} // namespace

DecimateResult decimate(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F, std::size_t maxFaces,
                        Eigen::MatrixXd &U, Eigen::MatrixXi &G, std::size_t keepFirst,
                        const std::function<void(double)> &progress)
{
    const int n = int(V.rows());
    if (V.cols() != 3 || !faceIndicesValid(F, n))
        return DecimateResult::Refused;
    const int m = int(F.rows());

    // Close the boundary with fans to virtual vertices n, n + 1, ...: one for each
    // closed loop (cut where openings touch in a corner, so the corner keeps one
    // fan around it) and one shared by the edges of loops that do not close.
    std::vector<std::array<int, 3>> faces;
    faces.reserve(size_t(m) + size_t(m) / 2 + 8);
    for (int f = 0; f < m; ++f)
        faces.push_back({{F(f, 0), F(f, 1), F(f, 2)}});
    if (countNonManifoldEdges(F) != 0)
        return DecimateResult::Refused;
    int virtualCount = 0;
    {
        std::vector<char> loopClosed;
        const std::vector<std::vector<int>> loops = boundaryLoops(F, &loopClosed);
        int shared = -1;
        for (size_t i = 0; i < loops.size(); ++i) {
            if (!loopClosed[i]) {
                if (shared < 0)
                    shared = n + virtualCount++;
                for (size_t j = 0; j + 1 < loops[i].size(); ++j)
                    faces.push_back({{loops[i][j + 1], loops[i][j], shared}});
                continue;
            }
            for (const std::vector<int> &ring : simpleLoops(loops[i])) {
                const int centre = n + virtualCount++;
                for (size_t j = 0; j < ring.size(); ++j)
                    faces.push_back({{ring[(j + 1) % ring.size()], ring[j], centre}});
            }
        }
    }
    const int total = n + virtualCount;
    Eigen::MatrixXi closed(Eigen::Index(faces.size()), 3);
    for (size_t f = 0; f < faces.size(); ++f)
        closed.row(Eigen::Index(f)) << faces[f][0], faces[f][1], faces[f][2];
    const EdgeGroups closedGroups = groupEdges(closed, total);
    for (int g = 0; g < closedGroups.groupCount(); ++g)
        if (closedGroups.groupSize(g) > 2)
            return DecimateResult::Refused;

    Eigen::MatrixXd P(Eigen::Index(total), 3);
    P.topRows(n) = V;
    P.bottomRows(virtualCount).setZero(); // never read: edges of virtual vertices are never collapsed

    Collapser c(P, std::move(faces), n, m, keepFirst);
    for (int g = 0; g < closedGroups.groupCount(); ++g) {
        const int h = closedGroups.order[size_t(closedGroups.start[size_t(g)])];
        const int a = halfEdgeFrom(closed, h), b = halfEdgeTo(closed, h);
        if (a != b)
            c.pushEdge(a, b);
    }
    std::size_t realFaces = size_t(m);
    const bool reached = c.run(maxFaces, realFaces, progress);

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
