#include "optimizer/workers/GeneratingNormal.h"

#include "geometry/Normals.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <exception>

using namespace geom;

GeneratingNormal::GeneratingNormal(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void GeneratingNormal::process()
{
    try {
        WorkerSupport::requireConsistentMesh(mesh);
        VcgMesh m;
        toVcgMesh(*mesh, m);
        m.enableFaceNormals();
        UpdateNormal::PerVertexClear(m, false);
        UpdateNormal::PerFace(m);
        UpdateNormal::PerVertexFromCurrentFaceNormal(m);
        UpdateNormal::PerVertexNormalizedPerFace(m);
        m.disableFaceNormals();
        fromVcgMesh(m, *mesh);
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("GeneratingNormal::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("GeneratingNormal::process() - error"));
    }
    emit finished();
}
