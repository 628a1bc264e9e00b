/*
 * Runs the coherent-orientation pass inside WorkerSupport::rewind, which checks the record,
 * prepares face normals, carries them across the winding change and writes the mesh back. Any
 * exception is logged with its message, and finished() is emitted either way.
 */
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
        WorkerSupport::rewind(mesh, [](VcgMesh &m) {
            UpdateTopology::FaceFace(m);
            bool oriented = true, orientable = true;
            Clean::OrientCoherentlyMesh(m, oriented, orientable);
            // A second pass runs only when the first reported the mesh orientable yet not
            // oriented; the flags it sets are not read afterwards.
            if (!oriented && orientable)
                Clean::OrientCoherentlyMesh(m, oriented, orientable);
        });
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("ReorientFacesCoherentely::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("ReorientFacesCoherentely::process() - error"));
    }
    emit finished();
}
