/*
 * Counts non-manifold edges on a converted copy of one mesh record: the record is checked, copied,
 * given face-face adjacency and counted. Only the log line and the record's marked flag reflect
 * the result, and updateCounter then finished are emitted after every run.
 */
#include "optimizer/workers/NumNonManifold.h"

#include "geometry/Clean.h"
#include "geometry/Topology.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <exception>

using namespace geom;

NumNonManifold::NumNonManifold(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void NumNonManifold::process()
{
    // Both values are reset first, so a failed run reports 0 and failure() no longer shows the
    // cause from a previous run.
    count = 0;
    lastFailure = WorkerFailure::None;
    try {
        WorkerSupport::requireConsistentMesh(mesh);
        VcgMesh m;
        toVcgMesh(*mesh, m);
        UpdateTopology::FaceFace(m);
        const int n = Clean::CountNonManifoldEdgeFF(m);
        WorkerSupport::log(QStringLiteral("NON MANIFOLD: ") + QString::number(n));
        mesh->marked = n > 0;
        count = n;
    } catch (const std::exception &e) {
        lastFailure = workerFailureOf(e);
        WorkerSupport::log(QStringLiteral("NumNonManifold::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        lastFailure = WorkerFailure::Other;
        WorkerSupport::log(QStringLiteral("NumNonManifold::process() - error"));
    }
    emit updateCounter(count);
    emit finished();
}
