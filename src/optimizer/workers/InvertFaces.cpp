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
        const auto corners = Orientation::FaceCorners(m);
        Clean::FlipMesh(m);
        // Face normals turn with their faces, so the smoothed vertex normals come
        // out on the new front; the alignment only catches incoming normals that
        // disagreed with the old winding, or were missing.
        Orientation::NegateNormalsOfFlippedFaces(m, corners);
        UpdateNormal::PerVertexFromCurrentFaceNormal(m);
        UpdateNormal::NormalizePerVertex(m);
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
