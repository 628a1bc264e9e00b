#include "optimizer/workers/InstantiateMesh.h"

#include "scene/MeshCombination.h"
#include "scene/MeshMeasures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;

namespace {
// True when `g` carries the reference's vertices onto the member's, vertex for
// vertex. A duplicate group is built from counts and volume only, so two meshes
// can land in one group without being the same shape; instancing those would
// change what the scene shows.
bool fitMatches(const Mesh &reference, const Mesh &member, const QMatrix4x4 &g)
{
    if (reference.vertices.size() != member.vertices.size())
        return false;
    const TVK_SCENE::BoundingBox box = TVK_SCENE::MeshManager::boundingBox(member);
    const double size = std::max<double>(box.length, 1e-6);
    const double tolerance = InstantiateMesh::kFitTolerance * size;
    const QVector<QVector3D> mapped = TVK_SCENE::MeshManager::transformPoints(reference.vertices, g);
    for (int i = 0; i < mapped.size(); ++i) {
        const double d = double((mapped[i] - member.vertices[i]).length());
        if (!(d <= tolerance))
            return false;
    }
    return true;
}
} // namespace

InstantiateMesh::InstantiateMesh(TVK_SCENE::Scene *scene, int groupIndex, QObject *parent)
    : QObject(parent), groupIndex(groupIndex), scene(scene)
{
}

bool InstantiateMesh::process()
{
    qDebug() << "PHASE 1";
    if (!scene || scene->duplicateGroups.isEmpty()) {
        emit finished();
        return false;
    }
    qDebug() << "PHASE 2";
    if (groupIndex < 0 || groupIndex >= scene->duplicateGroups.size()) {
        qDebug().noquote() << "InstantiateMesh::process() error in instansiate, current duplicate size is: "
                        + QString::number(scene->duplicateGroups.size())
                        + " but you request index: " + QString::number(groupIndex);
        emit finished();
        return false;
    }
    // Read-only access: workers of other groups read the same list at the same
    // time, and a non-const access would detach a shared list under them.
    const DDItem &group = scene->duplicateGroups.at(groupIndex);
    qDebug() << "PHASE 3";
    if (group.meshIds.isEmpty()) {
        emit finished();
        return false;
    }
    const int referenceId = group.meshIds.first();
    qDebug() << "PHASE 4";
    Mesh *reference = scene->getMesh(referenceId);
    if (!reference) {
        // Without its reference the group cannot be instanced; leave it as it is.
        qDebug().noquote() << "InstantiateMesh::process() cannot find mesh by id: " + QString::number(referenceId);
        emit finished();
        return false;
    }

    qDebug() << "PHASE 7";
    const QMatrix4x4 t = TVK_SCENE::MeshManager::centerToOrigin(*reference);
    qDebug() << "PHASE 6";
    const QVector<Node *> referenceNodes = reference->nodes;
    for (Node *n : referenceNodes) {
        qDebug() << "PHASE 8";
        n->transformation = n->transformation * t;
        TVK_SCENE::NodeManager::worldTransform(n, true);
        n->boxValid = false;
    }

    qDebug() << "PHASE 9";
    qDebug().noquote() << "PHASE 10 = " + QString::number(group.meshIds.size());
    for (int i = 1; i < group.meshIds.size(); ++i) {
        qDebug().noquote() << "PHASE 11 - " + QString::number(i);
        Mesh *member = scene->getMesh(group.meshIds[i]);
        if (!member) {
            qDebug().noquote() << "InstantiateMesh::process() cannot find mesh by id: " + QString::number(group.meshIds[i]);
            continue;
        }
        if (member == reference)
            continue; // listed twice: nothing to replace
        qDebug().noquote() << "PHASE 12 - " + QString::number(i);
        QMatrix4x4 g;
        bool fitted = member->vertices.size() == reference->vertices.size();
        try {
            if (fitted)
                g = TVK_SCENE::MeshManager::findInstanceTransform(*member, *reference);
        } catch (...) {
            fitted = false; // an exception must not escape a worker thread
        }
        if (!fitted || !fitMatches(*reference, *member, g)) {
            qDebug().noquote() << "InstantiateMesh::process() mesh " + QString::number(member->id)
                            + " is not a copy of mesh " + QString::number(reference->id) + ", skipped";
            keptIds.append(int(member->id));
            continue;
        }
        qDebug().noquote() << "PHASE 13 - " + QString::number(i);
        const QVector<Node *> memberNodes = member->nodes;
        for (Node *k : memberNodes) {
            qDebug().noquote() << "PHASE 14 - " + QString::number(i);
            k->meshes.clear();
            k->meshes.append(reference);
            if (!reference->nodes.contains(k))
                reference->nodes.append(k);
            k->transformation = k->transformation * g;
            member->nodes.clear();
            qDebug().noquote() << "PHASE 14.5 - " + QString::number(i);
            k->worldValid = false;
            k->boxValid = false;
        }
        qDebug().noquote() << "PHASE 15 - " + QString::number(i);
        replacedIds.append(int(member->id));
        qDebug().noquote() << "PHASE 16 - " + QString::number(i);
        emit finishedMesh(i);
    }

    emit finishedIndex(groupIndex);
    emit finished();
    qDebug() << "PHASE 17 - DONE";
    return true;
}
