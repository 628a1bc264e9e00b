#include "optimizer/workers/GeneratingNormal.h"

#include "geometry/Weld.h"
#include "optimizer/workers/WorkerSupport.h"

#include <exception>

static_assert(sizeof(QVector3D) == sizeof(geom::Point3f), "positions are read in place as three floats");

using namespace geom;

GeneratingNormal::GeneratingNormal(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void GeneratingNormal::process()
{
    try {
        // The geometric vertex normals straight from the record's lists: what the
        // VcgMesh steps (clear, face normals, sum, sum again by area) leave behind,
        // without converting the mesh there and back. Faces come back as triangles.
        bool longFaces = false;
        const std::vector<int> corners = WorkerSupport::gatherCorners(*mesh, &longFaces);
        const int vertexCount = mesh->vertices.size();
        QVector<QVector3D> normals(vertexCount);
        geom::vertexNormalsFromFaces(reinterpret_cast<const Point3f *>(mesh->vertices.constData()),
                                     size_t(vertexCount), corners.data(), corners.size() / 3,
                                     reinterpret_cast<Point3f *>(normals.data()));
        if (longFaces)
            WorkerSupport::truncateLongFaces(*mesh);
        mesh->normals = std::move(normals);
        mesh->normalCount = uint32_t(vertexCount);
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("GeneratingNormal::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("GeneratingNormal::process() - error"));
    }
    emit finished();
}
