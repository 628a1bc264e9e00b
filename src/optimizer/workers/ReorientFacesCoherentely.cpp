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
        const auto corners = Orientation::FaceCorners(m);
        bool oriented = true, orientable = true;
        Clean::OrientCoherentlyMesh(m, oriented, orientable);
        if (!oriented && orientable)
            Clean::OrientCoherentlyMesh(m, oriented, orientable);
        // Normals of the faces that were turned turn with them; the alignment
        // then catches vertices whose incoming normals disagreed or were missing.
        Orientation::NegateNormalsOfFlippedFaces(m, corners);
        UpdateNormal::PerVertexFromCurrentFaceNormal(m);
        UpdateNormal::NormalizePerVertex(m);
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
