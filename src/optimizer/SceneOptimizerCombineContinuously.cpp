// Combining continuously: merge every mesh under one node into as few meshes as
// the chosen combination type allows. With eight or more meshes the node's box is
// cut into octants and each octant is merged on a thread of its own; the meshes
// left then meet in one final pass on the calling thread, and a clean-up rebuilds
// the node from the survivors. The passes run on copies of the meshes; only when
// something merged does the scene get the reset, the merged geometry and the
// rebuild.
#include "optimizer/SceneOptimizer.h"

#include "optimizer/MTProcess.h"
#include "optimizer/OptimizerProgress.h"
#include "optimizer/workers/ContinuouslyCombine.h"
#include "scene/MeshMeasures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QPair>
#include <QSet>
#include <QThread>

#include <limits>
#include <memory>
#include <vector>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
namespace progress = optimizer_progress;

namespace {
const QString kCombining = QStringLiteral("Combine continuously meshes ...");
const QString kFinalizing = QStringLiteral("Finalizing combine the meshes ...");
const QString kCleaning = QStringLiteral("Cleaning up ...");

// Meshes that a node outside the subtree also shows stay out of the merge: merging
// them would take geometry away from that other node.
QVector<Mesh *> meshesOnlyInSubtree(Node *node, const QVector<Mesh *> &meshes, QVector<Mesh *> &shared)
{
    QSet<uint32_t> subtree;
    for (Node *n : node->scene->flattenNodes(node))
        subtree.insert(n->id);
    QVector<Mesh *> own;
    own.reserve(meshes.size());
    for (Mesh *m : meshes) {
        bool outside = false;
        for (Node *user : m->nodes)
            outside = outside || (user && !subtree.contains(user->id));
        (outside ? shared : own).append(m);
    }
    return own;
}

// What the merge works on: copies of the meshes under the node as the reset of
// transformations would leave them (one per node showing a mesh, the matrices
// of the subtree baked in) or, with the reset skipped, as they are. Whether
// anything merges is only known once the merge has run, and a run that merges
// nothing must leave the scene as it came: so the scene is reset and rebuilt
// only afterwards, from what the copies show. The copies share their lists with
// the scene's records until a bake or a merge writes new ones.
struct MergeInput
{
    std::vector<Mesh> meshes;     // mesh i carries id i + 1
    QVector<uint32_t> nodeIds;    // with the reset: the node that shows mesh i
    QVector<uint32_t> sourceIds;  // the scene mesh that mesh i copies
    QVector<uint32_t> sharedIds;  // without the reset: meshes also shown outside the subtree

    void add(const Mesh &source, uint32_t nodeId, const QMatrix4x4 &bake)
    {
        Mesh copy = source;
        copy.id = uint32_t(meshes.size() + 1);
        copy.nodes.clear();
        copy.combined = false;
        if (!bake.isIdentity())
            TVK_SCENE::MeshManager::bakeTransform(copy, bake);
        meshes.push_back(std::move(copy));
        nodeIds.append(nodeId);
        sourceIds.append(source.id);
    }
};

// The pairs the reset will bake, from the reset's own walk, so each copy gets
// the vertices its scene mesh would get: a node listing a mesh twice has it
// baked twice, into its one copy.
void collectForReset(Node *node, MergeInput &in)
{
    QHash<QPair<const Node *, const Mesh *>, size_t> copyOf;
    TVK_SCENE::NodeManager::forEachBake(node, [&in, &copyOf](Node *n, Mesh *m, const QMatrix4x4 &rel) {
        const auto key = qMakePair(static_cast<const Node *>(n), static_cast<const Mesh *>(m));
        const auto it = copyOf.constFind(key);
        if (it == copyOf.constEnd()) {
            copyOf.insert(key, in.meshes.size());
            in.add(*m, n->id, rel);
        } else if (!rel.isIdentity()) {
            TVK_SCENE::MeshManager::bakeTransform(in.meshes[*it], rel);
        }
    });
}

// The node's world box once the reset has run: every node of the subtree then
// has the world matrix of the node's parent, and the meshes hold the rest.
TVK_SCENE::BoundingBox boxAfterReset(TVK_SCENE::Scene &scene, Node *node, const MergeInput &in)
{
    QMatrix4x4 parentWorld;
    if (node->parentId != 0)
        if (Node *parent = scene.getNode(int(node->parentId)))
            parentWorld = TVK_SCENE::NodeManager::worldTransform(parent, true);
    TVK_SCENE::BoxUnion box;
    for (const Mesh &m : in.meshes)
        box.addMesh(m, parentWorld);
    return box.box();
}

// What a copy hands to the scene mesh it stands for, once the reset has moved
// the matrices but not the vertices. A merged copy gives its new geometry; the
// rest of the record (normals, uvs, name, material) is the scene's, as the
// pairwise combination leaves those to the caller. Any other copy gives the
// vertices it was baked to, the very list the reset's bake would have made.
void adoptMerge(Mesh &target, const Mesh &merged)
{
    // The merge grew its lists by doubling: the scene keeps only what they hold.
    target.vertices = merged.vertices;
    target.vertices.squeeze();
    target.faces = merged.faces;
    target.faces.squeeze();
    target.vertexCount = merged.vertexCount;
    target.faceCount = merged.faceCount;
    target.volume = merged.volume;
    target.combined = true;
}

void releaseGeometry(Mesh &copy)
{
    copy.vertices = QVector<QVector3D>();
    copy.faces = TVK_SCENE::FaceList();
    copy.normals = QVector<QVector3D>();
    copy.tangents = QVector<QVector3D>();
    copy.bitangents = QVector<QVector3D>();
    copy.uvs = QVector<QVector3D>();
}
} // namespace

bool SceneOptimizer::combineContinuously(uint nodeId, int type, bool skipResetingTransformations, QString &error)
{
    Node *node = scene ? scene->getNode(int(nodeId)) : nullptr;
    if (!node) {
        error.append(QStringLiteral("Can not find intended node."));
        return false;
    }
    progress::show(QStringLiteral("Resetting mesh transformations"), 0.f);

    MergeInput in;
    if (skipResetingTransformations) {
        QVector<Mesh *> shared;
        for (Mesh *m : meshesOnlyInSubtree(node, TVK_SCENE::NodeManager::collectMeshes(node), shared))
            in.add(*m, 0, QMatrix4x4());
        for (Mesh *m : qAsConst(shared))
            in.sharedIds.append(m->id);
    } else {
        collectForReset(node, in);
    }
    survivors.clear();
    survivors.reserve(int(in.meshes.size()));
    for (Mesh &m : in.meshes)
        survivors.append(&m);
    const int n = survivors.size();
    progress::show(kCombining, 0.f);
    qDebug().nospace() << "SceneOptimizer::combineContinuously - TOTAL MESHES: " << n;
    aborted = false;
    counter = 0;
    // Only the octant pass clears this itself: with fewer meshes, what a failed
    // earlier run left here would pass for merges of this one.
    removedMeshIds.clear();

    if (n >= 8) {
        TVK_SCENE::BoundingBox box;
        if (skipResetingTransformations) {
            for (Node *sub : scene->flattenNodes(node))
                sub->boxValid = false;
            box = *TVK_SCENE::NodeManager::boundingBox(node);
        } else {
            box = boxAfterReset(*scene, node, in);
        }
        if (!mergeByOctants(box, type, error)) {
            survivors.clear();
            return false;
        }
    }
    if (survivors.size() >= 2 && !aborted)
        mergeFinalPass(type);

    if (removedMeshIds.isEmpty()) {
        // Nothing merged (or the user aborted before anything did): the copies go
        // and the scene stays exactly as it came, tree, names, matrices and all.
        survivors.clear();
        progress::hide();
        return true;
    }

    // Something merged: now the scene takes the reset, and the merged copies'
    // geometry goes to the meshes they stand for.
    QVector<int> realIds(int(in.meshes.size()));
    if (skipResetingTransformations) {
        for (int i = 0; i < realIds.size(); ++i)
            realIds[i] = int(in.sourceIds[i]);
    } else {
        // The copies merged away are dropped before the scene grows: only their
        // ids are needed from here on.
        QSet<const Mesh *> left;
        for (const Mesh *copy : qAsConst(survivors))
            left.insert(copy);
        for (Mesh &copy : in.meshes)
            if (!left.contains(&copy))
                releaseGeometry(copy);
        QVector<TVK_SCENE::InstanceCopy> copies;
        if (!TVK_SCENE::NodeManager::deInstance(node, error, false, &copies)) {
            survivors.clear();
            return false;
        }
        node = scene->getNode(int(nodeId)); // de-instancing may have moved the records
        // The survivors' copies hold their baked vertices already: the reset only
        // moves the matrices, and the lists are handed over below.
        if (!node || !TVK_SCENE::NodeManager::resetTransformation(node, error, true, false)) {
            survivors.clear();
            return false;
        }
        // A node that shared a mesh shows its own copy of it now.
        QHash<QPair<uint32_t, uint32_t>, uint32_t> copyShownBy;
        for (const TVK_SCENE::InstanceCopy &c : qAsConst(copies))
            copyShownBy.insert(qMakePair(c.nodeId, c.source), c.copy);
        for (int i = 0; i < realIds.size(); ++i)
            realIds[i] = int(copyShownBy.value(qMakePair(in.nodeIds[i], in.sourceIds[i]), in.sourceIds[i]));
    }
    QVector<int> removed;
    removed.reserve(removedMeshIds.size());
    for (int id : qAsConst(removedMeshIds))
        removed.append(realIds[id - 1]);
    removedMeshIds = removed;
    QVector<Mesh *> kept;
    kept.reserve(survivors.size());
    for (Mesh *copy : qAsConst(survivors)) {
        Mesh *mesh = scene->getMesh(realIds[int(copy->id) - 1]);
        if (!mesh)
            continue;
        if (copy->combined)
            adoptMerge(*mesh, *copy);
        else if (!skipResetingTransformations)
            mesh->vertices = copy->vertices;
        releaseGeometry(*copy);
        kept.append(mesh);
    }
    survivors = kept;
    in.meshes.clear();
    in.meshes.shrink_to_fit();

    // Clean-up: rebuild the node from what exists now.
    progress::show(kCleaning, 0.f);
    QVector<int> keptIds;
    const int m = survivors.size();
    const float step = m > 0 ? 0.25f / float(m) : 0.f;
    for (int i = 1; i <= m; ++i) {
        Mesh *mesh = survivors[i - 1];
        TVK_SCENE::MeshManager::deleteThumbnail(*mesh);
        if (mesh->combined)
            TVK_SCENE::MeshManager::generateNormals(*mesh);
        mesh->nodes.clear();
        keptIds.append(int(mesh->id));
        progress::show(kCleaning, float(i) * step);
    }
    survivors.clear();
    for (uint32_t id : qAsConst(in.sharedIds))
        keptIds.append(int(id));

    qDebug() << "REMOVING MESHES";
    progress::show(kCleaning, 0.25f, QStringLiteral("removing combined meshes"));
    scene->removeMeshes(removedMeshIds, false);
    removedMeshIds.clear();
    removedMeshIds.squeeze();

    qDebug() << "REMOVING NODES";
    progress::show(kCleaning, 0.6f, QStringLiteral("removing combined nodes"));
    node = scene->getNode(int(nodeId));
    while (node && !node->children.isEmpty()) {
        progress::show(kCleaning, 0.6f,
                       QStringLiteral("removing combined nodes ") + QString::number(node->children.size()));
        if (!TVK_SCENE::NodeManager::deleteNode(&node->children.last(), error, true, false, false))
            break;
        node = scene->getNode(int(nodeId));
    }

    scene->updateNodeMeshesRefrence(true);

    qDebug() << "ADDING MESHES TO NODE";
    node = scene->getNode(int(nodeId));
    if (node) {
        node->meshes.clear();
        for (int id : keptIds) {
            Mesh *mesh = scene->getMesh(id);
            if (!mesh)
                continue;
            if (!mesh->nodes.contains(node))
                mesh->nodes.append(node);
            node->meshes.append(mesh);
        }

        qDebug() << "RESET NODE TRANSFORMATIONS;";
        node->transformation.setToIdentity();
        TVK_SCENE::NodeManager::worldTransform(node, true);
        node->boxValid = false;

        progress::show(kCleaning, 1.0f, QStringLiteral("Isolating meshes"));
        TVK_SCENE::NodeManager::isolateMeshes(node);
    }

    progress::show(QStringLiteral("Updating scene statistics ..."), 1.0f);
    scene->updateStatistics();
    progress::hide();
    return true;
}

bool SceneOptimizer::mergeByOctants(const TVK_SCENE::BoundingBox &box, int type, QString &error)
{
    const QVector<QVector3D> points = TVK_SCENE::BoundingBox::octantCenters(box);
    if (points.size() < 8) {
        error.append(QStringLiteral("error in segmenting bounding box."));
        return false;
    }
    QHash<int, QVector<Mesh *>> segments;
    for (Mesh *m : qAsConst(survivors)) {
        const QVector3D c = TVK_SCENE::MeshManager::boundingBox(*m).center;
        float best = std::numeric_limits<float>::max();
        int segment = 0;
        for (int i = 0; i < 8; ++i) {
            const float d = c.distanceToPoint(points[i]);
            if (d < best) {
                best = d;
                segment = i;
            }
        }
        segments[segment].append(m);
    }

    survivors.clear();
    removedMeshIds.clear();
    segmentProgress.fill(0.f, 8);
    segmentMerged.fill(0, 8);
    runningSegments.clear();
    auto *pool = new MTProcess(8);
    QVector<QMetaObject::Connection> abortHooks;
    // The octants' survivors meet the final pass in octant order, whichever
    // thread finished first, so the same scene always combines the same way.
    auto left = std::make_shared<QVector<QVector<Mesh *>>>(8);
    for (int u = 0; u < 8; ++u) {
        const QVector<Mesh *> list = segments.value(u);
        qDebug().nospace() << "SceneOptimizer::combineContinuously() Thread: " << u << "meshes: " << list.size();
        auto *thread = new QThread();
        auto *worker = new ContinuouslyCombine(list);
        worker->setType(type);
        worker->segment = u;
        worker->moveToThread(thread);
        runningSegments.insert(u);
        segmentProgress[u] = 0.f;
        segmentMerged[u] = 0;
        connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
        connect(worker, &ContinuouslyCombine::finished, this, [this, worker, thread, u, left]() {
            removedMeshIds += worker->removedIds;
            (*left)[u] = worker->survivors;
            runningSegments.remove(u);
            // Queue the deletion before the thread is told to stop, so the
            // thread's wind-down still delivers it.
            worker->deleteLater();
            thread->quit();
        });
        connect(worker, &ContinuouslyCombine::onItemMerged, this, [this, u](int, int) {
            counter += 1;
            segmentMerged[u] += 1;
        });
        connect(worker, &ContinuouslyCombine::finishedOne, this, [this, u](int item, int total) {
            segmentProgress[u] = float(segmentMerged[u] + item) / float(total + segmentMerged[u]);
            float s = 0.f;
            for (float p : segmentProgress)
                s += p;
            progress::show(kCombining, s * 0.125f,
                           QString::number(counter) + QStringLiteral(" items combined, ")
                               + progress::percentText(s * 0.125f),
                           true);
        });
        if (progressBar) {
            QPointer<ContinuouslyCombine> guarded(worker);
            abortHooks.append(connect(progressBar, &ProgressBar::abort, this, [this, guarded, u]() {
                aborted = true;
                if (runningSegments.contains(u)) {
                    runningSegments.remove(u);
                    if (guarded)
                        guarded->abort();
                }
            }));
        }
        pool->addThread(thread);
    }
    pool->start();
    pool->deleteLater();
    for (const QVector<Mesh *> &list : qAsConst(*left))
        survivors += list;
    for (const auto &hook : abortHooks)
        disconnect(hook);
    segmentProgress.clear();
    return true;
}

void SceneOptimizer::mergeFinalPass(int type)
{
    progress::show(kFinalizing, 0.f, QString(), true);
    auto *worker = new ContinuouslyCombine(survivors);
    worker->setType(type);
    // The final pass runs right here, so its reports are applied directly and
    // are complete before the count is read.
    connect(worker, &ContinuouslyCombine::onItemMerged, this, [this](int, int) { counter += 1; },
            Qt::DirectConnection);
    connect(worker, &ContinuouslyCombine::finishedOne, this,
            [this](int item, int total) {
                const float x = float(counter + item) / float(total + counter);
                progress::show(kFinalizing, x,
                               QString::number(counter) + QStringLiteral(" items combined, ")
                                   + progress::percentText(x),
                               true);
            },
            Qt::DirectConnection);
    QMetaObject::Connection abortHook;
    if (progressBar)
        abortHook = connect(progressBar, &ProgressBar::abort, worker, &ContinuouslyCombine::abort,
                            Qt::DirectConnection);
    worker->process();
    if (abortHook)
        disconnect(abortHook);
    survivors = worker->survivors;
    removedMeshIds += worker->removedIds;
    worker->deleteLater();
}
