#include "optimizer/workers/JoinIdenticalVertex.h"

#include "geometry/Parallel.h"
#include "geometry/Weld.h"
#include "optimizer/workers/WorkerSupport.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

using namespace geom;

namespace {

// Joins one mesh in place and returns the number of vertices merged away.
// Works on the record's own lists with the same outcome as converting to a
// VcgMesh, removing duplicate vertices and degenerate faces there and writing back:
// the lowest-index vertex of each group of equal positions survives, the kept
// vertices and faces keep their order, faces that lost a corner to a merge are
// dropped, and the vertex normals are the geometric ones of the result (vertices
// that no face uses any more end with a zero normal). The faces' flat corners are
// renumbered in place, once everything the join needs has been allocated.
int joinMesh(TVK_SCENE::Mesh &mesh)
{
    bool longFaces = false;
    WorkerSupport::requireValidCorners(mesh, &longFaces);
    const size_t oldVertexCount = size_t(mesh.vertices.size());
    const size_t faceCount = size_t(mesh.faces.size());
    const Point3f *positions = reinterpret_cast<const Point3f *>(mesh.vertices.constData());

    std::vector<int> first(oldVertexCount);
    const size_t removed = firstEqualPositions(positions, oldVertexCount, first.data());

    // New index of every vertex (its survivor's), and the survivors' old indices.
    // The new indices take the place of `first`, written as -1 - index so that a
    // survivor already renumbered is still told from a vertex not yet done.
    std::vector<int> kept;
    if (removed > 0) {
        // Survivors are numbered in order chunk by chunk (counts first, then each
        // chunk from its offset); a merged vertex takes its survivor's number, which
        // lies before it and is set in the first pass.
        kept.resize(oldVertexCount - removed);
        const int chunks = Parallel::chunkCount(oldVertexCount);
        std::vector<size_t> offsets(size_t(chunks) + 1, 0);
        Parallel::forChunks(oldVertexCount, chunks, [&](int c, size_t begin, size_t end) {
            size_t n = 0;
            for (size_t i = begin; i < end; ++i)
                n += first[i] == int(i);
            offsets[size_t(c) + 1] = n;
        });
        for (int c = 0; c < chunks; ++c)
            offsets[size_t(c) + 1] += offsets[size_t(c)];
        Parallel::forChunks(oldVertexCount, chunks, [&](int c, size_t begin, size_t end) {
            size_t next = offsets[size_t(c)];
            for (size_t i = begin; i < end; ++i)
                if (first[i] == int(i)) {
                    first[i] = -1 - int(next);
                    kept[next++] = int(i);
                }
        });
        Parallel::forChunks(oldVertexCount, chunks, [&](int, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                if (first[i] >= 0)
                    first[i] = first[size_t(first[i])];
        });
    }
    // The new lists are made before the faces change, so a failed allocation leaves
    // the record as it was.
    QVector<QVector3D> vertices;
    if (removed > 0)
        vertices.resize(static_cast<int>(kept.size()));
    QVector<QVector3D> normals(static_cast<int>(removed > 0 ? kept.size() : oldVertexCount));
    std::vector<unsigned char> degenerate(faceCount, 0);
    int *corners = mesh.faces.triangleData(); // the record's own storage from here on

    // Faces with a repeated corner go, whether a merge made them so or they came so.
    size_t degenerateCount = 0;
    {
        const int chunks = Parallel::chunkCount(faceCount);
        std::vector<size_t> counts(size_t(chunks), 0);
        Parallel::forChunks(faceCount, chunks, [&](int c, size_t begin, size_t end) {
            for (size_t f = begin; f < end; ++f) {
                int *v = corners + 3 * f;
                if (removed > 0) {
                    v[0] = -1 - first[size_t(v[0])];
                    v[1] = -1 - first[size_t(v[1])];
                    v[2] = -1 - first[size_t(v[2])];
                }
                if (v[0] == v[1] || v[0] == v[2] || v[1] == v[2]) {
                    degenerate[f] = 1;
                    ++counts[size_t(c)];
                }
            }
        });
        for (size_t n : counts)
            degenerateCount += n;
    }
    if (removed > 0) {
        QVector3D *dst = vertices.data();
        const QVector3D *src = mesh.vertices.constData();
        Parallel::forChunks(kept.size(), Parallel::chunkCount(kept.size()), [&](int, size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k)
                dst[k] = src[kept[k]];
        });
        mesh.vertices = std::move(vertices);
        positions = reinterpret_cast<const Point3f *>(mesh.vertices.constData());
    }

    const size_t vertexCount = size_t(mesh.vertices.size());
    vertexNormalsFromFaces(positions, vertexCount, corners, faceCount, reinterpret_cast<Point3f *>(normals.data()),
                           degenerateCount ? degenerate.data() : nullptr);

    if (longFaces)
        mesh.faces.truncateLongFaces();
    if (degenerateCount > 0)
        mesh.faces.removeMarked(degenerate.data());

    mesh.normals = std::move(normals);
    mesh.vertexCount = uint32_t(mesh.vertices.size());
    mesh.faceCount = uint32_t(mesh.faces.size());
    mesh.normalCount = uint32_t(mesh.normals.size());
    if (removed > 0)
        WorkerSupport::remapPerVertexLists(mesh, kept, int(oldVertexCount));
    return int(removed);
}

} // namespace

JoinIdenticalVertex::JoinIdenticalVertex(const QVector<TVK_SCENE::Mesh *> *meshes, int start, int end,
                                         QObject *parent)
    : QObject(parent), start(start), end(end), meshes(meshes)
{
}

JoinIdenticalVertex::~JoinIdenticalVertex()
{
    WorkerSupport::log(QStringLiteral("JoinIdenticalVertex::~JoinIdenticalVertex()"));
}

void JoinIdenticalVertex::noteFailure(WorkerFailure failure)
{
    if (firstFailure == WorkerFailure::None)
        firstFailure = failure;
}

void JoinIdenticalVertex::process()
{
    count = 0;
    firstFailure = WorkerFailure::None;
    const int size = meshes ? meshes->size() : 0;
    WorkerSupport::log(QStringLiteral("totals: ") + QString::number(size) + QStringLiteral("\t start: ") +
                       QString::number(start) + QStringLiteral("\t end: ") + QString::number(end));
    if (end == -1)
        end = size;
    // A range reaching outside the list is cut to it rather than read past its end.
    const int first = start < 0 ? 0 : start;
    const int last = end > size ? size : end;

    for (int i = first; i < last; ++i) {
        TVK_SCENE::Mesh *mesh = meshes->at(i);
        const uint id = mesh ? mesh->id : 0;
        WorkerSupport::log(QStringLiteral("PROCESSING MESH ID: ") + QString::number(id));
        try {
            if (!mesh)
                throw std::invalid_argument("no mesh");
            const int removed = joinMesh(*mesh);
            count += removed;
            emit finishedOne(removed, id);
        } catch (const std::exception &e) {
            noteFailure(workerFailureOf(e));
            WorkerSupport::log(QStringLiteral("JoinIdenticalVertex::process() error."));
            WorkerSupport::log(QString::fromUtf8(e.what()));
        } catch (...) {
            noteFailure(WorkerFailure::Other);
            WorkerSupport::log(QStringLiteral("JoinIdenticalVertex::process() error."));
        }
        WorkerSupport::log(QStringLiteral("ENDING MESH ID: ") + QString::number(id));
    }

    WorkerSupport::log(QStringLiteral("FINISHED EMITTED"));
    emit finished(count);
}
