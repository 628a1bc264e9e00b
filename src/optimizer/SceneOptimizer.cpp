#include "optimizer/SceneOptimizer.h"

#include "optimizer/HoleFilling.h"
#include "optimizer/MTProcess.h"
#include "optimizer/OptimizerProgress.h"
#include "optimizer/QuadricSimplifier.h"
#include "optimizer/workers/GeneratingNormal.h"
#include "optimizer/workers/InvertFaces.h"
#include "optimizer/workers/JoinIdenticalFace.h"
#include "optimizer/workers/JoinIdenticalVertex.h"
#include "optimizer/workers/NumNonManifold.h"
#include "optimizer/workers/RemoveFacesFromNonManofoldedEdges.h"
#include "optimizer/workers/ReorientFacesCoherentely.h"
#include "scene/MeshCombination.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <memory>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;
namespace progress = optimizer_progress;

namespace {

const int kWorkerThreads = 8;

QString emptyInputText()
{
    return QStringLiteral("ERROR: Input meshes is empty.");
}

// Posts the worker's deletion before ending its thread: the thread's shutdown
// still runs deletions that were posted before it, so the worker cannot outlive
// its thread even when the thread ends at once.
void releaseWorker(QObject *worker, QThread *thread)
{
    worker->deleteLater();
    thread->quit();
}

// A thread of its own for `worker`, whose process() runs once the pool starts the
// thread; the caller connects the worker's reports and adds the thread to its pool.
QThread *threadFor(QObject *worker)
{
    QThread *thread = new QThread();
    worker->moveToThread(thread);
    QObject::connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
    return thread;
}

// The distinct meshes (by id) of the given nodes and their subtrees: for each id
// in the set's order, the node's meshes in pre-order. One pass over the tree,
// hash lookups, and no subtree walked twice (a subtree already walked for an
// earlier id can only offer meshes that are taken) keep this linear in the size
// of the scene, however many nested nodes are selected.
QVector<Mesh *> meshesOfSelectedNodes(TVK_SCENE::Scene &scene, const QSet<int> &ids)
{
    const QVector<Node *> flat = scene.flattenNodes();
    QHash<uint32_t, Node *> byId;
    byId.reserve(flat.size());
    for (Node *node : flat) {
        if (!byId.contains(node->id))
            byId.insert(node->id, node);
    }

    QVector<Mesh *> result;
    QSet<uint32_t> taken;
    QSet<const Node *> walked;
    QVector<Node *> stack;
    for (int id : ids) {
        Node *start = byId.value(uint32_t(id), nullptr);
        if (!start)
            continue;
        stack.append(start);
        while (!stack.isEmpty()) {
            Node *node = stack.takeLast();
            if (walked.contains(node))
                continue;
            walked.insert(node);
            for (Mesh *mesh : qAsConst(node->meshes)) {
                if (mesh && !taken.contains(mesh->id)) {
                    taken.insert(mesh->id);
                    result.append(mesh);
                }
            }
            for (int c = node->children.size() - 1; c >= 0; --c)
                stack.append(&node->children[c]);
        }
    }
    result.squeeze();
    return result;
}

} // namespace

SceneOptimizer::SceneOptimizer(TVK_SCENE::Scene *scene, QObject *parent) : QObject(parent), scene(scene) {}

bool SceneOptimizer::prepareMeshes(uint meshId, QString &error)
{
    inputMeshes.clear();
    if (!scene) {
        error.append(QStringLiteral("Can not find intended mesh."));
        return false;
    }

    if (meshId != 0) {
        Mesh *mesh = scene->getMesh(int(meshId));
        if (!mesh) {
            error.append(QStringLiteral("Can not find intended mesh."));
            return false;
        }
        inputMeshes.append(mesh);
        return true;
    }

    const QSet<int> &selected = scene->selectedNodeIds;
    if (selected.isEmpty()) {
        error.append(QStringLiteral("You should select a node or mesh to process."));
        return false;
    }

    if (selected.contains(1)) {
        inputMeshes.reserve(scene->meshes.size());
        Mesh *meshes = scene->meshes.data();
        for (int i = 0; i < scene->meshes.size(); ++i)
            inputMeshes.append(meshes + i);
        return true;
    }

    inputMeshes = meshesOfSelectedNodes(*scene, selected);
    return true;
}

template <typename Worker, typename ConnectResult>
bool SceneOptimizer::runPerMesh(const QString &title, bool refreshStatistics, QString &error,
                                ConnectResult connectResult)
{
    if (inputMeshes.isEmpty()) {
        error.append(emptyInputText());
        return false;
    }
    counter = 0;

    std::unique_ptr<MTProcess> pool(new MTProcess(kWorkerThreads, nullptr));
    connect(pool.get(), &MTProcess::progress, this,
            [title](float p) { progress::show(title, p, progress::percentText(p)); });
    for (Mesh *mesh : qAsConst(inputMeshes)) {
        Worker *worker = new Worker(mesh, nullptr);
        QThread *thread = threadFor(worker);
        connectResult(worker, thread);
        pool->addThread(thread);
    }
    pool->start();
    pool.reset();

    if (refreshStatistics)
        scene->updateStatistics();
    return true;
}

template <typename Worker>
bool SceneOptimizer::runCountingEachMesh(const QString &title, bool refreshStatistics, QString &error)
{
    return runPerMesh<Worker>(title, refreshStatistics, error, [this](Worker *worker, QThread *thread) {
        connect(worker, &Worker::finished, this, [this, thread, worker]() {
            counter += 1;
            releaseWorker(worker, thread);
        });
    });
}

template <typename Worker>
bool SceneOptimizer::runAddingCounts(const QString &title, bool refreshStatistics, QString &error)
{
    return runPerMesh<Worker>(title, refreshStatistics, error, [this](Worker *worker, QThread *thread) {
        connect(worker, &Worker::updateCounter, this, [this, thread, worker](int n) {
            counter += n;
            releaseWorker(worker, thread);
        });
    });
}

void SceneOptimizer::oneMeshDone(const QString &title, int total)
{
    remaining -= 1;
    const float p = float(total - remaining) / float(total);
    progress::show(title, p, progress::percentText(p));
}

bool SceneOptimizer::generatingNormals(QString &error)
{
    return runCountingEachMesh<GeneratingNormal>(QStringLiteral("Generating normals ..."), true, error);
}

bool SceneOptimizer::getNumNonManifold(QString &error)
{
    return runAddingCounts<NumNonManifold>(QStringLiteral("Get number of non-manifold edges ..."), false, error);
}

bool SceneOptimizer::invertFaces(QString &error)
{
    return runCountingEachMesh<InvertFaces>(QStringLiteral("Processing for inverting faces ..."), false, error);
}

bool SceneOptimizer::joinIdenticalFaces(QString &error)
{
    return runAddingCounts<JoinIdenticalFace>(QStringLiteral("Processing for identical faces ..."), true, error);
}

bool SceneOptimizer::removeFacesFromNonManofoldedEdges(QString &error)
{
    return runAddingCounts<RemoveFacesFromNonManofoldedEdges>(
        QStringLiteral("Removing faces from non-manifolded edges ..."), true, error);
}

bool SceneOptimizer::reorientCoherentely(QString &error)
{
    return runCountingEachMesh<ReorientFacesCoherentely>(QStringLiteral("Re-orienting faces coherentely ..."),
                                                          false, error);
}

bool SceneOptimizer::joinIdenticalVerticesInNode(QString &error)
{
    const int n = inputMeshes.size();
    qDebug().nospace() << "SceneOptimizer::joinIdenticalVerticesInNode - meshes ready. meshes size: " << n;
    if (n == 0) {
        error.append(emptyInputText());
        return false;
    }

    counter = 0;
    const int k = std::min(n, kWorkerThreads);
    std::unique_ptr<MTProcess> pool(new MTProcess(k, nullptr));
    remaining = n;

    for (int part = 0; part < k; ++part) {
        const int start = MTProcess::splitRange(k, n, true, part);
        const int end = MTProcess::splitRange(k, n, false, part);
        qDebug().nospace() << "totals: " << n << "\t threads: " << k << "\t start: " << start << "\t end: " << end;
        JoinIdenticalVertex *worker = new JoinIdenticalVertex(&inputMeshes, start, end, nullptr);
        QThread *thread = threadFor(worker);
        connect(worker, &JoinIdenticalVertex::finishedOne, this,
                [this, n](int, uint) { oneMeshDone(QStringLiteral("Processing for identical vertices ..."), n); });
        connect(worker, &JoinIdenticalVertex::finished, this, [this, thread, worker](int noOfJoined) {
            counter += noOfJoined;
            releaseWorker(worker, thread);
        });
        pool->addThread(thread);
    }

    qDebug() << "starting MT";
    pool->start();
    pool.reset();
    qDebug() << "DONE MT";
    qDebug() << "UPDATING STATISTICS";
    scene->updateStatistics();
    qDebug() << "DONE";
    return true;
}

bool SceneOptimizer::holeFilling(bool rmDuplicates, uint upSampleLevel, bool decimate, uint decimateLevel,
                                 QString &error)
{
    if (inputMeshes.isEmpty()) {
        error.append(emptyInputText());
        return false;
    }

    const QString title = QStringLiteral("Filling the holes ...");
    progress::show(title, 0.f);

    errorText.clear();
    refused.clear();
    counter = 0;
    const int n = inputMeshes.size();
    qDebug().nospace() << "SceneOptimizer::holeFilling() - meshes: " << n;
    remaining = n;

    // Each mesh is filled on a thread of its own while this thread waits in the
    // pool's event loop: a large mesh takes seconds, and the interface must keep
    // painting its progress meanwhile. One mesh at a time, as the refinement of a
    // large mesh holds several times its size in memory.
    std::unique_ptr<MTProcess> pool(new MTProcess(1, nullptr));
    for (Mesh *mesh : qAsConst(inputMeshes)) {
        HoleFilling *worker = new HoleFilling(mesh, nullptr);
        worker->setParameters(rmDuplicates, upSampleLevel, decimate, decimateLevel);
        QThread *thread = threadFor(worker);
        // Both reports come from the worker's thread in this order, so an error
        // text is recorded before the thread is ended and the pool returns.
        connect(worker, &HoleFilling::finishWithError, this, [this, id = mesh->id, name = mesh->name](QString msg) {
            errorText.append(msg);
            refused.append({id, name, msg});
        });
        // A large mesh takes a while: the bar moves within its share too.
        connect(worker, &HoleFilling::progress, this, [this, n, title](float share) {
            const float p = (float(n - remaining) + share) / float(n);
            progress::show(title, p, progress::percentText(p));
        });
        connect(worker, &HoleFilling::finished, this, [this, n, title, worker, thread](bool hasHole) {
            if (hasHole)
                counter += 1;
            oneMeshDone(title, n);
            releaseWorker(worker, thread);
        });
        pool->addThread(thread);
    }
    pool->start();
    pool.reset();

    scene->updateStatistics();
    progress::hide();

    if (errorText.isEmpty())
        return true;
    error.append(errorText);
    return false;
}

bool SceneOptimizer::combine(uint nodeId, QString &error)
{
    Node *node = scene ? scene->getNode(int(nodeId)) : nullptr;
    if (!node) {
        error.append(QStringLiteral("Can not find intended node."));
        return false;
    }
    if (!TVK_SCENE::NodeManager::resetTransformation(node, error, false))
        return false;

    QVector<Mesh *> meshes = TVK_SCENE::NodeManager::collectMeshes(node);
    meshes.removeAll(nullptr);
    if (meshes.isEmpty()) {
        error.append(QStringLiteral("Error in combine, meshes is empty."));
        return false;
    }

    const uint32_t keptId = meshes.first()->id;
    qDebug().nospace() << "MESHES TO COMBINE: " << meshes.size();
    if (!TVK_SCENE::MeshManager::combineMeshes(meshes, meshes.first(), error))
        return false;

    removedMeshIds.clear();
    removedMeshIds.reserve(meshes.size() - 1);
    for (int i = 1; i < meshes.size(); ++i)
        removedMeshIds.append(int(meshes[i]->id));
    meshes.clear(); // the pointers die with the removal below
    scene->removeMeshes(removedMeshIds, false);
    removedMeshIds.clear();

    // With the meshes kept, deleting a child subtree only drops it from the tree.
    // Deleting child by child (each a lookup of the parent from the root plus a
    // reference rebuild) would walk the scene once per child; dropping the list
    // and rebuilding the references once gives the same scene.
    qDebug() << "REMOVING NODES";
    node->children.clear();
    scene->updateNodeMeshesRefrence(true);

    node->meshes.clear();
    Mesh *kept = scene->getMesh(int(keptId));
    if (kept) {
        // The node may already be a user of the kept mesh; list it once.
        bool listed = false;
        for (Node *user : qAsConst(kept->nodes))
            listed = listed || (user && user->id == node->id);
        if (!listed)
            kept->nodes.append(node);
        node->meshes.append(kept);
    }

    qDebug() << "RESET NODE TRANSFORMATIONS;";
    node->transformation.setToIdentity();
    TVK_SCENE::NodeManager::worldTransform(node, true);

    progress::show(QStringLiteral("Updating scene statistics ..."), 1.f);
    scene->updateStatistics();
    progress::hide();
    return true;
}

bool SceneOptimizer::sceneLOD(QString &error)
{
    qDebug() << "SceneOptimizer::sceneLOD()";
    if (inputMeshes.isEmpty()) {
        error.append(emptyInputText());
        return false;
    }

    // The simplifier needs faces that share their corners.
    if (!joinIdenticalVerticesInNode(error))
        return false;

    // A damaged mesh is left as it is; the others are still decimated and the
    // reasons are reported together at the end.
    QString failures;
    for (Mesh *mesh : qAsConst(inputMeshes))
        QuadricSimplifier::decimateMesh(*mesh, failures);
    // The simplifier's lists keep the room of the last small mesh; nothing of the
    // step may stay allocated once it is over.
    QuadricSimplifier::releaseWorkingMemory();

    scene->updateStatistics();
    if (failures.isEmpty())
        return true;
    error.append(failures);
    return false;
}
