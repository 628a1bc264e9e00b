#include "optimizer/HoleFilling.h"

#include "core/Platform.h"

#include "geometry/BoundaryLoop.h"
#include "geometry/Decimate.h"
#include "geometry/EdgeGroups.h"
#include "geometry/EdgeManifold.h"
#include "geometry/Fairing.h"
#include "geometry/TriangleAdjacency.h"
#include "geometry/Upsample.h"
#include "geometry/UsedVertices.h"
#include "optimizer/workers/GeneratingNormal.h"
#include "optimizer/workers/JoinIdenticalVertex.h"
#include "optimizer/workers/NumNonManifold.h"
#include "optimizer/workers/RemoveFacesFromNonManofoldedEdges.h"
#include "scene/MeshMeasures.h"
#include "scene/SceneRecords.h"

#include <QDebug>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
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
const QString kNoMemory = QStringLiteral("HoleFilling::process() - error: not enough memory for ");

// Peaks of whole runs, measured with a margin (Wuson.stl up to level 4, fans of up
// to 2000 loop vertices up to level 5): per face of mesh and patch refined together
// (refinement, decimation and their lists), per refined face of the patch (the
// smoothing solve's unknowns and its factor), and per pair of neighbours of a fan's
// centre, which the biharmonic solve couples each with every other.
constexpr double kBytesPerRefinedFace = 400;
constexpr double kBytesPerRefinedPatchFace = 1600;
constexpr double kBytesPerCentrePair = 110;

// Progress reports come at most this often (milliseconds), the first one after
// this long: a quick run costs the interface no repaint.
constexpr qint64 kReportInterval = 250;

QString bytesText(double bytes)
{
    const double mb = bytes / double(1 << 20);
    if (mb < 1024.0)
        return QString::number(std::max(1.0, std::round(mb)), 'f', 0) + QStringLiteral(" MB");
    return QString::number(mb / 1024.0, 'f', 1) + QStringLiteral(" GB");
}

// Connected pieces of the surface (vertices joined by faces), by union-find.
std::vector<int> pieceOfVertex(const Eigen::MatrixXi &F, Eigen::Index vertexCount)
{
    std::vector<int> parent(static_cast<size_t>(vertexCount));
    for (size_t v = 0; v < parent.size(); ++v)
        parent[v] = int(v);
    const auto root = [&parent](int v) {
        while (parent[size_t(v)] != v) {
            parent[size_t(v)] = parent[size_t(parent[size_t(v)])];
            v = parent[size_t(v)];
        }
        return v;
    };
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 1; k < 3; ++k) {
            const int a = root(F(f, 0)), b = root(F(f, k));
            if (a != b)
                parent[size_t(std::max(a, b))] = std::min(a, b);
        }
    for (size_t v = 0; v < parent.size(); ++v)
        parent[v] = root(int(v));
    return parent;
}

// The geometry fields of a record, to put back when filling fails.
struct Snapshot
{
    TVK_SCENE::FaceList faces;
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

void HoleFilling::reportProgress(float share)
{
    const qint64 now = clock.elapsed();
    if (now - lastReport < kReportInterval)
        return;
    lastReport = now;
    emit progress(share);
}

bool HoleFilling::process()
{
    hasHole = false;
    filled = false;
    errors.clear();
    clock.start();
    lastReport = 0;
    levelMatters = false;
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

    bool ok = false;
    try {
        step = QStringLiteral("joining identical vertices");
        if (rmDuplicates) {
            const QVector<Mesh *> list{mesh};
            JoinIdenticalVertex join(&list, 0, -1);
            join.process();
            // A mesh the join could not work on is reported as invalid further on.
            if (join.failure() == WorkerFailure::OutOfMemory)
                throw std::bad_alloc();
        }

        step = QStringLiteral("checking the edges");
        int nonManifold = 0;
        {
            NumNonManifold counter(mesh);
            connect(&counter, &NumNonManifold::updateCounter, [&nonManifold](int n) { nonManifold = n; });
            counter.process();
            if (counter.failure() == WorkerFailure::OutOfMemory)
                throw std::bad_alloc();
        }
        if (nonManifold >= 1) {
            qDebug().noquote() << "HoleFilling::process() - error: mesh: " + mesh->name + " has non-manifold face.";
            before.restore(*mesh);
            emit finished(false);
            return false;
        }

        try {
            ok = fill();
        } catch (const std::bad_alloc &) {
            throw;
        } catch (...) {
            qDebug() << "HoleFilling::process() - error";
            fail(kUnknown);
            ok = false;
        }
        if (!ok)
            before.restore(*mesh);
    } catch (const std::bad_alloc &) {
        // Everything the failed step held is released by now; the record shares
        // its old lists with the snapshot, so putting them back claims nothing and
        // lets go of what a half-done step left in it before the message is made.
        before.restore(*mesh);
        qDebug() << "HoleFilling::process() - error: out of memory";
        // The steps before the refinement need the same whatever the level.
        fail(kNoMemory + step
             + (levelMatters ? QStringLiteral(" at up-sampling level ") + QString::number(upSampleLevel)
                                   + QStringLiteral("; a lower level needs less.")
                             : QStringLiteral(".")));
        ok = false;
    }
    filled = ok;
    emit finished(filled);
    return ok;
}

// Steps after the duplicate and manifold checks. Returns true when the hole was
// filled and written; on a reported failure the caller restores the mesh.
bool HoleFilling::fill()
{
    step = QStringLiteral("finding the hole");
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    TVK_SCENE::toEigen(*mesh, V, F);

    // A face with fewer than three corners would enter the matrix as (0, 0, 0).
    bool recordValid = true;
    for (const auto &face : qAsConst(mesh->faces))
        recordValid = recordValid && face.size() >= 3;
    const bool valid = recordValid && V.allFinite() && geom::faceIndicesValid(F, V.rows());
    std::vector<char> closed;
    const std::vector<std::vector<int>> loops = valid ? geom::boundaryLoops(F, &closed)
                                                      : std::vector<std::vector<int>>();

    // A loop that runs around every vertex of its piece of surface (a lone face,
    // or each face of a mesh whose faces do not share their corners) borders no
    // surface: a patch would only lay a second, reversed copy onto that piece.
    // Such a loop is no hole. Of the others the longest closed one is filled.
    std::vector<int> piece;
    std::vector<int> pieceSize;
    if (!loops.empty()) {
        piece = pieceOfVertex(F, V.rows());
        pieceSize.assign(piece.size(), 0);
        std::vector<char> used(piece.size(), 0);
        for (Eigen::Index f = 0; f < F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                if (!used[size_t(F(f, k))]) {
                    used[size_t(F(f, k))] = 1;
                    ++pieceSize[size_t(piece[size_t(F(f, k))])];
                }
    }
    int best = -1;
    bool openHole = false;
    for (size_t i = 0; i < loops.size(); ++i) {
        std::vector<int> distinct = loops[i];
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        if (int(distinct.size()) >= pieceSize[size_t(piece[size_t(loops[i].front())])])
            continue;
        if (!closed[i]) {
            openHole = true; // faces around it disagree on their orientation
            continue;
        }
        if (best < 0 || loops[i].size() > loops[size_t(best)].size())
            best = int(i);
    }
    if (valid && best < 0 && !openHole) {
        if (loops.empty())
            qDebug() << "HoleFilling::process() - error: can not calculate mesh boundary";
        else
            qDebug().noquote() << "HoleFilling::process() - mesh: " + mesh->name
                                      + " has no hole: each of its open edges runs around a whole piece of it.";
        return false;
    }
    hasHole = true;
    const size_t loopsBefore = loops.size();

    Eigen::MatrixXi TT, TTi;
    bool adjacencyOk = valid && geom::triangleTriangleAdjacency(F, V.rows(), TT, TTi);
    for (Eigen::Index f = 0; adjacencyOk && f < TT.rows(); ++f)
        for (int c = 0; c < 3; ++c)
            if (TT(f, c) != -1 && (TT(f, c) < 0 || TT(f, c) >= F.rows() || TTi(f, c) < 0 || TTi(f, c) > 2))
                adjacencyOk = false;
    if (!adjacencyOk) {
        fail(kInvalidMesh);
        return false;
    }
    if (best < 0) {
        fail(kNotClosed);
        return false;
    }

    // Where openings touch in one corner the loop passes that corner twice; a single
    // fan would give the corner's edge to the centre four faces. Each stretch that
    // passes its corners once gets a fan of its own around its own centroid.
    const std::vector<std::vector<int>> rings = geom::simpleLoops(loops[size_t(best)]);
    const Eigen::Index n = V.rows();
    Eigen::Index patchFaces = 0;
    for (const std::vector<int> &ring : rings)
        patchFaces += Eigen::Index(ring.size());
    // Refused before anything large is made: by face count, then by memory.
    if (geom::refinedFaceCount(std::int64_t(patchFaces) + std::int64_t(F.rows()), upSampleLevel) > kMaxRefinedFaces) {
        fail(kTooLarge);
        return false;
    }
    if (!refinementFits(qint64(F.rows()), rings))
        return false;
    qDebug() << "PASSED 0";

    // Patch and mesh in one face list, patch first, sharing the loop's vertices by
    // index: refining them together splits each loop edge once for both sides, and
    // no other vertex that merely lies nearby is drawn into the patch.
    Eigen::MatrixXd V2(n + Eigen::Index(rings.size()), 3);
    V2.topRows(n) = V;
    Eigen::MatrixXi F2(patchFaces + F.rows(), 3);
    Eigen::Index row = 0;
    for (size_t r = 0; r < rings.size(); ++r) {
        const std::vector<int> &ring = rings[r];
        const int size = int(ring.size());
        const int centre = int(n) + int(r);
        Eigen::RowVector3d c = Eigen::RowVector3d::Zero();
        for (int v : ring)
            c += V.row(v);
        V2.row(centre) = c / double(size);
        for (int j = 0; j < size; ++j)
            F2.row(row++) << ring[size_t((j + 1) % size)], ring[size_t(j)], centre;
    }
    F2.bottomRows(F.rows()) = F;
    qDebug() << "PASSED 1";

    step = QStringLiteral("up-sampling");
    levelMatters = true;
    if (!geom::upsample(V2, F2, upSampleLevel, kMaxRefinedFaces)) {
        fail(kTooLarge);
        return false;
    }
    // Each refinement turns face f into faces 4f .. 4f + 3: the patch stays in front.
    patchFaces = Eigen::Index(geom::refinedFaceCount(patchFaces, upSampleLevel));
    qDebug() << "PASSED 2";
    reportProgress(0.1f);

    // The patch's vertices (the loop's included) are smoothed; every other vertex
    // of the mesh holds its place.
    std::vector<char> inPatch(size_t(V2.rows()), 0), used(size_t(V2.rows()), 0);
    for (Eigen::Index f = 0; f < F2.rows(); ++f)
        for (int k = 0; k < 3; ++k) {
            used[size_t(F2(f, k))] = 1;
            if (f < patchFaces)
                inPatch[size_t(F2(f, k))] = 1;
        }
    std::vector<int> held;
    for (Eigen::Index v = 0; v < V2.rows(); ++v)
        if (used[size_t(v)] && !inPatch[size_t(v)])
            held.push_back(int(v));
    Eigen::VectorXi b2(Eigen::Index(held.size()));
    Eigen::MatrixXd bc2(Eigen::Index(held.size()), 3);
    for (size_t i = 0; i < held.size(); ++i) {
        b2[Eigen::Index(i)] = held[i];
        bc2.row(Eigen::Index(i)) = V2.row(held[i]);
    }
    qDebug() << "PASSED 3";
    qDebug() << "PASSED 4";

    step = QStringLiteral("smoothing the patch");
    {
        Eigen::MatrixXd W;
        if (!geom::harmonicFairing(V2, F2, b2, bc2, 2, W)) {
            fail(kFairing);
            return false;
        }
        V2.swap(W);
    }
    qDebug() << "PASSED 5";
    reportProgress(0.3f);

    if (decimate) {
        step = QStringLiteral("decimating the filled mesh");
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
        // The mesh's own vertices (the first n) go last: the faces that refinement
        // added around them fold back onto them first, so the surface away from the
        // hole returns to what it was.
        const auto decimated = [this](double share) { reportProgress(0.3f + 0.65f * float(share)); };
        if (geom::decimate(V2, F2, size_t(maxFaces), U, G, size_t(n), decimated) != geom::DecimateResult::Done) {
            fail(kDecimate);
            return false;
        }
        V2.swap(U);
        F2.swap(G);
    } else {
        geom::dropUnusedVertices(V2, F2);
    }
    if (F2.rows() == 0 || !V2.allFinite()) {
        fail(kResult);
        return false;
    }
    // Filled means: exactly the one loop gone and no edge shared by more than two
    // faces (the mesh came without any). Anything else is not a filled hole.
    if (geom::boundaryLoops(F2).size() + 1 != loopsBefore || geom::countNonManifoldEdges(F2) != 0) {
        fail(kNotClosed);
        return false;
    }
    step = QStringLiteral("writing the filled mesh");
    TVK_SCENE::setFromEigen(*mesh, V2, F2);
    mesh->vertexCount = uint32_t(mesh->vertices.size());
    mesh->faceCount = uint32_t(mesh->faces.size());
    mesh->volume = -1.f;
    dropStaleVertexLists(*mesh);

    qDebug().noquote() << "PASSED 6 \t V: " + QString::number(mesh->vertexCount)
                              + " - F: " + QString::number(mesh->faceCount);

    step = QStringLiteral("regenerating the normals");
    GeneratingNormal normals(mesh);
    normals.process();
    // A filled mesh left with the old normals would be read past their end.
    if (normals.failure() == WorkerFailure::OutOfMemory)
        throw std::bad_alloc();
    if (normals.failure() != WorkerFailure::None)
        throw std::runtime_error("the normals of the filled mesh could not be made");
    return true;
}

bool HoleFilling::refinementFits(qint64 meshFaces, const std::vector<std::vector<int>> &rings)
{
    const std::optional<quint64> available = platform::availableMemory();
    if (!available)
        return true;
    // Half of it: the rest of the program, the interface and the system live on it too.
    const double usable = double(*available) / 2.0;
    std::int64_t patchFaces = 0;
    double centrePairs = 0.0;
    for (const std::vector<int> &ring : rings) {
        patchFaces += std::int64_t(ring.size());
        centrePairs += double(ring.size()) * double(ring.size());
    }
    const auto needed = [&](unsigned level) {
        return double(geom::refinedFaceCount(meshFaces + patchFaces, level)) * kBytesPerRefinedFace
               + double(geom::refinedFaceCount(patchFaces, level)) * kBytesPerRefinedPatchFace
               + centrePairs * kBytesPerCentrePair;
    };
    if (needed(upSampleLevel) <= usable)
        return true;
    QString text = kNoMemory + QStringLiteral("up-sampling level ") + QString::number(upSampleLevel)
                   + QStringLiteral(": it needs about ") + bytesText(needed(upSampleLevel)) + QStringLiteral(", ")
                   + bytesText(usable) + QStringLiteral(" can be used.");
    int fits = -1;
    for (int level = int(upSampleLevel) - 1; level >= 0 && fits < 0; --level)
        if (needed(unsigned(level)) <= usable)
            fits = level;
    text += fits >= 0 ? QStringLiteral(" Level ") + QString::number(fits) + QStringLiteral(" fits.")
                      : QStringLiteral(" No level fits: the hole is too large for the memory left.");
    qDebug().noquote() << text;
    fail(text);
    return false;
}
