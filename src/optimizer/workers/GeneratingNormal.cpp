#include "optimizer/workers/GeneratingNormal.h"

#include "geometry/Weld.h"
#include "optimizer/workers/WorkerSupport.h"

#include <exception>
#include <stdexcept>

static_assert(sizeof(QVector3D) == sizeof(geom::Point3f), "positions are read in place as three floats");

using namespace geom;

GeneratingNormal::GeneratingNormal(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void GeneratingNormal::process()
{
    lastFailure = WorkerFailure::None;
    try {
        // The geometric vertex normals straight from the record's lists: what the
        // VcgMesh steps (clear, face normals, sum, sum again by area) leave behind,
        // without converting the mesh there and back. Faces come back as triangles.
        if (!mesh)
            WorkerSupport::requireConsistentMesh(mesh);
        const bool longFaces = WorkerSupport::requireWholeFaces(*mesh);
        const int vertexCount = mesh->vertices.size();
        QVector<QVector3D> normals(vertexCount);
        // The corners are checked on the way; a damaged face throws before anything
        // of the record has changed.
        if (!vertexNormalsFromUncheckedFaces(reinterpret_cast<const Point3f *>(mesh->vertices.constData()),
                                             size_t(vertexCount), mesh->faces.triangleData(),
                                             size_t(mesh->faces.size()), reinterpret_cast<Point3f *>(normals.data()))) {
            WorkerSupport::requireConsistentMesh(mesh); // throws with the fault's description
            throw std::invalid_argument("damaged face");
        }
        if (longFaces)
            WorkerSupport::truncateLongFaces(*mesh);
        mesh->normals = std::move(normals);
        mesh->normalCount = uint32_t(vertexCount);
    } catch (const std::exception &e) {
        lastFailure = workerFailureOf(e);
        WorkerSupport::log(QStringLiteral("GeneratingNormal::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        lastFailure = WorkerFailure::Other;
        WorkerSupport::log(QStringLiteral("GeneratingNormal::process() - error"));
    }
    emit finished();
}
