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

bool InstantiateMesh::match()
{
    reference = nullptr;
    copies.clear();
    keptIds.clear();
    qDebug() << "PHASE 1";
    if (!scene || scene->duplicateGroups.isEmpty())
        return false;
    qDebug() << "PHASE 2";
    if (groupIndex < 0 || groupIndex >= scene->duplicateGroups.size()) {
        qDebug().noquote() << "InstantiateMesh::process() error in instansiate, current duplicate size is: "
                        + QString::number(scene->duplicateGroups.size())
                        + " but you request index: " + QString::number(groupIndex);
        return false;
    }
    // Read-only access: workers of other groups read the same list at the same
    // time, and a non-const access would detach a shared list under them.
    const DDItem &group = scene->duplicateGroups.at(groupIndex);
    qDebug() << "PHASE 3";
    if (group.meshIds.isEmpty())
        return false;
    const int referenceId = group.meshIds.first();
    qDebug() << "PHASE 4";
    Mesh *found = scene->getMesh(referenceId);
    if (!found) {
        // Without its reference the group cannot be instanced; leave it as it is.
        qDebug().noquote() << "InstantiateMesh::process() cannot find mesh by id: " + QString::number(referenceId);
        return false;
    }

    // The fit is made against the geometry the reference will have once it is
    // re-centred, but on a copy: until a member proves to be a copy nothing in
    // the scene may change. instance() re-centres the same way, so the
    // placements found here carry the re-centred reference onto the members.
    qDebug() << "PHASE 7";
    Mesh centred;
    centred.vertices = found->vertices;
    centred.faces = found->faces;
    TVK_SCENE::MeshManager::centerToOrigin(centred);

    qDebug() << "PHASE 9";
    qDebug().noquote() << "PHASE 10 = " + QString::number(group.meshIds.size());
    for (int i = 1; i < group.meshIds.size(); ++i) {
        qDebug().noquote() << "PHASE 11 - " + QString::number(i);
        Mesh *member = scene->getMesh(group.meshIds[i]);
        if (!member) {
            qDebug().noquote() << "InstantiateMesh::process() cannot find mesh by id: " + QString::number(group.meshIds[i]);
            continue;
        }
        if (member == found)
            continue; // listed twice: nothing to replace
        qDebug().noquote() << "PHASE 12 - " + QString::number(i);
        QMatrix4x4 g;
        bool fitted = member->vertices.size() == centred.vertices.size();
        try {
            if (fitted)
                g = TVK_SCENE::MeshManager::findInstanceTransform(*member, centred);
        } catch (...) {
            fitted = false; // an exception must not escape a worker thread
        }
        if (!fitted || !fitMatches(centred, *member, g)) {
            qDebug().noquote() << "InstantiateMesh::process() mesh " + QString::number(member->id)
                            + " is not a copy of mesh " + QString::number(found->id) + ", skipped";
            keptIds.append(int(member->id));
            continue;
        }
        qDebug().noquote() << "PHASE 13 - " + QString::number(i);
        copies.append({member, g, i});
    }
    reference = found;
    return true;
}

void InstantiateMesh::instance()
{
    if (!reference || copies.isEmpty())
        return;
    const QMatrix4x4 t = TVK_SCENE::MeshManager::centerToOrigin(*reference);
    qDebug() << "PHASE 6";
    const QVector<Node *> referenceNodes = reference->nodes;
    for (Node *n : referenceNodes) {
        qDebug() << "PHASE 8";
        n->transformation = n->transformation * t;
        TVK_SCENE::NodeManager::worldTransform(n, true);
        n->boxValid = false;
    }
    for (const Copy &c : qAsConst(copies)) {
        Mesh *member = c.mesh;
        const QString at = QString::number(c.position);
        const QVector<Node *> memberNodes = member->nodes;
        for (Node *k : memberNodes) {
            qDebug().noquote() << "PHASE 14 - " + at;
            k->meshes.clear();
            k->meshes.append(reference);
            if (!reference->nodes.contains(k))
                reference->nodes.append(k);
            k->transformation = k->transformation * c.placement;
            member->nodes.clear();
            qDebug().noquote() << "PHASE 14.5 - " + at;
            k->worldValid = false;
            k->boxValid = false;
        }
        qDebug().noquote() << "PHASE 15 - " + at;
        replacedIds.append(int(member->id));
        qDebug().noquote() << "PHASE 16 - " + at;
        emit finishedMesh(c.position);
    }
}

bool InstantiateMesh::process()
{
    if (!match()) {
        emit finished();
        return false;
    }
    // Only a group that replaces something changes the scene; then every mesh
    // gets a node of its own first, on this thread, as the tree is shared.
    if (scene && !copies.isEmpty())
        TVK_SCENE::isolateMeshes(&scene->root);
    instance();
    emit finishedIndex(groupIndex);
    emit finished();
    qDebug() << "PHASE 17 - DONE";
    return true;
}

void InstantiateMesh::matchOnly()
{
    match();
    emit matched();
}
