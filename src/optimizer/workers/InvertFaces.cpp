#include "optimizer/workers/InvertFaces.h"

#include "geometry/Normals.h"
#include "geometry/Orientation.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <exception>

using namespace geom;

InvertFaces::InvertFaces(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void InvertFaces::process()
{
    try {
        WorkerSupport::requireConsistentMesh(mesh);
        const bool faceNormalsOnly = WorkerSupport::hasOnlyFaceNormals(*mesh);
        VcgMesh m;
        toVcgMesh(*mesh, m);
        m.enableFaceNormals();
        // Face normals from the incoming vertex normals; a mesh that brought only
        // face normals keeps those instead of getting zeros from absent vertex ones.
        if (!faceNormalsOnly)
            UpdateNormal::PerFaceFromVertex(m);
        UpdateNormal::NormalizePerFace(m);
        Clean::FlipMesh(m);
        UpdateNormal::PerVertexFromCurrentFaceNormal(m);
        UpdateNormal::NormalizePerVertex(m);
        // The smoothed normals still face the old front; turn them to the new one.
        Orientation::AlignVertexNormalsToWinding(m);
        m.disableFaceNormals();
        fromVcgMesh(m, *mesh);
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("InvertFaces::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("InvertFaces::process() - error"));
    }
    emit finished();
}
