/*
 * Computes one mesh's volume in a worker object meant to be moved to its own thread; process() is
 * the slot that does the work.
 */
#include "optimizer/workers/CalculateVolume.h"

#include "optimizer/workers/WorkerSupport.h"
#include "scene/MeshMeasures.h"

#include <exception>

CalculateVolume::CalculateVolume(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void CalculateVolume::process()
{
    QString name;
    try {
        if (mesh) {
            name = mesh->name;
            TVK_SCENE::volume(*mesh, false);
        }
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("CalculateVolume::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("CalculateVolume::process() - error"));
    }
    // Emitted on every path, including after a caught exception, with an empty name when the mesh
    // pointer is null.
    emit finished(name);
}
