// Combining continuously: merge every mesh under one node into as few meshes as
// the chosen combination type allows. With eight or more meshes the node's box is
// cut into octants and each octant is merged on a thread of its own; the meshes
// left then meet in one final pass on the calling thread, and a clean-up rebuilds
// the node from the survivors.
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
#include <QThread>
#include <limits>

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
} // namespace

bool SceneOptimizer::combineContinuously(uint nodeId, int type, bool skipResetingTransformations, QString &error)
{
    Node *node = scene ? scene->getNode(int(nodeId)) : nullptr;
    if (!node) {
        error.append(QStringLiteral("Can not find intended node."));
        return false;
    }
    progress::show(QStringLiteral("Resetting mesh transformations"), 0.f);
    if (!skipResetingTransformations) {
        if (!TVK_SCENE::NodeManager::resetTransformation(node, error, false))
            return false;
        node = scene->getNode(int(nodeId)); // de-instancing may have moved the records
    }

    QVector<Mesh *> shared;
    survivors = meshesOnlyInSubtree(node, TVK_SCENE::NodeManager::collectMeshes(node), shared);
    const int n = survivors.size();
    progress::show(kCombining, 0.f);
    qDebug().nospace() << "SceneOptimizer::combineContinuously - TOTAL MESHES: " << n;
    aborted = false;
    counter = 0;

    if (n >= 8) {
        // The reset above moved matrices into vertices: measure the subtree afresh.
        for (Node *n : scene->flattenNodes(node))
            n->boxValid = false;
        const TVK_SCENE::BoundingBox box = *TVK_SCENE::NodeManager::boundingBox(node);
        const QVector<QVector3D> points = TVK_SCENE::BoundingBox::octantCenters(box);
        if (points.size() < 8) {
            error.append(QStringLiteral("error in segmenting bounding box."));
            return false;
        }
        QHash<int, QVector<Mesh *>> segments;
        for (Mesh *m : survivors) {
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
            connect(worker, &ContinuouslyCombine::finished, this, [this, worker, thread, u]() {
                removedMeshIds += worker->removedIds;
                survivors += worker->survivors;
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
        for (const auto &hook : abortHooks)
            disconnect(hook);
        segmentProgress.clear();
    }

    if (survivors.size() >= 2 && !aborted) {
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
    for (Mesh *mesh : shared)
        keptIds.append(int(mesh->id));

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
