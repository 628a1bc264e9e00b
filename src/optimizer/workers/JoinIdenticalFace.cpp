#include "optimizer/workers/JoinIdenticalFace.h"

#include "geometry/Clean.h"
#include "geometry/Topology.h"
#include "optimizer/workers/WorkerSupport.h"
#include "scene/VcgBridge.h"

#include <exception>

using namespace geom;

JoinIdenticalFace::JoinIdenticalFace(TVK_SCENE::Mesh *mesh, QObject *parent) : QObject(parent), mesh(mesh) {}

void JoinIdenticalFace::process()
{
    count = 0;
    try {
        WorkerSupport::requireConsistentMesh(mesh);
        // Normals that fit neither the vertices nor the faces do not travel through
        // the conversion; they are given back as they came instead of as zeros.
        const bool normalsTravel = WorkerSupport::hasVertexNormals(*mesh) ||
                                   (mesh->normalCount == mesh->faceCount &&
                                    uint32_t(mesh->normals.size()) >= mesh->faceCount);
        VcgMesh m;
        toVcgMesh(*mesh, m);
        UpdateTopology::FaceFace(m);
        count += Clean::RemoveDuplicateFace(m);
        // Counted on the adjacency built before the removal, so a removed
        // duplicate still shows as a third face on its edges; only logged.
        const int n = Clean::CountNonManifoldEdgeFF(m);
        if (n >= 1)
            WorkerSupport::log(QStringLiteral(" Mesh has some not ") + QString::number(n) +
                               QStringLiteral("-manifold faces, Orientability requires manifoldness"));
        const QVector<QVector3D> normals = mesh->normals;
        const uint32_t normalCount = mesh->normalCount;
        fromVcgMesh(m, *mesh);
        if (!normalsTravel) {
            mesh->normals = normals;
            mesh->normalCount = normalCount;
        }
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("JoinIdenticalFace::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
    } catch (...) {
        WorkerSupport::log(QStringLiteral("JoinIdenticalFace::process() - error"));
    }
    emit updateCounter(count);
    emit finished();
}
