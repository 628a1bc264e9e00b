#include "optimizer/workers/JoinIdenticalVertex.h"

#include "geometry/Clean.h"
#include "geometry/Normals.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <exception>
#include <stdexcept>

using namespace geom;

namespace {

// Joins one mesh in place and returns the number of vertices merged away.
int joinMesh(TVK_SCENE::Mesh &mesh)
{
    WorkerSupport::requireConsistentMesh(&mesh);
    const int oldVertexCount = int(mesh.vertexCount);
    VcgMesh m;
    toVcgMesh(mesh, m);
    const int removed = Clean::RemoveDuplicateVertex(m, true);
    // The final vertex normals are the geometric ones of the merged mesh; vertices
    // that no face uses any more end with a zero normal.
    UpdateNormal::PerVertexClear(m, true);
    UpdateNormal::PerVertexNormalizedPerFace(m);
    m.disableFaceNormals();
    const std::vector<int> kept = WorkerSupport::liveVertexIndices(m);
    fromVcgMesh(m, mesh);
    if (removed > 0)
        WorkerSupport::remapPerVertexLists(mesh, kept, oldVertexCount);
    return removed;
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

void JoinIdenticalVertex::process()
{
    count = 0;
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
            WorkerSupport::log(QStringLiteral("JoinIdenticalVertex::process() error."));
            WorkerSupport::log(QString::fromUtf8(e.what()));
        } catch (...) {
            WorkerSupport::log(QStringLiteral("JoinIdenticalVertex::process() error."));
        }
        WorkerSupport::log(QStringLiteral("ENDING MESH ID: ") + QString::number(id));
    }

    WorkerSupport::log(QStringLiteral("FINISHED EMITTED"));
    emit finished(count);
}
