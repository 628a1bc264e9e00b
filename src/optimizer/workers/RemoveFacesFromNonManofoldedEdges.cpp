#include "optimizer/workers/RemoveFacesFromNonManofoldedEdges.h"

#include "geometry/Clean.h"
#include "geometry/Normals.h"
#include "geometry/Orientation.h"
#include "geometry/Topology.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <exception>

using namespace geom;

RemoveFacesFromNonManofoldedEdges::RemoveFacesFromNonManofoldedEdges(TVK_SCENE::Mesh *mesh, QObject *parent)
    : QObject(parent), mesh(mesh)
{
}

void RemoveFacesFromNonManofoldedEdges::process()
{
    count = 0;
    try {
        WorkerSupport::requireConsistentMesh(mesh);
        const bool vertexNormals = WorkerSupport::hasVertexNormals(*mesh);
        VcgMesh m;
        toVcgMesh(*mesh, m);
        m.enableFaceNormals(); // keeps incoming face normals, if any
        UpdateTopology::FaceFace(m);
        int removed = 0;
        if (Clean::CountNonManifoldEdgeFF(m) > 0)
            removed = Clean::RemoveNonManifoldFace(m);
        // The mesh leaves with one normal per face: from its vertex normals when
        // it had them; faces left without a usable normal get their geometric one.
        if (vertexNormals)
            UpdateNormal::PerFaceFromVertex(m);
        Orientation::FillMissingFaceNormals(m);
        fromVcgMesh(m, *mesh);
        count += removed;
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("RemoveFacesFromNonManofoldedEdges::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("RemoveFacesFromNonManofoldedEdges::process() - error"));
    }
    emit updateCounter(count);
    emit finished();
}
