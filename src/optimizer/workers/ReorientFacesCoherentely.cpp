#include "optimizer/workers/ReorientFacesCoherentely.h"

#include "geometry/Normals.h"
#include "geometry/Orientation.h"
#include "geometry/Topology.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <exception>

using namespace geom;

ReorientFacesCoherentely::ReorientFacesCoherentely(TVK_SCENE::Mesh *mesh, QObject *parent)
    : QObject(parent), mesh(mesh)
{
}

void ReorientFacesCoherentely::process()
{
    try {
        WorkerSupport::requireConsistentMesh(mesh);
        const bool faceNormalsOnly = WorkerSupport::hasOnlyFaceNormals(*mesh);
        VcgMesh m;
        toVcgMesh(*mesh, m);
        m.enableFaceNormals();
        if (!faceNormalsOnly)
            UpdateNormal::PerFaceFromVertex(m);
        UpdateNormal::NormalizePerFace(m);
        UpdateTopology::FaceFace(m);
        bool oriented = true, orientable = true;
        Clean::OrientCoherentlyMesh(m, oriented, orientable);
        if (!oriented && orientable)
            Clean::OrientCoherentlyMesh(m, oriented, orientable);
        UpdateNormal::PerVertexFromCurrentFaceNormal(m);
        UpdateNormal::NormalizePerVertex(m);
        // Faces may have been flipped under the smoothed normals; make them agree.
        Orientation::AlignVertexNormalsToWinding(m);
        m.disableFaceNormals();
        fromVcgMesh(m, *mesh);
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("ReorientFacesCoherentely::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("ReorientFacesCoherentely::process() - error"));
    }
    emit finished();
}
