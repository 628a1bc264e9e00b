#include "optimizer/HoleFilling.h"

#include "geometry/BoundaryLoop.h"
#include "geometry/Decimate.h"
#include "geometry/EdgeGroups.h"
#include "geometry/EdgeManifold.h"
#include "geometry/Fairing.h"
#include "geometry/TriangleAdjacency.h"
#include "geometry/Upsample.h"
#include "optimizer/workers/GeneratingNormal.h"
#include "optimizer/workers/JoinIdenticalVertex.h"
#include "optimizer/workers/NumNonManifold.h"
#include "optimizer/workers/RemoveFacesFromNonManofoldedEdges.h"
#include "scene/MeshMeasures.h"
#include "scene/SceneRecords.h"

#include <QDebug>
#include <QVector>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

using TVK_SCENE::Mesh;

namespace {

const QString kInvalidMesh = QStringLiteral("HoleFilling::process() - error: invalid mesh.");
const QString kUnknown = QStringLiteral("HoleFilling::process() - error, unknown exception");
const QString kTooLarge = QStringLiteral("HoleFilling::process() - error: mesh is too large to up-sample.");
const QString kFairing = QStringLiteral("HoleFilling::process() - error: can not smooth the patch.");
const QString kDecimate = QStringLiteral("HoleFilling::process() - error: can not decimate the filled mesh.");
const QString kResult = QStringLiteral("HoleFilling::process() - error: the filled mesh is not valid.");

// Refinement beyond this many faces would need gigabytes; such a request is refused.
constexpr std::int64_t kMaxRefinedFaces = std::int64_t(1) << 25;

const QString kNotClosed = QStringLiteral("HoleFilling::process() - error: the hole could not be closed.");

// Distance below which a mesh vertex is merged into a patch vertex, for meshes
// of ordinary size. On a mesh whose edges are not much longer than this, a fixed
// distance would merge whole faces into the patch; there the tolerance shrinks
// with the shortest edge, which is still far above the rounding of a midpoint.
constexpr double kStitchTolerance = 1e-5;
constexpr double kStitchEdgeShare = 1e-2;

double stitchTolerance(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    double shortest = std::numeric_limits<double>::infinity();
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k) {
            const double length = (V.row(F(f, k)) - V.row(F(f, (k + 1) % 3))).norm();
            if (length > 0.0 && length < shortest)
                shortest = length;
        }
    if (!std::isfinite(shortest))
        return kStitchTolerance;
    return std::min(kStitchTolerance, shortest * kStitchEdgeShare);
}

// Spatial hash of the patch vertices with cells of the stitch tolerance: a vertex
// closer than the tolerance lies in one of the 27 cells around the query, so each
// query touches a handful of candidates instead of every patch vertex.
class PatchGrid
{
public:
    PatchGrid(const Eigen::MatrixXd &P, double tolerance)
        : tolerance(tolerance), points(P), next(size_t(P.rows()), -1)
    {
        heads.reserve(size_t(P.rows()) * 2);
        // Inserted backwards so each chain runs in ascending index order.
        for (Eigen::Index i = P.rows() - 1; i >= 0; --i) {
            const Key k = keyOf(P.row(i));
            auto it = heads.find(k);
            if (it == heads.end()) {
                heads.emplace(k, int(i));
            } else {
                next[size_t(i)] = it->second;
                it->second = int(i);
            }
        }
    }

    // The lowest-index patch vertex strictly closer than the tolerance, or -1.
    int find(const Eigen::RowVector3d &x) const
    {
        if (!x.allFinite())
            return -1;
        const Key c = keyOf(x);
        int best = -1;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = heads.find({c.x + dx, c.y + dy, c.z + dz});
                    if (it == heads.end())
                        continue;
                    for (int i = it->second; i >= 0 && (best < 0 || i < best); i = next[size_t(i)])
                        if ((points.row(i) - x).norm() < tolerance) {
                            best = i;
                            break;
                        }
                }
        return best;
    }

private:
    struct Key
    {
        std::int64_t x, y, z;
        bool operator==(const Key &o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash
    {
        size_t operator()(const Key &k) const
        {
            std::uint64_t h = std::uint64_t(k.x) * 0x9E3779B97F4A7C15ull;
            h ^= std::uint64_t(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
            h ^= std::uint64_t(k.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
            return size_t(h);
        }
    };
    std::int64_t cell(double v) const
    {
        const double c = std::floor(v / tolerance);
        const double limit = 4.0e18; // far beyond any real coordinate; keeps the cast defined
        return std::int64_t(c < -limit ? -limit : (c > limit ? limit : c));
    }
    Key keyOf(const Eigen::RowVector3d &p) const { return {cell(p.x()), cell(p.y()), cell(p.z())}; }

    const double tolerance;
    const Eigen::MatrixXd &points;
    std::vector<int> next;
    std::unordered_map<Key, int, KeyHash> heads;
};

// The geometry fields of a record, to put back when filling fails.
struct Snapshot
{
    QVector<QVector<int>> faces;
    QVector<QVector3D> vertices, normals, tangents, bitangents, uvs;
    uint32_t faceCount, vertexCount, normalCount, tangentCount, bitangentCount, uvCount;
    float volume;

    explicit Snapshot(const Mesh &m)
        : faces(m.faces), vertices(m.vertices), normals(m.normals), tangents(m.tangents),
          bitangents(m.bitangents), uvs(m.uvs), faceCount(m.faceCount), vertexCount(m.vertexCount),
          normalCount(m.normalCount), tangentCount(m.tangentCount), bitangentCount(m.bitangentCount),
          uvCount(m.uvCount), volume(m.volume)
    {
    }
    void restore(Mesh &m) const
    {
        m.faces = faces;
        m.vertices = vertices;
        m.normals = normals;
        m.tangents = tangents;
        m.bitangents = bitangents;
        m.uvs = uvs;
        m.faceCount = faceCount;
        m.vertexCount = vertexCount;
        m.normalCount = normalCount;
        m.tangentCount = tangentCount;
        m.bitangentCount = bitangentCount;
        m.uvCount = uvCount;
        m.volume = volume;
    }
};

// Per-vertex lists that no longer have one entry per vertex describe the old
// vertices; dropping them keeps readers from indexing past their end.
void dropStaleVertexLists(Mesh &m)
{
    const int n = m.vertices.size();
    if (m.tangents.size() != n) {
        m.tangents.clear();
        m.tangentCount = 0;
    }
    if (m.bitangents.size() != n) {
        m.bitangents.clear();
        m.bitangentCount = 0;
    }
    if (m.uvs.size() != n) {
        m.uvs.clear();
        m.uvCount = 0;
    }
}

} // namespace

HoleFilling::HoleFilling(Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void HoleFilling::setParameters(bool rmDuplicates, unsigned int upSampleLevel, bool decimate,
                                unsigned int decimateLevel)
{
    this->rmDuplicates = rmDuplicates;
    this->upSampleLevel = upSampleLevel;
    this->decimate = decimate;
    this->decimateLevel = decimateLevel;
}

void HoleFilling::fail(const QString &msg)
{
    errors.append(msg);
    emit finishWithError(msg);
}

bool HoleFilling::process()
{
    hasHole = false;
    filled = false;
    errors.clear();
    if (!mesh) {
        fail(kInvalidMesh);
        emit finished(false);
        return false;
    }
    qDebug().noquote() << "HoleFilling::doProcess() - mesh id: " + QString::number(mesh->id) + " - " + mesh->name;

    // Every way that ends without a filled hole puts the geometry back as it came,
    // the joined vertices included: the user is told nothing was filled, so
    // nothing may have changed. The copy shares the lists until they change.
    const Snapshot before(*mesh);

    if (rmDuplicates) {
        const QVector<Mesh *> list{mesh};
        JoinIdenticalVertex join(&list, 0, -1);
        join.process();
    }

    int nonManifold = 0;
    {
        NumNonManifold counter(mesh);
        connect(&counter, &NumNonManifold::updateCounter, [&nonManifold](int n) { nonManifold = n; });
        counter.process();
    }
    if (nonManifold >= 1) {
        qDebug().noquote() << "HoleFilling::process() - error: mesh: " + mesh->name + " has non-manifold face.";
        before.restore(*mesh);
        emit finished(false);
        return false;
    }

    bool ok = false;
    try {
        ok = fill();
    } catch (...) {
        qDebug() << "HoleFilling::process() - error";
        fail(kUnknown);
        ok = false;
    }
    if (!ok)
        before.restore(*mesh);
    filled = ok;
    emit finished(filled);
    return ok;
}

// Steps after the duplicate and manifold checks. Returns true when the hole was
// filled and written; on a reported failure the caller restores the mesh.
bool HoleFilling::fill()
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    TVK_SCENE::toEigen(*mesh, V, F);

    // A face with fewer than three corners would enter the matrix as (0, 0, 0).
    bool recordValid = true;
    for (const QVector<int> &face : qAsConst(mesh->faces))
        recordValid = recordValid && face.size() >= 3;
    const bool valid = recordValid && V.allFinite() && geom::faceIndicesValid(F, V.rows());
    const std::vector<int> b = valid ? geom::longestBoundaryLoop(F) : std::vector<int>();
    if (valid && b.empty()) {
        qDebug() << "HoleFilling::process() - error: can not calculate mesh boundary";
        return false;
    }
    hasHole = valid;
    const size_t loopsBefore = valid ? geom::boundaryLoops(F).size() : 0;

    Eigen::MatrixXi TT, TTi;
    bool adjacencyOk = valid && geom::triangleTriangleAdjacency(F, V.rows(), TT, TTi);
    for (Eigen::Index f = 0; adjacencyOk && f < TT.rows(); ++f)
        for (int c = 0; c < 3; ++c)
            if (TT(f, c) != -1 && (TT(f, c) < 0 || TT(f, c) >= F.rows() || TTi(f, c) < 0 || TTi(f, c) > 2))
                adjacencyOk = false;
    if (!adjacencyOk) {
        hasHole = true;
        fail(kInvalidMesh);
        return false;
    }

    if (!geom::upsample(V, F, upSampleLevel, kMaxRefinedFaces)) {
        fail(kTooLarge);
        return false;
    }

    const int n = int(b.size());
    Eigen::RowVector3d c = Eigen::RowVector3d::Zero();
    for (int v : b)
        c += V.row(v);
    c /= double(n);
    qDebug() << "PASSED 0";

    // Fan patch over the loop; the centroid is local vertex n.
    Eigen::MatrixXd P(n + 1, 3);
    for (int j = 0; j < n; ++j)
        P.row(j) = V.row(b[size_t(j)]);
    P.row(n) = c;
    Eigen::MatrixXi Q(n, 3);
    for (int j = 0; j < n; ++j)
        Q.row(j) << (j + 1) % n, j, n;
    if (!geom::upsample(P, Q, upSampleLevel, kMaxRefinedFaces)) {
        fail(kTooLarge);
        return false;
    }
    qDebug() << "PASSED 1";

    const int p = int(P.rows());
    std::vector<Eigen::RowVector3d> appended;
    appended.reserve(size_t(V.rows()));
    qDebug() << "PASSED 2";

    // Stitch: every mesh vertex used by a face maps to the first patch vertex
    // within the tolerance, or to a new combined vertex in order of first use.
    const PatchGrid grid(P, stitchTolerance(V, F));
    std::vector<int> map(size_t(V.rows()), -1);
    Eigen::MatrixXi F2(Q.rows() + F.rows(), 3);
    F2.topRows(Q.rows()) = Q;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const int v = F(f, k);
            int &m = map[size_t(v)];
            if (m < 0) {
                m = grid.find(V.row(v));
                if (m < 0) {
                    m = p + int(appended.size());
                    appended.push_back(V.row(v));
                }
            }
            F2(Q.rows() + f, k) = m;
        }
    }
    qDebug() << "PASSED 3";

    Eigen::MatrixXd V2(p + Eigen::Index(appended.size()), 3);
    V2.topRows(p) = P;
    for (size_t i = 0; i < appended.size(); ++i)
        V2.row(p + Eigen::Index(i)) = appended[i];
    Eigen::VectorXi b2(Eigen::Index(appended.size()));
    for (Eigen::Index i = 0; i < b2.size(); ++i)
        b2[i] = int(p + i);
    const Eigen::MatrixXd bc2 = V2.bottomRows(b2.size());
    qDebug() << "PASSED 4";

    // With nothing of the mesh left outside the patch there is no anchor for the
    // solve; the patch is then kept as built.
    if (b2.size() > 0) {
        Eigen::MatrixXd W;
        if (!geom::harmonicFairing(V2, F2, b2, bc2, 2, W)) {
            fail(kFairing);
            return false;
        }
        V2.swap(W);
    }
    qDebug() << "PASSED 5";

    if (decimate) {
        if (!geom::isEdgeManifold(F2)) {
            qDebug() << "NON MANIFOLD MESHES FOUND!";
            TVK_SCENE::setFromEigen(*mesh, V2, F2);
            RemoveFacesFromNonManofoldedEdges repair(mesh);
            repair.process();
            TVK_SCENE::toEigen(*mesh, V2, F2);
        }
        // 64-bit: the same target as 32-bit arithmetic wherever that does not overflow.
        const std::uint64_t f = mesh->faceCount;
        const std::uint64_t maxFaces = f + (f * decimateLevel) / 100;
        Eigen::MatrixXd U;
        Eigen::MatrixXi G;
        if (geom::decimate(V2, F2, size_t(maxFaces), U, G) == geom::DecimateResult::Refused) {
            fail(kDecimate);
            return false;
        }
        V2.swap(U);
        F2.swap(G);
    }
    if (F2.rows() == 0 || !V2.allFinite()) {
        fail(kResult);
        return false;
    }
    // Only a result with fewer open loops than before is a filled hole; anything
    // else (a patch that did not join the mesh, faces lost to degeneracy) is not.
    if (geom::boundaryLoops(F2).size() >= loopsBefore) {
        fail(kNotClosed);
        return false;
    }
    TVK_SCENE::setFromEigen(*mesh, V2, F2);
    mesh->vertexCount = uint32_t(mesh->vertices.size());
    mesh->faceCount = uint32_t(mesh->faces.size());
    mesh->volume = -1.f;
    dropStaleVertexLists(*mesh);

    qDebug().noquote() << "PASSED 6 \t V: " + QString::number(mesh->vertexCount)
                              + " - F: " + QString::number(mesh->faceCount);

    GeneratingNormal normals(mesh);
    normals.process();
    return true;
}
