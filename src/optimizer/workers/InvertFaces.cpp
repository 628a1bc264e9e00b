/*
 * Runs Clean::FlipMesh on one mesh through WorkerSupport::rewind; any exception is logged, with
 * its message when it is a std::exception, and finished() is emitted either way.
 */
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
        WorkerSupport::rewind(mesh, [](VcgMesh &m) { Clean::FlipMesh(m); });
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("InvertFaces::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("InvertFaces::process() - error"));
    }
    // Reached after success and after both catches, so a waiting caller always gets the end
    // signal.
    emit finished();
}
