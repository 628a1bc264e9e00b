#include "optimizer/workers/GeneratingNormal.h"

#include "geometry/Parallel.h"
#include "geometry/Weld.h"
#include "optimizer/workers/WorkerSupport.h"

#include <exception>
#include <stdexcept>

static_assert(sizeof(QVector3D) == sizeof(geom::Point3f), "positions are read in place as three floats");

using namespace geom;

GeneratingNormal::GeneratingNormal(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void GeneratingNormal::process()
{
    try {
        // The geometric vertex normals straight from the record's lists: what the
        // VcgMesh steps (clear, face normals, sum, sum again by area) leave behind,
        // without converting the mesh there and back. Faces come back as triangles.
        if (!mesh)
            WorkerSupport::requireConsistentMesh(mesh);
        const int vertexCount = mesh->vertices.size();
        const size_t faceCount = size_t(mesh->faces.size());
        QVector<QVector3D> normals(vertexCount);
        const Point3f *positions = reinterpret_cast<const Point3f *>(mesh->vertices.constData());
        Point3f *out = reinterpret_cast<Point3f *>(normals.data());
        bool longFaces = false;
        if (Parallel::ownedRangeCount(faceCount) > 1) {
            WorkerSupport::requireValidCorners(*mesh, &longFaces);
            vertexNormalsFromFaces(positions, size_t(vertexCount), mesh->faces.triangleData(), faceCount, out);
        } else {
            // One thread: one walk over the faces as they are, checked on the way; a
            // damaged face throws before anything of the record has changed.
            if (uint32_t(vertexCount) != mesh->vertexCount || uint32_t(faceCount) != mesh->faceCount)
                WorkerSupport::requireConsistentMesh(mesh);
            const TVK_SCENE::FaceList &faces = mesh->faces;
            const int *corners = faces.triangleData();
            for (size_t j = 0; j < faceCount; ++j) {
                const int size = faces.allTriangles() ? 3 : faces.at(int(j)).size();
                const int *f = corners + 3 * j;
                if (size < 3 || unsigned(f[0]) >= unsigned(vertexCount) ||
                    unsigned(f[1]) >= unsigned(vertexCount) || unsigned(f[2]) >= unsigned(vertexCount)) {
                    WorkerSupport::requireConsistentMesh(mesh); // throws with the fault's description
                    throw std::invalid_argument("damaged face");
                }
                longFaces = longFaces || size > 3;
                const Point3f n = faceCross(positions, f[0], f[1], f[2]);
                out[f[0]] += n;
                out[f[1]] += n;
                out[f[2]] += n;
            }
            for (int v = 0; v < vertexCount; ++v)
                out[v] = out[v].normalized();
        }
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
